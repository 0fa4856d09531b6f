/*
 * Counts a job's steps through their lives and moves the job between the central manager's queues
 * as the counts change. A step entering adds to both counts in job_new. Its completion lowers the
 * active count, and at zero the job goes on the inactive queue. Its termination lowers the total,
 * and at zero the job leaves that queue and jobpath and lets go of its steps. The remaining
 * methods walk the job's step list for coscheduled or query work, or encode the whole job into a
 * buffer for another cluster.
 */
#include "cm/step/cmJob.h"

#include <cstdlib>
#include <vector>

#include "cm/core/cm.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/CString.h"

cmJob::cmJob()
    : job_context(nullptr),
      inactive_stamp{0, 0},
      steps_total(0),
      steps_active(0),
      _received_flags(0) {}

cmJob::~cmJob() {}

// The list lock is held for the whole walk, since the cursor points into the list. List entries
// that are not cmStep objects are passed over.
void cmJob::copyStepsForQuery() {
    ZV_JOB_STEPLIST_LOCK_READ(stepListLock(), id());
    step_cursor_t link = nullptr;
    for (JobStep *js = getFirstJobStep(link); js != nullptr; js = getNextJobStep(link))
        if (auto *step = dynamic_cast<cmStep *>(js)) step->copyStepForQuery(0);
    ZV_JOB_STEPLIST_LOCK_RELEASE(stepListLock(), id());
}

// A job with a new step has work again, so it comes off the inactive queue before its counts rise.
// The node figures gathered below come from the first node of the first step and go into the trace
// line and nowhere else.
void cmJob::job_new() {
    cm::thecm->inactivequeue.dequeue(this);
    ZV_LOCK_WRITE(jobLock(), ZvLockName("cmJob for job %s", name()));
    steps_total++;
    steps_active++;
    int min_instance = 0;
    int tasks = 0;
    step_cursor_t link = nullptr;
    if (Step *first = dynamic_cast<Step *>(getFirstJobStep(link))) {
        UiList<Node>::cursor_t c = nullptr;
        if (Node *node = first->getFirstNode(c)) {
            min_instance = node->minInstances();
            tasks = node->initiatorCount(0);
        }
    }
    dprintfx(DBG_DETAIL, "Job %s has %d active steps, min_instance %d, tasks # is %d\n", name(),
             steps_active, min_instance, tasks);
    ZV_LOCK_RELEASE(jobLock(), ZvLockName("cmJob for job %s", name()));
}

// Lowers the active count but leaves steps_total alone, so a job whose steps have all completed
// stays in jobpath until job_terminated has run for each of them. With three steps counted in, the
// calls return 2, 1 and 0, and the last one queues the job as inactive.
int cmJob::job_completed() {
    ZV_LOCK_WRITE(jobLock(), ZvLockName("cmJob for job %s", name()));
    steps_active--;
    dprintfx(DBG_DETAIL, "Job %s has %d active steps\n", name(), steps_active);
    if (steps_active < 0)
        ZVEXCEPT("Invalid active job count of %d for Job %s.", steps_active, name());
    if (steps_active == 0) {
        // enqueue answers 0 for a job that is already queued, which would mean the count had
        // reached zero twice without a job_new in between.
        if (cm::thecm->inactivequeue.enqueue(this) == 0)
            ZVEXCEPT("Job %s already in inactive queue.", name());
        dprintfx(DBG_DETAIL, "Job %s enqueued inactive\n", name());
    }
    // Copied while the lock is held, so the caller gets the count this call produced even if
    // another thread changes it after the release.
    int active = steps_active;
    ZV_LOCK_RELEASE(jobLock(), ZvLockName("cmJob for job %s", name()));
    return active;
}

void cmJob::job_terminated() {
    ZV_LOCK_WRITE(jobLock(), ZvLockName("cmJob for job %s", name()));
    steps_total--;
    // Decided under the job lock and kept in a local, because the releaseSteps call it governs
    // comes after the unlock.
    const bool gone = steps_total == 0;
    if (gone) {
        cm::thecm->inactivequeue.dequeue(this);
        BTreeManager<cmJob, string> &jobs = cm::thecm->jobpath;
        string key(id());
        int removed = jobs.dequeue(&key);
        if (!removed) {
            dprintfx(DBG_ALWAYS, "Job %s, at location %x, not in jobpath queue.", name(),
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
            // zvexcept's abort leaves the core image; a signal raised
            // first would end the process before its report.
            ZVEXCEPT("Job %s, at location %x, not in jobpath queue.", name(),
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
        }
        dprintfx(DBG_DETAIL, "Job %s terminated\n", name());
    }
    ZV_LOCK_RELEASE(jobLock(), ZvLockName("cmJob for job %s", name()));
    // Runs without the job lock, since dropping the references can run step destructors, and these
    // take the step-list lock and release their own hold on this job.
    if (gone) releaseSteps();
}

void cmJob::releaseSteps() {
    // Each step holds its job until the step ends, so the job gives up its
    // hold on its steps once none of them is left, or the two keep each
    // other alive for ever. A step ending here takes the step-list lock, so
    // the references go after the lock does.
    std::vector<JobStep *> held;
    ZV_LOCK_WRITE(stepListLock(), ZvLockName("Lock Step list lock for Job %s", name()));
    while (JobStep *step = stepList().delete_first()) {
        // Clears the step's way back to the job while the list is still locked. The cmStep
        // destructor goes by cm_job instead of job(), so it can still find the job and release it.
        step->job(nullptr);
        held.push_back(step);
    }
    ZV_LOCK_RELEASE(stepListLock(), ZvLockName("Lock Step list lock for Job %s", name()));
    for (JobStep *step : held) step->rel_ref(__PRETTY_FUNCTION__);
}

// Tests from itself first and then moves on through link, which must be the cursor that produced
// from. The continue statements, including those inside the switch, go to the loop's own advance.
// With steps A completed, B not coscheduled and C running and coscheduled, a walk starting at A
// returns C.
cmStep *cmJob::skipFinished(JobStep *from, step_cursor_t &link) {
    for (JobStep *s = from; s != nullptr; s = getNextJobStep(link)) {
        cmStep *step = dynamic_cast<cmStep *>(s);
        if (step == nullptr || !step->stepVars().coschedule()) continue;
        switch (step->state()) {
            case STATE_COMPLETED:
            case STATE_REMOVED:
            case STATE_CANCELED:
            case STATE_NOTRUN:
                continue;
            default:
                return step;
        }
    }
    return nullptr;
}

cmStep *cmJob::getFirstCoscheduleStep(step_cursor_t &link) {
    return skipFinished(getFirstJobStep(link), link);
}

cmStep *cmJob::getNextCoscheduleStep(step_cursor_t &link) {
    return skipFinished(getNextJobStep(link), link);
}

datum *cmJob::prepareMap(int route) {
    // The low 24 bits of the route word select the command name, which is used in the messages
    // alone; the encoder gets the whole word.
    const char *code = command_name(route & 0xffffff);
    datum *record = new (std::nothrow) datum;
    if (record == nullptr) {
        dprintfx(DBG_ALWAYS,
                 "%s: SA: Unable to allocate a buffer to route %s data to for job %s.\n",
                 __PRETTY_FUNCTION__, code, name());
        return nullptr;
    }
    ZV_LOCK_READ(jobLock(), ZvLockName("Lock for Job %s", name()));
    // The encoded size is known only once it fits: start small and grow.
    int ok = 0;
    // A failed attempt throws its buffer away and encodes the job again from the beginning in one
    // twice as large. A job needing 100000 bytes fails at 65536 and fits at 131072, if the maximum
    // allows that size.
    for (unsigned size = 1u << 16; !ok && size <= ZV_MAX_DATUM_LENGTH; size *= 2) {
        std::free(record->dptr);
        record->dptr = static_cast<char *>(std::malloc(size));
        record->dsize = static_cast<int>(size);
        if (record->dptr == nullptr) break;
        ZvStream stream(*record, XDR_ENCODE);
        stream.routeFlag(route);
        stream.setCommonVersion(ZV_PROTOCOL_VERSION);
        ok = Element::route(stream, this);
        // From here dsize is the number of bytes written instead of the buffer's capacity, so the
        // receiver of the record sees no unused tail.
        if (ok) record->dsize = static_cast<int>(xdr_getpos(stream.xdrs()));
    }
    ZV_LOCK_RELEASE(jobLock(), ZvLockName("Lock for Job %s", name()));
    if (!ok) {
        dprintfx(DBG_ALWAYS, "%s: SA: Routing of %s data to buffer failed for job %s.\n",
                 __PRETTY_FUNCTION__, code, name());
        std::free(record->dptr);
        delete record;
        return nullptr;
    }
    return record;
}

// Reduces the result of strcmpx to its sign, so -7 becomes -1. This function and job_compare both
// order by identifier, so a search by string follows the same order as one by job.
int job_id_compare(void *in_tree, void *id) {
    int c = strcmpx(static_cast<cmJob *>(in_tree)->id(), static_cast<string *>(id)->c_str());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int job_compare(void *in_tree, void *other) {
    int c = strcmpx(static_cast<cmJob *>(in_tree)->id(), static_cast<cmJob *>(other)->id());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

#include "cm/qryhelper/JobMirror.h"

#include <utility>
#include <vector>

#include "cm/core/cm.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"

namespace {
const char *const LABEL = "static void cm::negotiateThread(void*)";

// Whether nothing but its job's list holds a step of the job. Counted with
// a reference taken and given back, not a plain read: the exchange orders
// what a query did with the job before its last step reference went ahead
// of the job's end.
bool unheld(cmJob *job) {
    Job::step_cursor_t link = nullptr;
    for (JobStep *js = job->getFirstJobStep(link); js != nullptr; js = job->getNextJobStep(link)) {
        int holders = js->get_ref(LABEL) - 1;
        js->rel_ref(LABEL);
        if (holders > 1) return false;
    }
    return true;
}
}  // namespace

void JobMirror::rebuild(UiList<Job> &fetched) {
    // Casts and keys are made before the locks, and the old steps' index
    // references given back after them: while they are held only the
    // indexes change.
    std::vector<std::pair<cmJob *, string>> jobs;
    std::vector<std::pair<cmStep *, string>> steps;
    while (Job *fetched_job = fetched.delete_first()) {
        cmJob *job = dynamic_cast<cmJob *>(fetched_job);
        if (job == nullptr) continue;
        jobs.emplace_back(job, string(job->id()));
        Job::step_cursor_t link = nullptr;
        for (JobStep *js = job->getFirstJobStep(link); js != nullptr;
             js = job->getNextJobStep(link)) {
            cmStep *step = dynamic_cast<cmStep *>(js);
            if (step != nullptr) steps.emplace_back(step, string(step->id()));
        }
    }

    cm *c = cm::thecm;
    std::vector<cmStep *> released;
    ZV_LOCK_WRITE(c->global_steppath.lock, "global_steppath");
    ZV_LOCK_WRITE(c->jobpath.lock, "jobpath");
    dprintfx(DBG_TRANSACTION, "Update jobpath and global_steppath: BEGIN.\n");

    BT_Path::Level level;
    for (cmJob *job = c->jobpath.first(level); job != nullptr; job = c->jobpath.next(level))
        retired_jobs.push_back(job);
    c->jobpath.do_destroy();
    released.reserve(static_cast<size_t>(c->global_steppath.count()));
    for (cmStep *step = c->global_steppath.first(level); step != nullptr;
         step = c->global_steppath.next(level))
        released.push_back(step);
    c->global_steppath.do_destroy();

    for (auto &[job, key] : jobs) {
        if (!c->jobpath.do_enqueue(job, &key)) {
            // Refused as a second copy: retired with the rest.
            job->get_ref(LABEL);
            retired_jobs.push_back(job);
        }
    }
    for (auto &[step, id] : steps) c->global_steppath.do_enqueue(step, &id);

    dprintfx(DBG_TRANSACTION, "Update jobpath and global_steppath: END.\n");
    ZV_LOCK_RELEASE(c->jobpath.lock, "jobpath");
    ZV_LOCK_RELEASE(c->global_steppath.lock, "global_steppath");
    // Each old step is still held by its job, retired above.
    for (cmStep *step : released) step->rel_ref(LABEL);
    for (auto &entry : jobs) entry.first->rel_ref(LABEL);
    reclaim();
}

void JobMirror::reclaim() {
    std::vector<cmJob *> held;
    for (cmJob *job : retired_jobs) {
        if (!unheld(job)) {
            held.push_back(job);
            continue;
        }
        // Out of every index and held by no query: nothing else reaches it.
        Job::step_cursor_t link = nullptr;
        for (JobStep *js = job->getFirstJobStep(link); js != nullptr;
             js = job->getNextJobStep(link)) {
            cmStep *step = dynamic_cast<cmStep *>(js);
            if (step == nullptr || step->cm_job != job) continue;
            step->cm_job = nullptr;
            job->rel_ref(LABEL);
        }
        job->rel_ref(LABEL);
    }
    retired_jobs.swap(held);
}

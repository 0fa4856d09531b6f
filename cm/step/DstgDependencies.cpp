// The dependencies between the steps of a data-staging job: a step that
// waits for staging steps is not counted as queued until they have ended,
// and a step that cannot run without its staged data is removed with the
// inbound step that failed.
#include "cm/core/cm.h"
#include "cm/queue/Admission.h"
#include "cm/queue/UserRec.h"
#include "cm/step/DstgSchedHelper.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/job/DstgDependency.h"
#include "lib/job/Preemption.h"
#include "lib/thread/LockTrace.h"

namespace {

constexpr const char *OTHER_STEP_LOCK = "Lock for another Step %s";

bool atSubmit() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    return cluster != nullptr && cluster->get_dstg_time() == 1;
}

bool queued(cmStep *step) {
    return (step->cmStepFlags() & cmStep::QUEUED_STEP) != 0;
}

bool endedState(int s) {
    return s == STATE_COMPLETED || s == STATE_CANCELED || s == STATE_PREEMPTED ||
           s == STATE_TERMINATED || s == STATE_NOTRUN || s == STATE_REMOVED;
}

// Every step of the job, in job order, but the step itself.
template <class Act>
void eachOtherStep(cmStep *step, Act act) {
    cmJob *job = step->cm_job;
    if (job == nullptr) return;
    Job::step_cursor_t link = nullptr;
    for (JobStep *s = job->getFirstJobStep(link); s != nullptr; s = job->getNextJobStep(link))
        if (s != step) act(static_cast<cmStep *>(s));
}

// The step filed as not queued in its user-in-class and group-in-class
// records.
bool fileNotQueued(cmStep *step) {
    admission_file_notqueued(step);
    return false;
}

// The name the job's owner goes by, for the removal in its name.
const char *ownerOf(cmStep *step) {
    if (step->user_rec != nullptr) return step->user_rec->name;
    return step->cm_job != nullptr ? step->cm_job->credentialUser().c_str() : "";
}

// The step removed under its own lock; the caller holds the queues lock,
// beyond the analysis (see the header).
void removeInOwnersName(cmStep *s, const char *owner) NO_THREAD_SAFETY_ANALYSIS {
    ZV_LOCK_WRITE(s->stepLock(), ZvLockName(OTHER_STEP_LOCK, s->id()));
    s->terminate(cmStep::USER_REQUEST, owner, TERMINATE_BY_REMOVE);
    ZV_LOCK_RELEASE(s->stepLock(), ZvLockName(OTHER_STEP_LOCK, s->id()));
}

}  // namespace

// The two below change other steps' queues under the caller's queues lock,
// beyond the analysis (see the header).
bool DstgSchedHelper::evaluateDstgDependency(cmStep *step) {
    StepVars &vars = step->stepVars();
    if (!step->isDstgStep() && !vars.dstgDependent()) return true;
    verifyDstgDependencies(step);
    const bool waits = !dstg::blank(vars.dstgDependency());
    if (!vars.dstgDependent() || vars.dstgoutStep()) {
        if (!vars.dstgoutStep()) return true;
        return waits ? fileNotQueued(step) : true;
    }
    if (atSubmit()) {
        if (queued(step)) {
            zvexcept_set("cm/Queues", __LINE__, 1);
            zvexcept("Unresolved dependent step %s was queued.", step->id());
        }
        return waits ? fileNotQueued(step) : true;
    }
    if (!waits || step->number() < 2) return true;
    return fileNotQueued(step);
}

void DstgSchedHelper::verifyDstgDependencies(cmStep *step) {
    if (step->stepVars().dstginStep()) return;
    eachOtherStep(step, [step](cmStep *s) {
        if (!endedState(s->state())) return;
        dprintfx(DBG_DETAIL, "DSTG: removing %s from dstg dependencies of %s\n", s->id(),
                 step->id());
        StepVars &vars = step->stepVars();
        if (dstg::namesStep(vars.dstgDependency(), s->id()))
            vars.dstgDependency(dstg::withoutStep(vars.dstgDependency(), s->id()).c_str());
    });
}

int DstgSchedHelper::removeDstgDependency(cmStep *step, cmStep *dep) NO_THREAD_SAFETY_ANALYSIS {
    StepVars &vars = step->stepVars();
    if ((step->cmStepFlags() & cmStep::ACTIVE_STEP) == 0 ||
        !dstg::namesStep(vars.dstgDependency(), dep->id()))
        return 0;
    vars.dstgDependency(dstg::withoutStep(vars.dstgDependency(), dep->id()).c_str());
    const int s = step->state();
    if (!dstg::blank(vars.dstgDependency()) || s == STATE_CANCELED || s == STATE_PREEMPTED ||
        s == STATE_TERMINATED || s == STATE_NOTRUN || s == STATE_REMOVED)
        return 0;
    // Counted again: its admission evaluates the dependency anew.
    cm *process = cm::thecm;
    ZV_LOCK_WRITE(step->stepLock(), ZvLockName(OTHER_STEP_LOCK, step->id()));
    process->dequeue_step(step);
    if (queued(step))
        step->dequeue_usergroup();
    else
        step->dequeue_usergroup_notqueued();
    process->add_to_user(step);
    process->enqueue_step(step);
    ZV_LOCK_RELEASE(step->stepLock(), ZvLockName(OTHER_STEP_LOCK, step->id()));
    return 0;
}

int DstgSchedHelper::checkDstgDependentSteps(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    StepVars &vars = step->stepVars();
    if (vars.dstgoutStep()) return 1;
    const int state = step->state();
    if (!vars.dstginStep()) {
        if (state == STATE_REJECTED || state == STATE_VACATED || state == STATE_VACATE_PENDING ||
            state == STATE_REJECT_PENDING || state == STATE_IDLE || state == STATE_HOLD)
            return 1;
        dprintfx(DBG_DETAIL, "DSTG: %s state is %s. Removing dependency of outbound step\n",
                 step->id(), Step::stateName(state));
        if (cmStep *out = getDstgOutStep(step)) removeDstgDependency(out, step);
    } else if (state == STATE_COMPLETED) {
        eachOtherStep(step, [this, step](cmStep *s) { removeDstgDependency(s, step); });
    } else if (state == STATE_CANCELED || state == STATE_PREEMPTED || state == STATE_REJECTED ||
               state == STATE_TERMINATED || state == STATE_NOTRUN || state == STATE_REMOVED) {
        const char *owner = ownerOf(step);
        eachOtherStep(step, [step, owner](cmStep *s) {
            const int st = s->state();
            if (st == STATE_COMPLETED || st == STATE_REMOVED || st == STATE_NOTRUN ||
                st == STATE_CANCELED ||
                !dstg::namesStep(s->stepVars().dstgDependency(), step->id()))
                return;
            removeInOwnersName(s, owner);
        });
    }
    if (step->getSchedWindow() != nullptr) removeSchedWindowForStep(step);
    return 1;
}

// Starting a step and recording its adapter windows are not built yet. The
// start at once keeps the plain start of a step that waits for nothing; a
// waiting step is not started and no windows are recorded.
#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/step/StepLockSteps.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"

namespace {

// The caller holds the queues lock and the step's write lock.
void startNow(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    cm::start_step(step);
    step->setAccForJobStart(nullptr);
}

}  // namespace

void JobStartPreemptCollection::dispatchStartCMStepTransaction(cmStep *step) {
    if (step->state() == STATE_PREEMPTED) {
        dprintfx(DBG_ALWAYS,
                 "JobStartPreemptCollection::dispatchStartCMStepTransaction: resuming a preempted "
                 "step is not built yet; step %s stays preempted.\n",
                 step->id());
        return;
    }
    Hard *scheduler = dynamic_cast<Hard *>(cm::thecm->the_scheduler);
    if (scheduler != nullptr && !scheduler->verify_assigned_resources(step)) {
        dprintfx(DBG_ALWAYS, "BF PR: WARNING in %s - some resources of step %s are not available\n",
                 __PRETTY_FUNCTION__, step->id());
        stepLockPromote(step);
        scheduler->virtual_unassign_step(step);
        step->setAccForJobStart(nullptr);
        stepLockDemote(step);
        return;
    }
    stepLockPromote(step);
    startNow(step);
    stepLockDemote(step);
    if (step->stepVars().coschedule() && step->cm_job != nullptr) {
        stepLockRelease(step);
        Job::step_cursor_t link = nullptr;
        for (cmStep *s = step->cm_job->getFirstCoscheduleStep(link); s != nullptr;
             s = step->cm_job->getNextCoscheduleStep(link)) {
            if (s == step) continue;
            stepLockWrite(s);
            startNow(s);
            stepLockRelease(s);
        }
        stepLockReadToPromote(step);
    }
}

void JobStartPreemptCollection::startStartableCMSteps() {
    dprintfx(DBG_ALWAYS,
             "JobStartPreemptCollection::startStartableCMSteps is not built yet; no waiting step "
             "is started.\n");
}

void JobStartPreemptCollection::startStartableCMStep(StartingPosition at, cmStep *) {
    dprintfx(DBG_ALWAYS,
             "JobStartPreemptCollection::startStartableCMStep is not built yet; step %s keeps "
             "waiting.\n",
             (*at)->cm_step->id());
}

void JobStartPreemptCollection::pullOutStartableCMStep(StartingCMStepContainer *starting,
                                                       cmStep *) {
    dprintfx(DBG_ALWAYS,
             "JobStartPreemptCollection::pullOutStartableCMStep is not built yet; step %s keeps "
             "its charge.\n",
             starting->cm_step->id());
}

void JobStartPreemptCollection::dispatchStartableCMStep(StartingPosition at) {
    dprintfx(DBG_ALWAYS,
             "JobStartPreemptCollection::dispatchStartableCMStep is not built yet; step %s keeps "
             "waiting.\n",
             (*at)->cm_step->id());
}

void JobStartPreemptCollection::recordPreemptionWindowInfo(cmStep *step,
                                                           const std::vector<cmStep *> &, bool) {
    dprintfx(DBG_ALWAYS,
             "JobStartPreemptCollection::recordPreemptionWindowInfo is not built yet; no window "
             "of step %s is recorded.\n",
             step->id());
}

void JobStartPreemptCollection::recordPreemptedResumeByPreemption(cmStep *step,
                                                                  const std::vector<cmStep *> &,
                                                                  bool) {
    dprintfx(DBG_ALWAYS,
             "JobStartPreemptCollection::recordPreemptedResumeByPreemption is not built yet; no "
             "window of step %s is recorded.\n",
             step->id());
}

// What job queries show of a step the backfill cycle did not start: its
// query message and limit flags, the same on every step of a coscheduled
// set, since such a set starts together or not at all.
#include "cm/backfill/Hard.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/thread/LockTrace.h"

// The caller's promotable read lock on the step is given up and taken back
// by contract, beyond the lock analysis.
void Hard::forQuerySet(cmStep *step,
                       const std::function<void(cmStep *)> &act) NO_THREAD_SAFETY_ANALYSIS {
    if (!step->stepVars().coschedule() || step->cm_job == nullptr) {
        act(step);
        return;
    }
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    cmJob::step_cursor_t link = nullptr;
    for (cmStep *member = step->cm_job->getFirstCoscheduleStep(link); member != nullptr;
         member = step->cm_job->getNextCoscheduleStep(link)) {
        ZV_STEP_LOCK_WRITE(member->stepLock(), member->id());
        act(member);
        ZV_STEP_LOCK_RELEASE(member->stepLock(), member->id());
    }
    ZV_STEP_LOCK_READ_PROMOTABLE(step->stepLock(), step->id());
}

void Hard::clearQueryData(cmStep *step) {
    forQuerySet(step, [](cmStep *s) { s->clearMaxJobs(); });
}

void Hard::addStaticReasons(cmStep *step) {
    forQuerySet(step, [](cmStep *s) { s->setMessages(s->static_reasons); });
}

void Hard::setQueryMessage(cmStep *step, const string &text, bool replace) {
    forQuerySet(step, [&text, replace](cmStep *s) {
        if (replace) s->clearMessages();
        s->messages(text);
    });
}

void Hard::setQueryMessage(cmStep *step, const std::vector<std::shared_ptr<const string>> &parts) {
    forQuerySet(step, [&parts](cmStep *s) { s->messages(parts); });
}

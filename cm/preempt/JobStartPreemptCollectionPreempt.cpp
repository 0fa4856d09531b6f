// The hand-overs to the collection: a step that preempts nothing started at
// once, a starting step recorded with its victims, a starting step that
// gives way, and the look-ups of the steps that wait to be preempted.
// Sending a recorded start and the preempt orders is not built yet; what is
// recorded says so.
#include <algorithm>
#include <ctime>

#include "cm/backfill/ClusterAvailabilitySpace.h"
#include "cm/core/cm.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/step/StepLockSteps.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/VirtualSpaces.h"

PreemptPendingCMStepContainer *JobStartPreemptCollection::getPreemptPendingCMStepContainer(
    cmStep *step) {
    auto found = preemptPendingCMStepContainerSet.find(step);
    if (found != preemptPendingCMStepContainerSet.end()) return *found;
    auto *pending = new PreemptPendingCMStepContainer(step);
    preemptPendingCMStepContainerSet.insert(pending);
    return pending;
}

namespace {

// The start's real charge: the step's use taken from the counts now and
// from V0 to its last interfering space, the timeline's range restored
// afterwards. The step's machines (and a Halvex step's "hx_machine.lock")
// are locked around it.
void chargeStart(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    VirtualSpaces &vs = virtual_spaces();
    const int current = vs.getCurrentVirtualSpace();
    const int last = vs.getLastInterferingVirtualSpace();
    vs.setCurrentVirtualSpace(0);
    if (auto *hard = dynamic_cast<Hard *>(cm::thecm->the_scheduler))
        vs.setLastInterferingVirtualSpace(hard->computeLastInterferingVirtualSpace(step));
    PreemptResourcesTracker::lockMachinesOf(step, nullptr, false);
    cmHxMachine *hx = step->mode() == Step::HALVEX ? cm::thecm->hx_machine : nullptr;
    if (hx != nullptr) ZV_LOCK_WRITE(hx->lock, "hx_machine.lock");
    PreemptResourcesTracker::decreaseRealResourcesBy(step, ASSIGN_STEP, false);
    if (hx != nullptr) ZV_LOCK_RELEASE(hx->lock, "hx_machine.lock");
    PreemptResourcesTracker::unlockMachinesOf(step);
    vs.setCurrentVirtualSpace(current);
    vs.setLastInterferingVirtualSpace(last);
}

// The caller holds the queues lock and the step's write lock; the
// preemption search that reaches here through the recording form carries no
// lock annotations.
void startNow(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    chargeStart(step);
    step->mplID(0);
    cm::start_step(step);
    step->setAccForJobStart(nullptr);
}

}  // namespace

void JobStartPreemptCollection::addStartingCMStep(cmStep *step) {
    dprintfx(DBG_TRACE, "addStartingCMStep: Entered\n");
    dprintfx(DBG_SCHEDULE, "BF PR: addStartingCMStep(%s)\n", step->id());
    step->_persistent_top_dog_fudge = 0;
    if (step->state() == STATE_PREEMPTED) {
        dprintfx(DBG_ALWAYS,
                 "JobStartPreemptCollection::addStartingCMStep: resuming a preempted step is not "
                 "built yet; step %s stays preempted.\n",
                 step->id());
        dprintfx(DBG_TRACE, "addStartingCMStep: Exiting(%d)\n", __LINE__);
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
        dprintfx(DBG_TRACE, "addStartingCMStep: Exiting(%d)\n", __LINE__);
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
    dprintfx(DBG_TRACE, "addStartingCMStep: Exiting(%d)\n", __LINE__);
}

void JobStartPreemptCollection::addStartingCMStep(cmStep *step, const std::vector<cmStep *> &direct,
                                                  const std::vector<cmStep *> &indirect,
                                                  const std::vector<cmStep *> &resumed) {
    // Nothing to wait for: the step starts now.
    if (!step->might_be_preempted && direct.empty() && indirect.empty()) {
        addStartingCMStep(step);
        return;
    }
    dprintfx(DBG_SCHEDULE, "BF PR: addStartingCMStep(%s)\n", step->id());
    // One record per step: a second hand-over replaces the first.
    removeStartingCMStep(step);
    auto *starting = new StartingCMStepContainer(
        step, step->state() == STATE_PREEMPTED ? SUSPEND : TERMINATE, Clock::current()->now());
    for (cmStep *victim : direct) {
        PreemptPendingCMStepContainer *pending = getPreemptPendingCMStepContainer(victim);
        starting->directPreemptDependenceStepList.push_back(pending);
        int type = PREEMPT_ENOUGH, method = ZV_PREEMPT_SUSPEND;
        if (step->getPreemptRuleForStep(victim, type, method) != 0)
            pending->preempt_method = method;
        // A victim still starting or resuming is preempted once its start
        // is reported.
        const int state = victim->state();
        if ((state == STATE_STARTING || state == STATE_RESUME_PENDING) &&
            !pending->on_to_be_preempted_vector) {
            toBePreempted.push_back(pending);
            pending->on_to_be_preempted_vector = true;
        }
    }
    for (cmStep *victim : indirect)
        starting->indirectPreemptDependenceStepList.push_back(
            getPreemptPendingCMStepContainer(victim));
    for (cmStep *s : resumed) {
        s->get_ref(__PRETTY_FUNCTION__);
        starting->preemptedResumeStepList.push_back(s);
    }
    insertStartingCMStepContainer(starting);
    dprintfx(DBG_ALWAYS,
             "JobStartPreemptCollection::addStartingCMStep: step %s is recorded with %d direct "
             "and %d indirect victims; sending its start and its victims' preemption is not built "
             "yet, so no transaction is sent.\n",
             step->id(), static_cast<int>(direct.size()), static_cast<int>(indirect.size()));
}

void JobStartPreemptCollection::preemptStartingCMStep(StartingCMStepContainer *starting) {
    cmStep *step = starting->cm_step;
    dprintfx(DBG_SCHEDULE, "BF PR: PREEMPT_STARTING_CMSTEP(%s)\n", step->id());
    const int state = step->state();
    switch (state) {
        case STATE_RUNNING:
        case STATE_PENDING:
        case STATE_STARTING:
        case STATE_RESUME_PENDING:
            dprintfx(DBG_ALWAYS,
                     "JobStartPreemptCollection::preemptStartingCMStep: preempting step %s on "
                     "its machines is not built yet; only its starting record is dropped.\n",
                     step->id());
            break;
        case STATE_IDLE:
        case STATE_PREEMPTED:
            break;
        default:
            dprintfx(DBG_SCHEDULE,
                     "BF PR: Cannot preempt starting step %s (s) in %s != R/P/ST/I/E\n", step->id(),
                     step_state_name(state));
    }
    ClusterAvailabilityVSpace *cas = cm::thecm->_cas;
    if (cas != nullptr && cas->findStartingCMStepContainer(step) < 0)
        dprintfx(DBG_ALWAYS, "ERROR: removeStartingCMStep() did not find %s in CAS\n", step->id());
    removeStartingCMStep(step);
}

bool JobStartPreemptCollection::findToBePreemptedStep(cmStep *step) {
    return std::any_of(toBePreempted.begin(), toBePreempted.end(),
                       [step](PreemptPendingCMStepContainer *p) { return p->cm_step == step; });
}

bool JobStartPreemptCollection::findPreemptPendingStep(cmStep *step) {
    return preemptPendingCMStepContainerSet.find(step) != preemptPendingCMStepContainerSet.end();
}

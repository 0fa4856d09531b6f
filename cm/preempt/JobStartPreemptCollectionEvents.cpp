// The reports' handlers (a victim preempted or ended, a Halvex block's
// event) and the cycle's clean-up passes over the collection.
#include "cm/backfill/Hard.h"
#include "cm/backfill/ResourceAllocation.h"
#include "cm/core/cm.h"
#include "cm/halvex/cmHxBlock.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/halvex/cmHxManager.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/PreemptorFRList.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/ScaleAcrossStepData.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// Each of the three formats takes the step's id first and its state name second, so the handlers
// can pass the same pair of arguments to whichever applies.
constexpr const char *NOT_FOUND =
    "BF PR:   step %s state %s not found in preempt pending or starting lists\n";
constexpr const char *IN_STARTING = "BF PR:   located step %s state %s in starting list\n";
constexpr const char *IN_PENDING = "BF PR:   located step %s state %s in preempt pending list\n";

const char *stateOf(cmStep *step) {
    return step_state_name(step->state());
}

// The collection's own scheduler wins. Otherwise the cm's scheduler is used if it is a Hard;
// dynamic_cast gives null for another type and for a null pointer, so callers test the result
// before they unassign anything.
Hard *backfillScheduler(Hard *hard) {
    return hard != nullptr ? hard : dynamic_cast<Hard *>(cm::thecm->the_scheduler);
}

// Both indexes are set to 0 and not put back, so a handler that calls this leaves the thread's
// spaces at 0 for whatever runs after it. StepSpaces, used when a step is added, restores the old
// values instead.
void reportFromSpaceZero() {
    virtual_spaces().setCurrentVirtualSpace(0);
    virtual_spaces().setLastInterferingVirtualSpace(0);
}

// The Halvex machine's lock for the extra charge of a Halvex step, when the
// model exists; released by the destructor.
class HxMachineHold {
public:
    explicit HxMachineHold(bool take) NO_THREAD_SAFETY_ANALYSIS
        : machine(take ? cm::thecm->hx_machine : nullptr) {
        if (machine != nullptr) ZV_LOCK_WRITE(machine->lock, "hx_machine.lock");
    }
    ~HxMachineHold() NO_THREAD_SAFETY_ANALYSIS {
        if (machine != nullptr) ZV_LOCK_RELEASE(machine->lock, "hx_machine.lock");
    }
    HxMachineHold(const HxMachineHold &) = delete;
    HxMachineHold &operator=(const HxMachineHold &) = delete;

private:
    cmHxMachine *machine;
};

// Frees the block of an ended Halvex step; a victim's preemptors then wait
// for it. With no block reuse setting in the cluster, a block is never kept.
void releaseHalvexBlock(cmStep *step,
                        PreemptPendingCMStepContainer *victim) NO_THREAD_SAFETY_ANALYSIS {
    cmHxBlockManager *manager = cm::thecm->hx_block_manager;
    // Nothing is locked yet at this point, so steps of other modes and a cm without a block
    // manager leave at no cost.
    if (manager == nullptr || step->mode() != Step::HALVEX) return;
    ZV_LOCK_WRITE(manager->lock, "hx_block_manager.lock");
    Vector<string> &waiting = step->waitingOnBlocks();
    // The blocks the ended step was still waiting on are handed over too, whether or not it had a
    // block of its own.
    for (int i = 0; i < waiting.size(); i++)
        manager->addTerminatingAndAvailableBlock(waiting[i].c_str());
    cmHxBlock *block = step->hxBlock();
    if (block != nullptr && !step->leaveBlockInitialized()) {
        // The name is copied before destroyBlock, because the manager's list and the preemptors'
        // waiting lists need it afterwards.
        const std::string name = block->name().c_str();
        block->destroyBlock();
        manager->addTerminatingAndAvailableBlock(name);
        if (victim != nullptr) {
            auto waitFor = [&name](cmStep *preemptor) {
                // A preemptor without a Halvex block has no use for the name. For the others, a
                // name in waitingOnBlocks makes isIndependentDirectly ask
                // interferingBlocksAreFree, so the preemptor cannot start before the destroyed
                // block is really free.
                if (preemptor->mode() == Step::HALVEX && preemptor->hxBlock() != nullptr)
                    preemptor->waitingOnBlocks().insert(string(name.c_str()));
            };
            if (victim->directPreemptorStep) waitFor((**victim->directPreemptorStep)->cm_step);
            for (StartingPosition s : victim->indirectPreemptorStepList) waitFor((*s)->cm_step);
        }
    }
    ZV_LOCK_RELEASE(manager->lock, "hx_block_manager.lock");
}

// The count is taken under the read lock but returned after its release, so it may be out of date
// at once. It serves a trace line and should not steer a decision.
int stepFRListSize(Scheduler *s) NO_THREAD_SAFETY_ANALYSIS {
    ZV_LOCK_READ(s->step_FR_list_lock, "step_FR_list_lock");
    const int n = s->step_FR_list.size();
    ZV_LOCK_RELEASE(s->step_FR_list_lock, "step_FR_list_lock");
    return n;
}

void leavePersistentTopDogs(cmStep *step, Hard *scheduler) {
    SimpleVector<TopDog *> &dogs = cm::thecm->persistent_top_dogs;
    for (int i = 0; i < dogs.size(); i++) {
        TopDog *dog = dogs[i];
        if (dog->cm_step != step) continue;
        dprintfx(DBG_SCHEDULE, "BF PR:   located step %s on the list of persistent top-dogs\n",
                 step->id());
        // The virtual assignment is undone for an idle step only; in other states the entry just
        // leaves the list.
        if (step->state() == STATE_IDLE && scheduler != nullptr)
            scheduler->virtual_unassign_single_step(step);
        // The last entry fills the gap, so the order of the list is not kept. With four dogs and a
        // match at index 1, slot 1 takes dog 3 and the size becomes 3. If the match is the last
        // one, it is copied onto itself and then cut off.
        dogs[i] = dogs[dogs.size() - 1];
        dogs.resize(dogs.size() - 1);
        // The TopDog object is not deleted here; it only loses its persistent mark, and the step
        // its link to it.
        dog->_persistent = false;
        step->setTopDog(nullptr);
        // The search ends at the first match, which relies on a step being listed at most once.
        // Going on would also skip the entry just moved into this slot.
        return;
    }
}

void leaveFloatingResourceLists(cmStep *step) {
    const char *me = __PRETTY_FUNCTION__;
    Scheduler *s = cm::thecm->the_scheduler;
    dprintfx(DBG_RESERVATION | DBG_CONSUMABLE, "%s: Checking step_FR_list \n", me);
    cmReservation *reservation = step->getCurrentReservationWithFR();
    // The reference is given back at once. From here on the pointer is only compared with null and
    // must not be followed.
    if (reservation != nullptr) reservation->rel_ref(me);
    // Asked once, before the lists change, so that both tests below work from the same answer.
    const bool scheduled_with_fr = step->check_step_has_FR();
    // A step that runs under such a reservation is not looked for in step_FR_list. Leaving the
    // preemptor list further down depends on the step's own floating resources alone.
    if (reservation == nullptr && scheduled_with_fr && s != nullptr) {
        if (s->leaveStepFRList(step))
            dprintfx(DBG_RESERVATION | DBG_CONSUMABLE, "%s: Removing step %s from step_FR_list \n",
                     me, step->id());
        dprintfx(DBG_RESERVATION | DBG_CONSUMABLE, "%s: Number of step_FR_list left (%i) \n", me,
                 stepFRListSize(s));
    }
    dprintfx(DBG_RESERVATION | DBG_CONSUMABLE, "%s: Completed step_FR_list \n", me);
    if (scheduled_with_fr) leavePreemptorFRList(step, me);
}

}  // namespace

// A starting step that was itself reported gone or preempted gives back
// what it held in the collection's name.
void JobStartPreemptCollection::dropStartingStep(StartingPosition at, cmStep *step) {
    StartingCMStepContainer *starting = *at;
    dprintfx(DBG_SCHEDULE, IN_STARTING, step->id(), stateOf(step));
    // A preempted step and one that has not run yet are undone in different ways, so the state has
    // to be read before the container goes.
    if (step->state() == STATE_PREEMPTED)
        step->emptyPreemptedStep();
    else
        step->removeStartingPreemptingStep(nullptr);
    // The tracker is handed the container, so the extra charge goes back before
    // removeStartingCMStep takes that container out of the collection.
    PreemptResourcesTracker::increaseVirtualResourcesWithLockingByExtra(
        starting, starting->preemptMethod, step);
    removeStartingCMStep(starting, at);
    Hard *scheduler = backfillScheduler(hard);
    // Only the step is used here, no longer its container. A step whose resources were already
    // preempted is not unassigned a second time.
    if (!step->resourcesPreempted() && scheduler != nullptr) scheduler->virtual_unassign_step(step);
}

// The victim is gone and has no direct preemptor: each indirect one forgets
// it (and may start now), then its container goes.
void JobStartPreemptCollection::releaseIndirectPreemptors(PreemptPendingCMStepContainer *victim,
                                                          cmStep *step) {
    auto &preemptors = victim->indirectPreemptorStepList;
    for (auto it = preemptors.begin(); it != preemptors.end();) {
        // The successor is fetched first because removing the dependency below erases the node
        // that the iterator stands on. The starting position is copied out for the same reason.
        auto next = std::next(it);
        StartingPosition at = *it;
        (*at)->removeIndirectDependency(victim);
        // Both directions of the link are cut before isIndependent is asked, so the victim no
        // longer counts against this preemptor and no pointer to it is left when it is deleted.
        victim->removeIndirectDependency(it);
        // Starting the step can take it out of the starting list, so its position is not used
        // again after this call.
        if ((*at)->isIndependent())
            startStartableCMStep(at, step);
        else
            (*at)->cm_step->_waiting_on_steps_uptodate = false;
        it = next;
    }
    // The pointer leaves the set before the object is deleted; in the other order the set would
    // hold a dangling pointer.
    preemptPendingCMStepContainerSet.erase(victim);
    delete victim;
}

void JobStartPreemptCollection::preemptSuccessEventHandler(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    dprintfx(DBG_SCHEDULE, "BF PR: preemptSuccessEventHandler(%s)\n", step->id());
    reportFromSpaceZero();
    // The step is first looked up as a victim, and only if it is none as a starting step. A step
    // known in both roles is therefore handled as a victim.
    PreemptPendingCMStepContainer *victim = findPreemptPendingStep(step);
    if (victim == nullptr) {
        StartingPosition at = findStartingStep(step);
        if (at == startingCMStepContainerList.end())
            dprintfx(DBG_SCHEDULE, NOT_FOUND, step->id(), stateOf(step));
        else
            dropStartingStep(at, step);
        return;
    }
    dprintfx(DBG_SCHEDULE, IN_PENDING, step->id(), stateOf(step));
    // The mark comes before the question whether the preemptor is independent, since that answer
    // depends on each victim's isPreempted.
    victim->marked_preempted = true;
    // Once it is off this list, a later start report cannot order the same preemption again.
    removeToBePreemptedStep(victim);
    if (victim->directPreemptorStep) {
        // The container stays, marked, until its preemptor drops it.
        StartingPosition at = *victim->directPreemptorStep;
        if ((*at)->isIndependent())
            startStartableCMStep(at, step);
        else
            (*at)->cm_step->_waiting_on_steps_uptodate = false;
        return;
    }
    releaseIndirectPreemptors(victim, step);
}

// First half of a pair. The answer is the position of the victim's direct preemptor, or end() when
// nothing is left to do, and it goes to postTerminateSuccessEventHandler. That call dispatches the
// step pulled out here, or makes again the extra charge given back here.
StartingPosition JobStartPreemptCollection::terminateSuccessEventHandler(cmStep *step)
    NO_THREAD_SAFETY_ANALYSIS {
    PreemptPendingCMStepContainer *victim = findPreemptPendingStep(step);
    dprintfx(DBG_SCHEDULE, "BF PR: terminateSuccessEventHandler(%s)\n", step->id());
    reportFromSpaceZero();
    Hard *scheduler = backfillScheduler(hard);
    leavePersistentTopDogs(step, scheduler);
    // This runs before any preemptor is asked whether it is independent. The block's name must
    // already be on the preemptors' waiting lists, or one could be judged ready while its block is
    // still going down.
    releaseHalvexBlock(step, victim);
    StartingPosition answer = startingCMStepContainerList.end();
    if (victim == nullptr) {
        StartingPosition at = findStartingStep(step);
        if (at == startingCMStepContainerList.end())
            dprintfx(DBG_SCHEDULE, NOT_FOUND, step->id(), stateOf(step));
        else
            dropStartingStep(at, step);
    } else {
        dprintfx(DBG_SCHEDULE, IN_PENDING, step->id(), stateOf(step));
        victim->marked_preempted = true;
        removeToBePreemptedStep(victim);
        if (!victim->directPreemptorStep) {
            releaseIndirectPreemptors(victim, step);
        } else {
            answer = *victim->directPreemptorStep;
            StartingCMStepContainer *preemptor = *answer;
            if (preemptor->isIndependent()) {
                pullOutStartableCMStep(preemptor, step);
            } else {
                // The charge of what the preemptor needs beyond its victims
                // is made again without this one.
                PreemptResourcesTracker::increaseVirtualResourcesWithLockingByExtra(
                    preemptor, preemptor->preemptMethod, step);
                // Done after the charge was given back, so that the amount returned is worked out
                // from the same victims as the amount once taken.
                removePreemptSuccessDirectDependencies(preemptor);
                preemptor->cm_step->_waiting_on_steps_uptodate = false;
            }
        }
    }
    if (step->scaleAcross()) step->getScaleAcross()->_run_clusters.clear();
    leaveFloatingResourceLists(step);
    return answer;
}

void JobStartPreemptCollection::postTerminateSuccessEventHandler(cmStep *step, StartingPosition at)
    NO_THREAD_SAFETY_ANALYSIS {
    // The position must still be valid, so nothing may remove this starting step between the two
    // calls.
    if (at == startingCMStepContainerList.end()) return;
    StartingCMStepContainer *starting = *at;
    // Independence is asked afresh rather than passed on from the first half. A step that may
    // start is dispatched and gets no new extra charge.
    if (starting->isIndependent()) {
        dispatchStartableCMStep(at);
        return;
    }
    PreemptResourcesTracker::decreaseVirtualResourcesWithLockingByExtra(
        starting, starting->preemptMethod, step);
}

void JobStartPreemptCollection::blockEventListenerHandler(cmStep *step,
                                                          AllCommands) NO_THREAD_SAFETY_ANALYSIS {
    dprintfx(DBG_SCHEDULE, "BF PR: blockEventListenerHandler(%s)\n", step->id());
    reportFromSpaceZero();
    StartingPosition at = findStartingStep(step);
    if (at == startingCMStepContainerList.end()) {
        dprintfx(DBG_SCHEDULE, "BF PR:   step %s state %s not found in starting lists\n",
                 step->id(), stateOf(step));
        return;
    }
    dprintfx(DBG_SCHEDULE, IN_STARTING, step->id(), stateOf(step));
    // With up to 2 boot attempts the step stays, and isIndependent can itself ask for the next
    // boot. At 3 it is given up: its block is destroyed, the count goes back to 1, and the step
    // leaves the collection and loses its virtual assignment.
    if (step->bootAttempts() <= 2) {
        if ((*at)->isIndependent()) startStartableCMStep(at, step);
        return;
    }
    if (cmHxBlock *block = step->hxBlock()) {
        cmHxManager *manager = cm::thecm->hx_manager;
        if (manager != nullptr) ZV_LOCK_WRITE(manager->lock, "cmHxManager.lock");
        block->destroyBlock();
        if (manager != nullptr) ZV_LOCK_RELEASE(manager->lock, "cmHxManager.lock");
    }
    step->_boot_attempts = 1;
    removeStartingCMStep(*at, at);
    if (Hard *scheduler = backfillScheduler(hard)) scheduler->virtual_unassign_step(step);
}

void JobStartPreemptCollection::removePreemptSuccessCMSteps() {
    dprintfx(DBG_SCHEDULE, "BF PR: REMOVE_PREEMPT_SUCCESS_CMSTEPS\n");
    // Steps that can start go first, so the loop below does not work out a new charge for them.
    startStartableCMSteps();
    locksem();
    for (StartingCMStepContainer *starting : startingCMStepContainerList) {
        const auto &direct = starting->directPreemptDependenceStepList;
        // A step with no preempted direct victim is passed over. That includes one without direct
        // victims, as none_of is true for an empty list.
        if (std::none_of(direct.begin(), direct.end(),
                         [](PreemptPendingCMStepContainer *v) { return v->isPreempted(); }))
            continue;
        // The charge covers what the step needs beyond its direct victims, so it is undone with
        // the old victim list and made again with the shortened one. If 8 units are needed and two
        // victims free 3 and 2, the extra is 3; when the victim of 2 is dropped, it becomes 5.
        PreemptResourcesTracker::increaseVirtualResourcesWithLockingByExtra(
            starting, starting->preemptMethod, nullptr);
        removePreemptSuccessDirectDependencies(starting);
        starting->cm_step->_waiting_on_steps_uptodate = false;
        PreemptResourcesTracker::decreaseVirtualResourcesWithLockingByExtra(
            starting, starting->preemptMethod, nullptr);
    }
    unlocksem();
}

void JobStartPreemptCollection::removeStuckStartingCMSteps() {
    const time_t now = Clock::current()->now();
    dprintfx(DBG_SCHEDULE, "BF PR: removeStuckStartingCMSteps()\n");
    locksem();
    for (auto at = startingCMStepContainerList.begin(); at != startingCMStepContainerList.end();) {
        // Taken before the body can remove the current entry, which would make the iterator
        // useless for stepping on.
        auto next = std::next(at);
        StartingCMStepContainer *starting = *at;
        if (starting->cm_step->scaleAcross())
            dprintfx(DBG_DETAIL, "SA: consider step, %s, if it is stuck starting.\n",
                     starting->cm_step->id());
        // The comparison is strict: a step created at 1000 is still kept at exactly 1000 +
        // STUCK_STARTING_SECONDS and goes one second later.
        if (now > starting->creationTime + STUCK_STARTING_SECONDS) {
            dprintfx(DBG_SCHEDULE,
                     "BF PR:   removing stuck starting step %s (created=%d, now=%d, diff=%d, "
                     "max=%d)\n",
                     starting->cm_step->id(), static_cast<int>(starting->creationTime),
                     static_cast<int>(now), static_cast<int>(now - starting->creationTime),
                     static_cast<int>(STUCK_STARTING_SECONDS));
            removeStuckStartingCMStep(at);
        }
        at = next;
    }
    unlocksem();
}

// The order is fixed: the charge is given back while the direct victims are still listed, then the
// preempted ones are dropped, and the container goes last because both earlier steps use it.
void JobStartPreemptCollection::removeStuckStartingCMStep(StartingPosition at) {
    StartingCMStepContainer *starting = *at;
    PreemptResourcesTracker::increaseVirtualResourcesWithLockingByExtra(
        starting, starting->preemptMethod, nullptr);
    removePreemptSuccessDirectDependencies(starting);
    removeStartingCMStep(starting, at);
}

// The hand-overs to the collection: a step that waits for nothing started at
// once, a starting step recorded with its victims, whose preemption is
// ordered; a starting step that gives way; a victim that was still starting
// preempted once its start is reported.
#include <ctime>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/halvex/cmHxBlock.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/step/StepLockSteps.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/hxv/HxManager.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/VirtualSpaces.h"

namespace {

constexpr const char *COLLECTION_LOCK = "JobStartPreemptCollection";
constexpr const char *OTHER_STEP_LOCK = "Lock for another Step %s";
constexpr const char *BLOCK_MANAGER_LOCK = "hx_block_manager.lock";

// The resume list's steps, further steps beside the starting one.
void lockSteps(const std::vector<cmStep *> &steps) NO_THREAD_SAFETY_ANALYSIS {
    // Locks are taken in the order of the vector. The same vector must go to releaseSteps, or some
    // of the steps stay locked.
    for (cmStep *s : steps) ZV_LOCK_WRITE(s->stepLock(), ZvLockName(OTHER_STEP_LOCK, s->id()));
}

void releaseSteps(const std::vector<cmStep *> &steps) NO_THREAD_SAFETY_ANALYSIS {
    for (cmStep *s : steps) {
        ZV_LOCK_RELEASE(s->stepLock(), ZvLockName(OTHER_STEP_LOCK, s->id()));
        // The query copy is refreshed once the step's lock is free, as preempt() does too.
        s->refreshQueryCopy();
    }
}

// The virtual-space indexes the charge of one step runs over, and back.
class StepSpaces {
public:
    // The old indexes are saved in the initializer list, before the body overwrites them. With no
    // Hard scheduler only the current index is changed.
    StepSpaces(Hard *scheduler, cmStep *step)
        : current(virtual_spaces().getCurrentVirtualSpace()),
          last(virtual_spaces().getLastInterferingVirtualSpace()) {
        virtual_spaces().setCurrentVirtualSpace(0);
        if (scheduler != nullptr)
            virtual_spaces().setLastInterferingVirtualSpace(
                scheduler->computeLastInterferingVirtualSpace(step));
    }
    // Puts both indexes back on each way out of the scope.
    ~StepSpaces() {
        virtual_spaces().setCurrentVirtualSpace(current);
        virtual_spaces().setLastInterferingVirtualSpace(last);
    }
    StepSpaces(const StepSpaces &) = delete;
    StepSpaces &operator=(const StepSpaces &) = delete;

private:
    const int current, last;
};

bool hasBlock(cmStep *step) {
    return step->mode() == Step::HALVEX && step->hxBlock() != nullptr;
}

void addMessage(cmStep *step, const std::string &text) {
    step->messages(string(text.c_str()));
}

void leaveTerminatingAndAvailable(cmHxBlockManager &manager, const std::string &name)
    REQUIRES(manager.lock) {
    auto &names = manager.terminatingAndAvailableBlocks;
    names.erase(std::remove(names.begin(), names.end(), name), names.end());
}

// A waiting Halvex step's blocks: those it waits on released, or its own
// target booted when it waits for nothing else. False when the target's
// data cannot be read. The caller holds the manager's lock for write.
bool prepareBlock(cmStep *step, cmHxBlockManager &manager, bool victims) REQUIRES(manager.lock) {
    Vector<string> &waiting = step->waitingOnBlocks();
    // While other blocks are awaited, the step's own target is not touched; the call ends in this
    // branch with true.
    if (waiting.size() > 0) {
        std::string text = "Step waiting on following blocks to become FREE:\n";
        for (int i = 0; i < waiting.size(); i++) {
            cmHxBlock *block = manager.findBlock(waiting[i].c_str());
            if (block == nullptr) continue;
            // Only a block that is up and not already destroyed is taken down. One in another
            // state is merely named in the message, and one the manager does not know is left out
            // of it.
            if (block->state() == HXV_BLOCK_INITIALIZED && !block->_is_destroyed) {
                // The weight is set and passed on before destroyBlock, while the block is still
                // initialized.
                block->reuseWeight(1);
                block->update_reuse_weights();
                block->destroyBlock();
            }
            text += std::string(waiting[i].c_str()) + "\n";
        }
        addMessage(step, text);
        return true;
    }
    // With victims still in place the boot is left for later: isIndependentDirectly does it once
    // they are preempted.
    if (victims) return true;
    const std::string name = step->targetBlock().c_str();
    cmHxBlock *block = manager.getBlock(name);
    if (block == nullptr) return true;
    // Resources are loaded only for a block not yet initialized. The false returned on failure
    // makes addStartingCMStep skip both the charge and the windows.
    if (!block->_initialized && block->loadResources() != HxManager::ZV_HX_SUCCESS) {
        addMessage(step, "Error encountered while reading the block from the Halvex database\n");
        return false;
    }
    // A boot is already under way, so no second one is asked for.
    if (step->blockInitializing()) return true;
    const bool booted = block->createBlock() == HxManager::ZV_HX_SUCCESS;
    // The name leaves the list whether or not the boot worked. Only a successful boot clears the
    // step's earlier messages; a failure adds to them.
    leaveTerminatingAndAvailable(manager, name);
    if (booted) {
        step->hxBlockBootStartTime(Clock::current()->now());
        step->_block_initializing = true;
        step->clearMessages();
        addMessage(step, "Waiting for block " + name + " to INITIALIZE.");
    } else {
        dprintfx(DBG_ALWAYS, "ZV: HX: ERROR booting block: %s\n", name.c_str());
        addMessage(step, "Error booting block: " + name + "\n");
    }
    return true;
}

}  // namespace

// ---- one victim ----

void PreemptPendingCMStepContainer::preempt(const char *preemptor) NO_THREAD_SAFETY_ANALYSIS {
    // Each way out below has to release this lock itself.
    lock_step();
    // The name given wins, then the direct preemptor's id, then an empty string. A caller that
    // passes null must therefore have linked the direct preemptor beforehand if its id is to be
    // recorded.
    const char *name = preemptor != nullptr  ? preemptor
                       : directPreemptorStep ? (**directPreemptorStep)->cm_step->id()
                                             : "";
    const int state = cm_step->state();
    // A step in the middle of starting is only noted. startSuccessEventHandler finds it in the
    // list later and calls this method again, and by then the state should lead past this branch.
    // The flag keeps it from being listed twice.
    if (state == STATE_STARTING || state == STATE_RESUME_PENDING) {
        // Preempted once its start is reported.
        if (!on_to_be_preempted_vector)
            JobStartPreemptCollection::theInstance()->addToBePreemptedStep(this);
        cm_step->preemptingStepId(name);
        unlock_step();
        return;
    }
    if (!isPreemptable()) {
        dprintfx(DBG_SCHEDULE, "BF PR: step %s state %s != R/P/MP/ST so cannot preempt.\n",
                 cm_step->id(), step_state_name(state));
        unlock_step();
        return;
    }
    cm_step->preemptingStepId(name);
    const char *requester = cmStep::SYSTEM_REQUESTER;
    // Suspend goes through preempt_nohold, while the other four methods end the step through
    // terminate and differ only in the reason given. An unknown method orders nothing.
    switch (preempt_method) {
        case ZV_PREEMPT_SUSPEND: {
            ZvCluster *cluster = ZvConfig::this_cluster;
            if (cluster != nullptr && cluster->get_preemption_support_type() == PMPT_SUP_NO_ADAPTER)
                cm_step->isAdapterPreemptable(1);
            cm_step->preempt_nohold();
            break;
        }
        case ZV_PREEMPT_VACATE:
            cm_step->terminate(cmStep::SYSTEM_REQUEST, requester, TERMINATE_BY_VACATE);
            break;
        case ZV_PREEMPT_REMOVE:
            cm_step->terminate(cmStep::SYSTEM_REQUEST, requester, TERMINATE_BY_REMOVE);
            break;
        case ZV_PREEMPT_SYS_HOLD:
            cm_step->terminate(cmStep::SYSTEM_REQUEST, requester, TERMINATE_BY_SYSTEM_HOLD);
            break;
        case ZV_PREEMPT_USER_HOLD:
            cm_step->terminate(cmStep::SYSTEM_REQUEST, requester, TERMINATE_BY_USER_HOLD);
            break;
        default:
            break;
    }
    dprintfx(DBG_SCHEDULE, "BF PR: step preempted %s with state = %s\n", cm_step->id(),
             step_state_name(cm_step->state()));
    unlock_step();
    // Comes after the unlock, so the refresh does not run under the lock taken above.
    cm_step->refreshQueryCopy();
}

// ---- adding a starting step ----

void JobStartPreemptCollection::addStartingCMStep(cmStep *step) {
    const std::vector<cmStep *> none;
    addStartingCMStep(step, none, none, none);
}

// The caller holds the step's lock and the collection's lock, the latter for read or write. Either
// the step is dispatched directly and no container is made, or it is recorded, linked with its
// victims, and charged for what they will not free.
void JobStartPreemptCollection::addStartingCMStep(
    cmStep *step, const std::vector<cmStep *> &direct, const std::vector<cmStep *> &indirect,
    const std::vector<cmStep *> &resume) NO_THREAD_SAFETY_ANALYSIS {
    dprintfx(DBG_TRACE, "addStartingCMStep: Entered\n");
    dprintfx(DBG_SCHEDULE, "BF PR: addStartingCMStep(%s)\n", step->id());
    step->_persistent_top_dog_fudge = 0;
    Hard *scheduler = hard != nullptr ? hard : dynamic_cast<Hard *>(cm::thecm->the_scheduler);

    // Only a Halvex step waits on blocks; asking another would give it the
    // record of its seldom-used fields.
    const bool block_ready = step->mode() != Step::HALVEX || (step->waitingOnBlocks().size() == 0 &&
                                                              step->targetBlockInitialized() == 0);
    // might_be_preempted alone is enough to send a step without victims down the waiting path.
    if (!step->might_be_preempted && direct.empty() && indirect.empty() && block_ready) {
        if (!resume.empty()) {
            // The windows the step takes from the resume list change those
            // steps' adapters: their machines are locked with the step's.
            lockSteps(resume);
            PreemptResourcesTracker::MachineTable machines(19, 0.75f);
            PreemptResourcesTracker::lockMachinesOf(step, &machines, false);
            for (cmStep *s : resume) PreemptResourcesTracker::lockMachinesOf(s, &machines, false);
            // The state picks the kind of record: an idle step is about to start, a preempted one
            // to resume. Other states record nothing.
            if (step->state() == STATE_IDLE)
                recordPreemptionWindowInfo(step, resume, false);
            else if (step->state() == STATE_PREEMPTED)
                recordPreemptedResumeByPreemption(step, resume, false);
            PreemptResourcesTracker::unlockMachinesOf(&machines);
            releaseSteps(resume);
        }
        dispatchStartCMStepTransaction(step);
        dprintfx(DBG_TRACE, "addStartingCMStep: Exiting(%d)\n", __LINE__);
        return;
    }

    // The step waits: the collection changes, so a read hold (the queue
    // pass, beside job queries) becomes a write hold.
    if (lock.getWriteLockHolder() != Thread::getThread()) {
        // The step's lock is let go before the collection's and taken again after it, so this
        // thread does not wait for the collection while holding the step.
        stepLockRelease(step);
        ZV_LOCK_RELEASE(lock, COLLECTION_LOCK);
        ZV_LOCK_WRITE(lock, COLLECTION_LOCK);
        stepLockReadToPromote(step);
    }
    step->_waitingOnIdleQueue = 1;
    // A step that was preempted gets SUSPEND as its method, any other TERMINATE. The tracker calls
    // use this value for as long as the container lives.
    auto *starting = new StartingCMStepContainer(
        step, step->state() == STATE_PREEMPTED ? SUSPEND : TERMINATE, Clock::current()->now());
    // Each victim stores this position as its link back, so it has to exist before the loops
    // below.
    const StartingPosition at = insertStartingCMStepContainer(starting);

    for (cmStep *victim : direct) {
        PreemptPendingCMStepContainer *pending = getPreemptPendingCMStepContainer(victim);
        if (pending->directPreemptorStep && *pending->directPreemptorStep != at) {
            // Another starting step ordered this preemption and still lists
            // the victim: it stays that one's, this step counts on it
            // indirectly, so only one of them ever erases its container.
            starting->addIndirectPreemptDependence(pending);
            pending->addIndirectPreemptDependence(at);
            continue;
        }
        // Both directions are linked before preempt() runs, because with a null name it reads the
        // preemptor's id through directPreemptorStep.
        starting->addDirectPreemptDependence(pending);
        pending->setDirectPreemptDependence(at);
        int type = PREEMPT_ENOUGH, method = ZV_PREEMPT_SUSPEND;
        // The rule replaces the victim's method only when one is found; otherwise the container
        // keeps the method it already has, not the suspend set as a start value here.
        if (step->getPreemptRuleForStep(victim, type, method) != 0)
            pending->preempt_method = method;
        pending->preempt(nullptr);
    }
    // No preemption is ordered for these victims. The step only waits until they are gone.
    for (cmStep *victim : indirect) {
        PreemptPendingCMStepContainer *pending = getPreemptPendingCMStepContainer(victim);
        starting->addIndirectPreemptDependence(pending);
        pending->addIndirectPreemptDependence(at);
    }

    // Lives to the end of the method, so both the charge and the window records run with the
    // spaces of this step.
    StepSpaces spaces(scheduler, step);
    bool charge = true;
    if (hasBlock(step) && cm::thecm->hx_block_manager != nullptr) {
        cmHxBlockManager &manager = *cm::thecm->hx_block_manager;
        ZV_LOCK_WRITE(manager.lock, BLOCK_MANAGER_LOCK);
        charge = prepareBlock(step, manager,
                              !starting->directPreemptDependenceStepList.empty() ||
                                  !starting->indirectPreemptDependenceStepList.empty());
        // Released before any machine lock.
        ZV_LOCK_RELEASE(manager.lock, BLOCK_MANAGER_LOCK);
    }
    // False only when the target block's data could not be read; the step then stays in the
    // collection without a charge.
    if (charge) {
        // What the step needs beyond what its direct victims free; the
        // charge locks the victims' steps and the machines itself.
        PreemptResourcesTracker::decreaseVirtualResourcesWithLockingByExtra(
            starting, starting->preemptMethod, step);
        if (!starting->directPreemptDependenceStepList.empty() || !resume.empty()) {
            // Locks go from the victims' steps to the resume steps to the machines, and are
            // released in the reverse order.
            starting->lock_p_steps(nullptr);
            lockSteps(resume);
            // The windows move between these steps' adapters.
            PreemptResourcesTracker::MachineTable machines(19, 0.75f);
            PreemptResourcesTracker::lockMachinesOf(step, &machines, false);
            for (PreemptPendingCMStepContainer *v : starting->directPreemptDependenceStepList)
                PreemptResourcesTracker::lockMachinesOf(v->cm_step, &machines, false);
            for (cmStep *s : resume) PreemptResourcesTracker::lockMachinesOf(s, &machines, false);
            if (step->state() == STATE_IDLE)
                recordPreemptionWindowInfo(step, resume, true);
            else if (step->state() == STATE_PREEMPTED)
                recordPreemptedResumeByPreemption(step, resume, true);
            PreemptResourcesTracker::unlockMachinesOf(&machines);
            releaseSteps(resume);
            starting->unlock_p_steps(nullptr);
        }
    }
    // Set at the end, when the links to the victims are complete, so that the step's waiting list
    // is built anew from them.
    step->_waiting_on_steps_uptodate = false;
    dprintfx(DBG_TRACE, "addStartingCMStep: Exiting(%d)\n", __LINE__);
}

// ---- a starting step that gives way ----

void JobStartPreemptCollection::preemptStartingCMStep(StartingCMStepContainer *starting) {
    cmStep *step = starting->cm_step;
    dprintfx(DBG_SCHEDULE, "BF PR: PREEMPT_STARTING_CMSTEP(%s)\n", step->id());
    // Read once, so the case taken and the state named in the trace agree.
    const int state = step->state();
    switch (state) {
        case STATE_RUNNING:
        case STATE_PENDING:
        case STATE_STARTING:
        case STATE_RESUME_PENDING: {
            PreemptPendingCMStepContainer *pending = getPreemptPendingCMStepContainer(step);
            // Windows freed by preempted steps cannot be kept by a suspend.
            if (step->usingPreemptedWindowResources() &&
                pending->preempt_method == ZV_PREEMPT_SUSPEND)
                pending->preempt_method = ZV_PREEMPT_VACATE;
            // Without a new direct preemptor the recorded name may be empty. If the step is still
            // starting, this call only puts it on the to-be-preempted list.
            pending->preempt(nullptr);
            break;
        }
        // Such a step is not running, so there is nothing to stop and leaving the collection is
        // enough.
        case STATE_IDLE:
        case STATE_PREEMPTED:
            break;
        default:
            dprintfx(DBG_SCHEDULE,
                     "BF PR: Cannot preempt starting step %s (s) in %s != R/P/ST/I/E\n", step->id(),
                     step_state_name(state));
    }
    // Reached from each case, also from a state that cannot be preempted: the step gives up its
    // place in the starting list either way.
    removeStartingCMStep(starting, findStartingStep(starting));
}

void JobStartPreemptCollection::startSuccessEventHandler(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    // Most start reports concern no listed victim, so an empty list ends the call before any trace
    // or search.
    if (toBePreempted.empty()) return;
    dprintfx(DBG_SCHEDULE, "BF PR: startSuccessEventHandler(%s) # of to-be-preempted steps=%d\n",
             step->id(), static_cast<int>(toBePreempted.size()));
    auto found =
        std::find_if(toBePreempted.begin(), toBePreempted.end(),
                     [step](PreemptPendingCMStepContainer *p) { return p->cm_step == step; });
    if (found == toBePreempted.end()) return;
    // The pointer is copied out first, since erase makes the iterator invalid. The container
    // itself is not deleted and is still needed for the preemption.
    PreemptPendingCMStepContainer *pending = *found;
    toBePreempted.erase(found);
    dprintfx(DBG_SCHEDULE, "BF PR: startSuccessEventHandler() will preempt %s\n", step->id());
    pending->preempt(nullptr);
}

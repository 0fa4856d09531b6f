// Whether a starting step may start: its victims gone, a Halvex step's block
// booted (and booted here when it is free), a scale-across step ready.
#include <algorithm>

#include "cm/core/cm.h"
#include "cm/halvex/cmHxBlock.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/step/ScaleAcrossStepData.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/hxv/HxManager.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"

namespace {

// The test against it is <=, so a step with 0, 1 or 2 attempts may be booted and one with 3 may
// not. blockEventListenerHandler gives a step up at the same limit.
constexpr int MAX_BOOT_ATTEMPTS = 2;  // attempts before a boot is asked again

bool allPreempted(const std::list<PreemptPendingCMStepContainer *> &victims) {
    // True for an empty list, so a step without victims passes.
    return std::all_of(victims.begin(), victims.end(),
                       [](PreemptPendingCMStepContainer *v) { return v->isPreempted(); });
}

void leaveTerminatingAndAvailable(cmHxBlockManager &manager, const std::string &name)
    REQUIRES(manager.lock) {
    auto &names = manager.terminatingAndAvailableBlocks;
    // Drops each entry of that name, duplicates included; a name that is not listed changes
    // nothing.
    names.erase(std::remove(names.begin(), names.end(), name), names.end());
}

// The free target block booted for the step; false always (the step waits
// for the block to come up). The caller holds the manager's lock.
void bootFreeBlock(cmStep *step, cmHxBlock *block, cmHxBlockManager &manager)
    REQUIRES(manager.lock) {
    const std::string name = block->name().c_str();
    const bool booted = block->createBlock() == HxManager::ZV_HX_SUCCESS;
    leaveTerminatingAndAvailable(manager, name);
    // On failure _block_initializing stays unset, so a later isIndependentDirectly can try the
    // same block again.
    if (!booted) {
        dprintfx(DBG_ALWAYS, "ZV: HX: ERROR booting block %s.\n", name.c_str());
        return;
    }
    step->hxBlockBootStartTime(Clock::current()->now());
    step->_block_initializing = true;
    // The blocks waited on were found free before this call, so the list is emptied and is not
    // asked about again.
    step->waitingOnBlocks().clear();
    string text;
    if (step->bootAttempts() > 0) {
        char line[512];
        snprintf(line, sizeof line, "Failure trying to boot block %s (attempt %d), retrying...\n",
                 name.c_str(), step->bootAttempts());
        text = line;
    }
    text += ("Waiting for block " + name + " to INITIALIZE.").c_str();
    step->clearMessages();
    step->messages(text);
}

}  // namespace

bool StartingCMStepContainer::isIndependentIndirectly() {
    return allPreempted(indirectPreemptDependenceStepList);
}

// Asking is not free of effects: for a Halvex step whose victims are gone, the call may boot the
// target block. Even a successful boot answers false, and only a later call that finds state 0
// answers true.
bool StartingCMStepContainer::isIndependentDirectly() NO_THREAD_SAFETY_ANALYSIS {
    if (!allPreempted(directPreemptDependenceStepList)) return false;
    if (cm_step->mode() != Step::HALVEX) return true;
    if (cm_step->waitingOnBlocks().size() > 0 && !cm_step->interferingBlocksAreFree()) return false;
    cmHxBlockManager *manager = cm::thecm->hx_block_manager;
    if (manager == nullptr) return cm_step->targetBlockInitialized() == 0;
    ZV_LOCK_WRITE(manager->lock, "hx_block_manager.lock");
    // Read under the manager's lock, so the state and the boot decided from it belong together.
    const int state = cm_step->targetBlockInitialized();
    if (state == 0) {
        ZV_LOCK_RELEASE(manager->lock, "hx_block_manager.lock");
        return true;
    }
    cmHxBlock *block = manager->findBlock(cm_step->targetBlock().c_str());
    if (block == nullptr) {
        ZV_LOCK_RELEASE(manager->lock, "hx_block_manager.lock");
        dprintfx(DBG_ALWAYS, "ZV: HX: ERROR - could not find block %s in block manager\n",
                 cm_step->targetBlock().c_str());
        return false;
    }
    if (state == 1 && !cm_step->blockInitializing() &&
        cm_step->bootAttempts() <= MAX_BOOT_ATTEMPTS) {
        bootFreeBlock(cm_step, block, *manager);
    } else if (state == 3) {
        // Clearing the mark lets a later call that finds state 1 boot the block again.
        cm_step->hxBlockBootStartTime(0);
        cm_step->_block_initializing = false;
    }
    ZV_LOCK_RELEASE(manager->lock, "hx_block_manager.lock");
    return false;
}

bool StartingCMStepContainer::isIndependent() NO_THREAD_SAFETY_ANALYSIS {
    const int state = cm_step->state();
    if (state != STATE_IDLE && state != STATE_PREEMPTED) return false;
    // A scale-across step is judged by readyForStart alone; its victim lists are not consulted
    // here.
    if (cm_step->scaleAcross()) {
        ZV_LOCK_WRITE(cm_step->_scale_across_lock, "_scale_across_lock");
        const bool ready = cm_step->getScaleAcross()->readyForStart();
        ZV_LOCK_RELEASE(cm_step->_scale_across_lock, "_scale_across_lock");
        dprintfx(DBG_SCHEDULE, "SA: step %s is %sindependent.\n", cm_step->id(),
                 ready ? "" : "not ");
        return ready;
    }
    // The direct test runs first and may boot the block, whether or not the indirect victims are
    // gone.
    return isIndependentDirectly() && isIndependentIndirectly();
}

/*
 * Handles two kinds of news about Halvex blocks, acknowledging each before applying it. A free
 * request destroys the named block if the manager holds it. A boot result is first recorded on the
 * block, then a step that targets the block gets a pending update, which do_work later passes to
 * the start and preempt collection. The locks of the block manager, the step path and the step are
 * taken one after another here, each released before the next.
 */
#include "cm/daemon/HxBlockTransactions.h"

#include <cerrno>

#include "cm/core/cm.h"
#include "cm/halvex/cmHxBlock.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/LockTrace.h"

namespace {
const char *const EVENT_REF = "virtual void HxBlockEventListenerInboundTransaction::do_command()";

bool halvexOn() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    return cluster != nullptr && cluster->get_hx_enabled() && cluster->get_hx_active();
}
}  // namespace

int HxBlockFreeInboundTransaction::readRequest() {
    if (stream->route(step_id) <= 0)
        return unreadable(DBG_ALWAYS,
                          "HxBlockFreeInboundTransaction: Cannot read step id. errno=%d\n", errno);
    if (stream->route(block_name) <= 0)
        return unreadable(
            DBG_ALWAYS, "HxBlockFreeInboundTransaction: Cannot read block name. errno=%d\n", errno);
    return 1;
}

void HxBlockFreeInboundTransaction::act() {
    dprintfx(DBG_ALWAYS,
             "HxBlockFreeInboundTransaction: Got request to free block %s being used by step %s\n",
             block_name.c_str(), step_id.c_str());
    // The answer goes out before the block is touched. If it cannot be sent, the request ends here
    // and the block stays as it is, whereas the event listener below carries on.
    errorCode = send_ack() > 0 ? 1 : 0;
    if (!errorCode) {
        dprintfx(DBG_ALWAYS, "HxBlockFreeInboundTransaction: Cannot send ack. errno = %d\n", errno);
        return;
    }
    cmHxBlockManager *manager = cm::thecm->hx_block_manager;
    if (!halvexOn() || manager == nullptr) return;
    dprintfx(DBG_DETAIL, "HxBlockFreeInboundTransaction: %s, destroy block %s.\n", step_id.c_str(),
             block_name.c_str());
    // Covers the look-up as well as the use, so the block pointer is not used outside the lock
    // that guards the manager's blocks.
    ZV_LOCK_WRITE(manager->lock, "hx_block_manager.lock");
    // Only a block the manager holds: a name from the wire makes no block.
    if (cmHxBlock *block = manager->findBlock(block_name.c_str())) {
        block->destroyBlock();
        manager->addTerminatingAndAvailableBlock(block_name.c_str());
    }
    ZV_LOCK_RELEASE(manager->lock, "hx_block_manager.lock");
}

int HxBlockEventListenerInboundTransaction::readRequest() {
    if (stream->route(_block_name) <= 0)
        return unreadable(DBG_ALWAYS,
                          "HxBlockEventListenerInboundTransaction: Cannot read block name. "
                          "errno=%d\n",
                          errno);
    int event = 0;
    if (stream->route(event) <= 0)
        return unreadable(DBG_ALWAYS,
                          "HxBlockEventListenerInboundTransaction: Cannot read block event. "
                          "errno=%d\n",
                          errno);
    // The enum's underlying type is fixed as int, so it can hold any number from the wire; act
    // therefore has to cope with values outside 0 to 2.
    _event = static_cast<HXVEvent_t>(event);
    return 1;
}

void HxBlockEventListenerInboundTransaction::markBlock() {
    cmHxBlockManager *manager = cm::thecm->hx_block_manager;
    ZV_LOCK_WRITE(manager->lock, "hx_block_manager.lock");
    if (cmHxBlock *block = manager->findBlock(_block_name.c_str())) {
        if (_event == HXV_EVENT_BLOCK_ALLOCATED) {
            block->state(HXV_BLOCK_INITIALIZED);
            block->booter("root");
        } else {
            // act calls this only for the two boot results, so anything but an allocation is a
            // failure to allocate.
            block->state(HXV_BLOCK_INITIALIZE_FAILED);
        }
    }
    ZV_LOCK_RELEASE(manager->lock, "hx_block_manager.lock");
}

cmStep *HxBlockEventListenerInboundTransaction::waitingStep() {
    BTreeManager<cmStep, string> &path = cm::thecm->global_steppath;
    cmStep *found = nullptr;
    ZV_LOCK_READ(path.lock, "global_steppath");
    BT_Path::Level level;
    // Only the first match in path order is returned, even if more steps target the block. The
    // reference is taken before the path lock is released, so the step stays alive if it then
    // leaves the path.
    for (cmStep *s = path.first(level); s != nullptr; s = path.next(level)) {
        if (s->mode() == Step::HALVEX && s->targetBlock() == _block_name) {
            found = s;
            found->get_ref(EVENT_REF);
            break;
        }
    }
    ZV_LOCK_RELEASE(path.lock, "global_steppath");
    return found;
}

void HxBlockEventListenerInboundTransaction::act() {
    dprintfx(DBG_TRANSACTION, "@@@ HxBlockEventListenerInboundTransaction: %s, event: %d\n",
             _block_name.c_str(), static_cast<int>(_event));
    errorCode = send_ack() > 0 ? 1 : 0;
    if (!errorCode)
        dprintfx(DBG_ALWAYS,
                 "HxBlockEventListenerInboundTransaction: Cannot send ack. errno = %d\n", errno);
    cm *process = cm::thecm;
    // Event 1 (deallocated) or an unlisted 7 gives false here: neither block nor step is changed,
    // and only the wake-up at the end follows.
    const bool boot_result =
        _event == HXV_EVENT_BLOCK_ALLOCATED || _event == HXV_EVENT_BLOCK_ALLOCATE_FAILED;
    // Blocks and their steps' boots exist only with the block manager.
    if (boot_result && process->hx_block_manager == nullptr) {
        dprintfx(DBG_ALWAYS,
                 "HxBlockEventListenerInboundTransaction: there is no Halvex block manager; "
                 "event %d for block %s is only acknowledged.\n",
                 static_cast<int>(_event), _block_name.c_str());
    } else if (boot_result) {
        markBlock();
        if (cmStep *step = waitingStep()) {
            if (_event == HXV_EVENT_BLOCK_ALLOCATED) {
                dprintfx(DBG_DETAIL, "Sending BlockInitializedCmd for step %s\n", step->id());
                process->pendingStatusUpdate(step, HxBlockInitializedCmd);
            } else {
                dprintfx(DBG_DETAIL, "Sending HxBlockInitFailedCmd for step %s\n", step->id());
                // The negotiation thread reads both while it places the step.
                ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
                // Both values are settled before the update is posted, so the thread that takes it
                // up reads the new ones. The reference from waitingStep is not released here; it
                // stays held for the pending update.
                step->incrementBootAttempt();
                step->_block_initializing = false;
                ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
                process->pendingStatusUpdate(step, HxBlockInitFailedCmd);
            }
        }
    }
    // Done for every event, even when the answer failed or no step was waiting. The flag is set
    // before the wake-up so that the woken thread finds it.
    process->inbound_updated_queue = 1;
    process->tapNegotiatorThread();
}

void HxBlockEventListenerInboundTransaction::do_work(cmStep *step, AllCommands code) {
    Scheduler *scheduler = cm::thecm->the_scheduler;
    // Without a scheduler, or with one other than HARD_ALGO, the update has no effect on the step;
    // its reference remains the caller's to release.
    if (scheduler == nullptr || scheduler->internal_scheduler != HARD_ALGO) return;
    JobStartPreemptCollection::theInstance()->blockEventListenerHandler(step, code);
}

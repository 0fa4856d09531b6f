// The Halvex control system's news about blocks, as a manager machine sends
// it: a request to free the block a step was using (HxBlockFreeCmd, 265),
// and a block's boot result (HxEventListenerCmd, 243: allocated,
// deallocated or failed to allocate). Both are answered 1 once read. The
// boot result is handed to the negotiation thread as a pending update of
// the step waiting for the block (HxBlockInitializedCmd 244,
// HxBlockInitFailedCmd 245), applied by do_work. Wire forms:
// docs/wire-protocol.md.
#pragma once

#include "cm/daemon/CollectorCmdRoles.h"
#include "lib/fwork/AllCommands.h"
#include "lib/thread/Thread.h"
#include "lib/util/String.h"

class cmStep;

// Gives up the process-wide thread control: it holds only
// "hx_block_manager.lock", and only while Halvex support is enabled and
// active and the central manager has its block manager.
class HxBlockFreeInboundTransaction : public ManagerMachineInboundTransaction {
public:
    HxBlockFreeInboundTransaction(ZvStream &s, Machine *m)
        : ManagerMachineInboundTransaction(s, m) {}
    void set_thread_control() override { Thread::loseControl(); }

protected:
    int readRequest() override;
    // A failed answer leaves the block alone.
    void act() override;

private:
    string step_id;
    string block_name;
};

enum HXVEvent_t : int {
    HXV_EVENT_BLOCK_ALLOCATED = 0,
    HXV_EVENT_BLOCK_DEALLOCATED = 1,
    HXV_EVENT_BLOCK_ALLOCATE_FAILED = 2,
};

class HxBlockEventListenerInboundTransaction : public ManagerMachineInboundTransaction {
public:
    HxBlockEventListenerInboundTransaction(ZvStream &s, Machine *m)
        : ManagerMachineInboundTransaction(s, m) {}

    // The pending update of a block event for the step (244 or 245), on the
    // negotiation thread: with the backfill scheduler, the step's start is
    // tried again or, from the third failed boot on, its block destroyed and
    // the step given back. Expects the queues lock and the start and
    // preempt collection's lock held for write, as the pending work takes
    // them; the caller releases the step's reference.
    static void do_work(cmStep *step, AllCommands code);

protected:
    int readRequest() override;
    // Answers, then applies the event even when the answer failed: takes
    // "hx_block_manager.lock" for write and lets it go before it takes
    // global_steppath for read, inside which a failed boot takes the
    // waiting step's lock for write.
    void act() override;

private:
    // The block's new status, under "hx_block_manager.lock".
    void markBlock();
    // The HALVEX step that targets the block, first by identifier, with a
    // reference; null when none.
    cmStep *waitingStep();

    string _block_name;
    HXVEvent_t _event = HXV_EVENT_BLOCK_ALLOCATED;
};

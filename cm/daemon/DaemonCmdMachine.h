// The orders that pass an administrator's flush (47) and resume (46) on to
// the execution daemon of each machine concerned: an empty body, no reply.
#pragma once

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/TransAction.h"

// The end of record's result is the order's: one that did not go out is
// resent as the queue's default allows, never counted as delivered.
class MachineControlOrder : public OutboundTransAction {
public:
    explicit MachineControlOrder(int code) : OutboundTransAction(code, SockStream) {}

    void set_thread_control() override { Thread::loseControl(); }
    void do_command() override;
};

class FlushCommand : public MachineControlOrder {
public:
    FlushCommand() : MachineControlOrder(FlushCmd) {}
};

class ResumeCommand : public MachineControlOrder {
public:
    ResumeCommand() : MachineControlOrder(ResumeCmd) {}
};

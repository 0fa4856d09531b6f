// The clear drained request (250): an administrator returns to service the
// Halvex midplanes and node boards the scheduler held in error. The request
// carries only the requester's MUNGE credential as one XDR string (empty
// over the Unix socket); the answer is 1 when the hardware was returned, 0
// otherwise (docs/wire-protocol.md, code 250).
//
// Locks: no queues lock; "hx_machine.lock" (write), inside it the Halvex
// manager's "hx_manager.lock".
#pragma once

#include "cm/request/UserCmd.h"
#include "lib/util/String.h"

class HxClearDrainedCommand : public UserCommand {
public:
    HxClearDrainedCommand(ZvStream &s, Machine *m) : UserCommand(s, m) {}
    ~HxClearDrainedCommand() override;

protected:
    int readRequest() override;
    void act() override;

private:
    string credential;
    // The requester's administrator test.
    int authorized = 0;
};

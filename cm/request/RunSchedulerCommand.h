// The run scheduler request (134): an administrator asks for one
// negotiation pass now, on a cluster whose negotiation thread runs only on
// demand (a maximum cycle delay of 0). docs/wire-protocol.md, code 134.
#pragma once

#include <memory>

#include "cm/request/UserCmd.h"
#include "lib/config/CmdParms.h"

class RunSchedulerInboundTransaction : public UserCommand {
public:
    // The reply when the negotiation thread runs on its own interval.
    static constexpr int RUN_SCHEDULER_INTERVAL_SET = -4;
    // The reply to a requester who is no administrator.
    static constexpr int RUN_SCHEDULER_NOT_ADMINISTRATOR = -7;

    RunSchedulerInboundTransaction(ZvStream &s, Machine *m) : UserCommand(s, m) {}

protected:
    int readRequest() override;
    // Takes no queues or step lock: only the negotiation event's own.
    void act() override;
    void dropRequest() override { record.reset(); }

private:
    std::unique_ptr<CmdParms> record;
};

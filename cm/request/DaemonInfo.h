// The daemon-information request (82): with the performance bit, an
// administrator has the central manager write its preemption machinery's
// state to its own log. Nothing is answered (docs/wire-protocol.md, code
// 82). Runs under the process-wide thread control.
#pragma once

#include <memory>

#include "cm/request/UserCmd.h"
#include "lib/config/CmdParms.h"

class DaemonInfoInboundTransaction : public UserCommand {
public:
    DaemonInfoInboundTransaction(ZvStream &s, Machine *m);
    ~DaemonInfoInboundTransaction() override;

protected:
    int readRequest() override;
    void act() override;
    void dropRequest() override { qu_parms.reset(); }

private:
    // Only a query record is taken: any other type fails to decode.
    std::unique_ptr<QueryParms> qu_parms;
};

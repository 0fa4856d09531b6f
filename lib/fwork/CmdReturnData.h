// Bodies: platform/zvapi/fwork/CmdReturnData.cpp.
// CmdReturnDataOutboundTransaction (266): the outcome of a request another
// cluster's central manager forwarded, sent back to that central manager
// for its requester (docs/wire-protocol.md, "Cluster peers").
#pragma once

#include "lib/fwork/TransAction.h"
#include "lib/util/String.h"

class CmdReturnDataOutboundTransaction : public OutboundTransAction {
public:
    CmdReturnDataOutboundTransaction(int return_kind, int data_kind, int code, int rc,
                                     const string &text);

    void set_thread_control() override { Thread::loseControl(); }
    // The five fields, then the end of record; no answer is read.
    void do_command() override;

    // Constant after construction.
    const int return_kind;
    const int data_kind;
    const int request_code;
    const int rc;
    const string text;
};

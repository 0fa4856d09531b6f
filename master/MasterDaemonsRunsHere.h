// The master's one-way report to the central manager (169) that neither an
// execution daemon nor a job-queue daemon runs on this machine: two XDR
// ints, startd_runs then schedd_runs, and the end of the record; nothing is
// read back (docs/wire-protocol.md).
#pragma once

#include "lib/fwork/TransAction.h"

class SendCMDaemonsRunsHereOutboundTransaction : public OutboundTransAction {
public:
    SendCMDaemonsRunsHereOutboundTransaction(int startd, int schedd);
    void do_command() override;

    int startd_runs;
    int schedd_runs;
};

// The master's report of the daemons configured to run on its machine
// (169): two XDR ints, the execution daemon's and the job-queue daemon's
// runs-here values; no answer. Holds the process-wide thread control.
#pragma once

#include "lib/fwork/TransAction.h"

class SendCMDaemonsRunsHereInboundTransaction : public InboundTransAction {
public:
    SendCMDaemonsRunsHereInboundTransaction(ZvStream &s, Machine *m) : InboundTransAction(s, m) {}
    // Takes only the peer machine's lock, for write.
    void do_command() override;
};

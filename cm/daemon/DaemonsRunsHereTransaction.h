// The master's report of the daemons configured to run on its machine
// (169): two XDR ints, the execution daemon's and the job-queue daemon's
// runs-here values; no answer. Holds the process-wide thread control.
#pragma once

#include "lib/fwork/TransAction.h"

class SendCMDaemonsRunsHereInboundTransaction : public InboundTransAction {
public:
    SendCMDaemonsRunsHereInboundTransaction(ZvStream &s, Machine *m) : InboundTransAction(s, m) {}

protected:
    int readRequest() override;
    // Takes only the peer machine's lock, for write.
    void act() override;

private:
    int startd_runs_here = -1;
    int schedd_runs_here = -1;
    bool got_startd = false;
    bool got_schedd = false;
};

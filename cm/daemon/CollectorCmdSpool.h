// The spool move (156): a job-queue daemon that took over the spool of a
// fenced one tells which job is now its own. The wire form and its
// acknowledgements are in docs/wire-protocol.md.
#pragma once

#include "cm/daemon/InboundScheddTransAction.h"

class MoveSpoolJobsInboundTransaction : public InboundScheddTransAction {
public:
    MoveSpoolJobsInboundTransaction(ZvStream &s, Machine *m) : InboundScheddTransAction(s, m) {}

protected:
    int readRequest() override;
    // Takes Queues, then the job's lock (write), then each step's lock
    // (write) in turn.
    void act() override;

private:
    string job_id, orig_schedd_host, schedd_host;
};

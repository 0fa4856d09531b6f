// Base of the status transactions received on the collector side.
#pragma once

#include "lib/fwork/TransAction.h"

class Machine;
class ZvStream;

class InboundColTransAction : public InboundTransAction {
public:
    InboundColTransAction(ZvStream &s, Machine *m) : InboundTransAction(s, m) {}

    // Any word from a machine marks it heard from, under its lock (write);
    // a remote reset (180) instead starts the link to the scale-across main
    // cluster when that cluster is not known up and the sender is one of its
    // job-queue daemons (cluster_cm_lock, read, around the test).
    void log_trans_start() override;
};

// Whether the machine is named among the job-queue daemons (INBOUND_HOSTS)
// of the scale-across main cluster in force. Takes the cluster lock (read)
// for the look-up.
bool scheddOfMainCluster(const Machine *m);

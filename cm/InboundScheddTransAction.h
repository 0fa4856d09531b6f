// Base of the job-state transactions from the job-queue daemons.
#pragma once

#include "lib/fwork/TransAction.h"
#include "lib/util/SimpleVector.h"

class Machine;
class ZvStream;
class cmJob;

class InboundScheddTransAction : public InboundTransAction {
public:
    InboundScheddTransAction(ZvStream &s, Machine *m) : InboundTransAction(s, m) {}

    // Any word from an unfenced job-queue daemon of this cluster marks it up
    // (cmMachine::schedd_up); the remote job-state codes 174 to 179 come
    // from another cluster's daemon and do not. Takes the peer machine's
    // lock, and Queues before it when the daemon is reset.
    void log_trans_start() override;

    SimpleVector<cmJob *> cm_job_list;
};

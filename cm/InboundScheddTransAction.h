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

    SimpleVector<cmJob *> cm_job_list;
};

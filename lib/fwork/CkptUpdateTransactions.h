// Bodies: platform/zvapi/fwork/CkptUpdateTransactions.cpp.
// The library's receivers of a step's checkpoint (93) and migration (239)
// progress: each reads one record from its stream; the daemon's subclass
// decides what the record does.
#pragma once

#include "lib/fwork/TransAction.h"

class CkptUpdateData;
class MigrateUpdateData;

class CkptUpdateInboundTransaction : public InboundTransAction {
public:
    CkptUpdateInboundTransaction(ZvStream &s, Machine *m) : InboundTransAction(s, m) {}

    // Reads the record into data; 0 when it was read, non-zero (and a line)
    // when it was not.
    int receiveData(CkptUpdateData &data);
};

class MigrateUpdateInboundTransaction : public InboundTransAction {
public:
    MigrateUpdateInboundTransaction(ZvStream &s, Machine *m) : InboundTransAction(s, m) {}

    int receiveData(MigrateUpdateData &data);
};

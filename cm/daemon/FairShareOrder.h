// FairShareOrderOutboundTransaction (155): tells a job-queue daemon to reset
// its fair-share data, or, to one daemon, to take the restored table it
// carries. The daemon's answer 0 takes the order; the restored table is then
// merged into the central manager's. The wire form is in
// docs/wire-protocol.md.
#pragma once

#include "lib/FairShare/FairShare.h"
#include "lib/fwork/TransAction.h"
#include "lib/util/String.h"

class FairShareOrderOutboundTransaction : public OutboundTransAction {
public:
    // order: FairShare::FAIR_SHARE_RESET, or FAIR_SHARE_SAVE with the
    // restored table, which the order owns. The route is ZV_XactCM to
    // ZV_XactSchedd.
    FairShareOrderOutboundTransaction(int order, FairShareHashtable *table);
    ~FairShareOrderOutboundTransaction() override;

    // A table that could not be written fails the attempt, resent within
    // the send queue's limit. Takes the central table's locks on a merge.
    void do_command() override;
    void enqueued(MachineQueue *q) override;

    int fairShareOrder() const { return fair_share_order; }
    // The daemon's machine, once queued.
    const string &destinationHost() const { return target; }
    // The records of the restored table; -1 for a reset.
    int restoredRecords() { return restore_table != nullptr ? restore_table->recordCount() : -1; }

private:
    int fair_share_order;
    FairShareHashtable *restore_table;  // owned; null for a reset
    string target;                      // the daemon's machine
};

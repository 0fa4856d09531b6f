// SendFairShareDataInboundTransaction (153): a job-queue daemon's fair-share
// table. Answered with the fair-share interval (0 while fair share is off,
// -1 when the table could not be read whole); merged into the central
// manager's table only while fair share is on and only when read whole.
// Only a machine whose stanza says SCHEDD_RUNS_HERE may send it. The wire
// form is in docs/wire-protocol.md.
#pragma once

#include "cm/daemon/CollectorCmdRoles.h"
#include "lib/FairShare/FairShare.h"
#include "lib/util/String.h"

class SendFairShareDataInboundTransaction : public ScheddMachineInboundTransaction {
public:
    SendFairShareDataInboundTransaction(ZvStream &s, Machine *m)
        : ScheddMachineInboundTransaction(s, m) {}
    ~SendFairShareDataInboundTransaction() override;

    const FairShareHashtable *received() const { return dataFromSchedd; }

protected:
    // A table that cannot be read is kept as a failure for act to answer.
    int readRequest() override;
    // Takes the central table's locks for the merge.
    void act() override;

private:
    string schedd_machine_name;
    FairShareHashtable *dataFromSchedd = nullptr;  // owned
    bool received_whole = false;
};

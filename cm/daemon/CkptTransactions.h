// Checkpoint and migration transactions: a step's checkpoint progress (93)
// and migration progress (239) from the job's job-queue daemon, and the
// migration order of a user (238). An update changes the step, and marks its
// sender's daemon up, only when it comes from the machine of the job's
// job-queue daemon; an order only when its verified requester owns the step
// or administers the cluster. The wire forms are in docs/wire-protocol.md.
#pragma once

#include <vector>

#include "lib/fwork/CkptUpdateTransactions.h"
#include "lib/job/CkptUpdateData.h"
#include "lib/util/String.h"

class MigrateParms;
class cmMachine;
class cmStep;

// Runs inside processData, under the queues lock and the step's lock:
// during a checkpoint the step is off the wall-clock queues; its end moves
// the end times by the checkpoint's length and files the step again.
class CmCkptUpdateData : public CkptUpdateData {
public:
    int processCkptStart(Step *step) override;
    int processCkptEnd(Step *step) override;
};

// The end of a migration: the end times move by its length, the step leaves
// the migrating queue, the hosts that moved replace their old machines (on
// success) and the migration's resources are freed. Runs inside
// processData, under the queues lock and the step's lock.
class CmMigrateUpdateData : public MigrateUpdateData {
public:
    CmMigrateUpdateData() { update_origin = UPDATE_FROM_SCHEDD; }
    ~CmMigrateUpdateData() override;
    int processMigrateEnd(Step *step) override;

    // Before processData, without the step's lock (it is taken for read
    // here): the machines of the step's migrate-from and migrate-to hosts,
    // found and referenced, since no machine may be looked up under a
    // step's lock. Expects the queues lock held.
    void findHostMachines(cmStep *step);

private:
    // Index-aligned with the host lists; null for a name no machine holds.
    std::vector<cmMachine *> from_machines;
    std::vector<cmMachine *> to_machines;
};

class CmCkptUpdateInboundTransaction : public CkptUpdateInboundTransaction {
public:
    CmCkptUpdateInboundTransaction(ZvStream &s, Machine *m) : CkptUpdateInboundTransaction(s, m) {}
    ~CmCkptUpdateInboundTransaction() override;
    void log_trans_start() override;

protected:
    int readRequest() override;
    // Takes the queues lock, then the step's lock (write).
    void act() override;

private:
    CmCkptUpdateData *data = nullptr;  // referenced
};

class CmMigrateUpdateInboundTransaction : public MigrateUpdateInboundTransaction {
public:
    CmMigrateUpdateInboundTransaction(ZvStream &s, Machine *m)
        : MigrateUpdateInboundTransaction(s, m) {}
    ~CmMigrateUpdateInboundTransaction() override;
    void log_trans_start() override;

protected:
    // A record that cannot be read is still answered.
    int readRequest() override;
    // Takes the queues lock, then the step's lock (write); answers 1.
    void act() override;

private:
    CmMigrateUpdateData *data = nullptr;  // referenced
    bool received = false;
};

// Body: cm/daemon/CkptMigrateOrder.cpp. A running step with no migration
// under way takes the order's hosts and reservation and is filed as
// migrating for the next pass; any other order changes nothing. A step that
// is not running is refused back to its job's job-queue daemon as a failed
// migration end (239); an unknown step, a second order for a migration under
// way and a requester without the right are refused with a line only.
class CmMigrateOrderInboundTransaction : public MigrateOrderInboundTransaction {
public:
    CmMigrateOrderInboundTransaction(ZvStream &s, Machine *m)
        : MigrateOrderInboundTransaction(s, m) {}
    ~CmMigrateOrderInboundTransaction() override;

protected:
    int readRequest() override;
    // Takes the queues lock, then the step's lock (write); the refusal goes
    // to the job's daemon, and the negotiation thread is tapped, with neither
    // held.
    void act() override;
    void dropRequest() override;

private:
    MigrateParms *parms = nullptr;  // referenced
};

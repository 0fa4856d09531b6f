// A region manager's heartbeat report of its execution daemons
// (SendHeartbeatStatusCmd, 206): one byte buffer, answered with int 1 at
// once and applied later from the region manager's local queue
// (cm::queueLocal). The buffer holds a count, then per machine its name and
// the routed machine object carrying its heartbeat status. A machine whose
// execution daemon went down tells the job-queue daemon of each step
// running there (MachineDownCommand). Wire form: docs/wire-protocol.md.
#pragma once

#include "cm/daemon/InboundColTransAction.h"
#include "lib/fwork/NetStream.h"
#include "lib/fwork/TransAction.h"

class cmMachine;

class HeartbeatStatusInboundTransaction : public InboundColTransAction {
public:
    HeartbeatStatusInboundTransaction(ZvStream &s, Machine *m) : InboundColTransAction(s, m) {}
    ~HeartbeatStatusInboundTransaction() override;

    // Only a machine REGION_MANAGER_LIST names may report.
    int commandFilter() override;
    // Waits on the network only; takes no lock.
    void set_thread_control() override;

protected:
    int readRequest() override;
    void act() override;

private:
    datum *buffer = nullptr;  // owned until queued
};

class HeartbeatStatusLocalTransaction : public OutboundTransAction {
public:
    // Takes over data (a heap holder whose bytes are malloc'd); origin is
    // the region manager's machine, not counted.
    HeartbeatStatusLocalTransaction(Machine *origin, datum *data);
    ~HeartbeatStatusLocalTransaction() override;

    void set_thread_control() override;
    // Applies the entries in order and ends at the first that cannot be
    // read or names no machine of the configuration; those before it stay
    // applied. Takes one machine's lock at a time, and for a machine newly
    // down the queues lock before it.
    void do_command() override;

private:
    // False when the report must end here.
    bool applyEntry(NetStream &s, int index, int count);
    // Queues one machine-down order per step running on m whose job-queue
    // daemon is up.
    static void reportDown(cmMachine *m);

    Machine *originMachine;
    datum *data;  // owned
};

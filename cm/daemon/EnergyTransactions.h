// The energy-data sender's two reports, received on the collector side:
// the cluster's energy-aware switch with its coefficients (246), and the
// power state each host has after a change (259). Neither is answered, and
// both give up the process-wide thread control.
#pragma once

#include "cm/daemon/InboundColTransAction.h"
#include "lib/thread/Thread.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

class ZvCluster;

class SendEnergyAwareInfoInboundTransaction : public InboundColTransAction {
public:
    SendEnergyAwareInfoInboundTransaction(ZvStream &s, Machine *m) : InboundColTransAction(s, m) {}
    ~SendEnergyAwareInfoInboundTransaction() override;
    void set_thread_control() override { Thread::loseControl(); }
    // Only a manager machine switches the cluster's energy settings.
    int commandFilter() override;

protected:
    // The cluster object, into a cluster record of its own.
    int readRequest() override;
    // Expects no cluster lock held; takes energy_aware_lock, then the
    // machines' locks one at a time after releasing it.
    void act() override;

private:
    ZvCluster *received = nullptr;  // referenced
};

class ChgPowerStateCmdInboundTransaction : public InboundColTransAction {
public:
    ChgPowerStateCmdInboundTransaction(ZvStream &s, Machine *m) : InboundColTransAction(s, m) {}
    void set_thread_control() override { Thread::loseControl(); }
    // Only a manager machine reports the hosts' power states.
    int commandFilter() override;

protected:
    int readRequest() override;
    // Takes no lock itself; the machines are locked one at a time.
    void act() override;

private:
    Vector<string> names;
    Vector<int> states;
};

// The energy-data sender's two reports, received on the collector side:
// the cluster's energy-aware switch with its coefficients (246), and the
// power state each host has after a change (259). Neither is answered, and
// both give up the process-wide thread control.
#pragma once

#include "cm/daemon/InboundColTransAction.h"
#include "lib/thread/Thread.h"

class SendEnergyAwareInfoInboundTransaction : public InboundColTransAction {
public:
    SendEnergyAwareInfoInboundTransaction(ZvStream &s, Machine *m) : InboundColTransAction(s, m) {}
    void set_thread_control() override { Thread::loseControl(); }
    // Expects no cluster lock held; takes energy_aware_lock, then the
    // machines' locks one at a time after releasing it.
    void do_command() override;
};

class ChgPowerStateCmdInboundTransaction : public InboundColTransAction {
public:
    ChgPowerStateCmdInboundTransaction(ZvStream &s, Machine *m) : InboundColTransAction(s, m) {}
    void set_thread_control() override { Thread::loseControl(); }
    // Takes no lock itself; the machines are locked one at a time.
    void do_command() override;
};

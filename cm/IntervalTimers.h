// The central manager's interval timers, owned by the process object and
// inactive until the parameter step arms them. The periodic work of all but
// ShowThreadCount comes with the machine monitoring, priority, Halvex and
// cluster-link code.
#pragma once

#include "lib/thread/IntervalTimer.h"

// Logs (DBG_STATISTICS) the running threads and the connection and
// transaction counts summed over every machine. Takes and releases
// Machine::MachineSync (read) and each machine's counter lock.
class ShowThreadCount : public IntervalTimer {
public:
    ~ShowThreadCount() override {
        update_interval(0);
        wait_till_inactive();
    }
    void IntervalAction() override;
};

// Runs the machine monitor of cm::thecm once per machine update interval.
class MonitorMachines : public IntervalTimer {
public:
    ~MonitorMachines() override {
        update_interval(0);
        wait_till_inactive();
    }
    // The monitor takes its own locks.
    int lock_needed() override { return 0; }
    // In cm/cmMonitor.cpp.
    void IntervalAction() override;
};

// Recomputes the SYSPRIO of waiting steps.
class Rebalance : public IntervalTimer {
public:
    ~Rebalance() override {
        update_interval(0);
        wait_till_inactive();
    }
    void IntervalAction() override {}
};

class CleanHxBlocks : public IntervalTimer {
public:
    ~CleanHxBlocks() override {
        update_interval(0);
        wait_till_inactive();
    }
    void IntervalAction() override {}
};

// Polls the local clusters; armed on the scale-across main cluster only.
class MonitorLocalCMs : public IntervalTimer {
public:
    ~MonitorLocalCMs() override {
        update_interval(0);
        wait_till_inactive();
    }
    // cm::pollingLocalCM (cm/cmClusterLinks.cpp).
    void IntervalAction() override;
};

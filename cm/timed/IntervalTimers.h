// The central manager's interval timers, owned by the process object and
// inactive until the parameter step (or the thread start-up) arms them. None
// holds the timer's lock or the queues lock during its action: each action
// takes what it needs itself.
#pragma once

#include "cm/queue/ScanSteps.h"
#include "lib/thread/IntervalTimer.h"

// Logs (DBG_STATISTICS) the connection and transaction counts summed over
// every machine. Takes and releases Machine::MachineSync (read).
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
    // In cm/core/cmMonitor.cpp.
    void IntervalAction() override;
};

// Recomputes the SYSPRIO of the steps that can still be scheduled and
// re-files each whose priority changed, so that the step queues keep their
// priority order (cm/timed/Rebalance.cpp). A pass scans under the queues lock,
// releases it, and takes it again only to re-file.
class Rebalance : public ScanSteps, public IntervalTimer {
public:
    ~Rebalance() override {
        update_interval(0);
        wait_till_inactive();
    }
    // Takes the queues lock (inside the scan, then for the re-filing);
    // expects it not held.
    void IntervalAction() override;
    // Non-zero when the step is to be re-filed: a state that can still be
    // scheduled and, while the scan runs, a SYSPRIO that changed. Takes the
    // step's lock (read); expects the queues lock held.
    int check_step(cmStep *step) override;
    // Re-files one step under its lock (write) when its SYSPRIO still
    // differs; expects the queues lock held (not checked: this header comes
    // before the process object's).
    void process_step(cmStep *step) override NO_THREAD_SAFETY_ANALYSIS;

private:
    // 1 while the scan runs; used by the pass's thread only.
    int check_needed = 0;
};

// Cleans the free Halvex blocks that the scheduler does not keep, when the
// cluster's Halvex machine is enabled and active and a block manager exists.
class CleanHxBlocks : public IntervalTimer {
public:
    ~CleanHxBlocks() override {
        update_interval(0);
        wait_till_inactive();
    }
    void IntervalAction() override;
};

// Polls the local clusters; armed on the scale-across main cluster only.
class MonitorLocalCMs : public IntervalTimer {
public:
    ~MonitorLocalCMs() override {
        update_interval(0);
        wait_till_inactive();
    }
    // cm::pollingLocalCM (cm/core/cmClusterLinks.cpp).
    void IntervalAction() override;
};

// The backfill scheduler kind.
#pragma once

#include <atomic>

#include "cm/Scheduler.h"

class cmMachine;

class Hard : public Scheduler {
public:
    // The backfill cycle's passes come with the cycle itself; until then a
    // pass dispatches nothing (said once in the log) and only closes with
    // the post-processing. Runs in the negotiation thread with no lock held.
    void do_dispatching() override;
    // The cycle's end: applies the processor usages of the steps started in
    // it (cm::assign_cpu_usages) after its own locks are released.
    void do_dispatching_post_process();
    // Places the machine in the machine group its attributes call for; the
    // grouping is not built yet, so every machine stays where it is.
    void groupMachine(cmMachine *) {}

private:
    std::atomic<bool> told_not_built{false};
};

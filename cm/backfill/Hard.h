// The backfill scheduler kind.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <utility>
#include <vector>

#include "cm/sched/Scheduler.h"
#include "lib/util/String.h"

class cmMachine;

class Hard : public Scheduler {
public:
    // Finalises the default RAS module first.
    ~Hard() override;
    // The backfill cycle's passes come with the cycle itself; until then a
    // pass dispatches nothing (said once in the log) and only closes with
    // the post-processing. Runs in the negotiation thread with no lock held.
    void do_dispatching() override;
    // The cycle's end: applies the processor usages of the steps started in
    // it (cm::assign_cpu_usages) after its own locks are released.
    void do_dispatching_post_process();
    // Keeps the machine in the machine group its attributes match: it stays,
    // moves to a matching group, or founds one (reusing the group it left
    // when that is now empty). Takes the machine's lock, then
    // cm::globalMachineGroupPath_lock, then one group's lock; the caller
    // holds none of them.
    void groupMachine(cmMachine *machine);

    // Floating-resource requests: resource name and amount.
    typedef std::vector<std::pair<string, uint64_t> > FRList;
    // Whether some amount of list cannot be had in [start, end] beside the
    // reservations and steps that hold floating resources then. The
    // planning timeline it asks is not built yet: it answers
    // overlapFRAnswer (true, the step waits, unless set otherwise), says so
    // once in the log, and keeps the list it was last given.
    static bool checkOverlapFR(time_t start, time_t end, const char *reservation_id,
                               const FRList &list);
    static std::atomic<bool> overlapFRAnswer;
    static FRList lastOverlapFRList();

private:
    std::atomic<bool> told_not_built{false};
};

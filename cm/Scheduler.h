// The abstract scheduler and its hold-and-defer and external kinds; the
// backfill kind is in cm/Hard.h. The process object owns the one scheduler,
// made by the parameter step by the configured kind.
#pragma once

#include <vector>

class cmJob;
class cmMachine;

enum algo_type {
    HOLD_AND_DEFER_ALGO = 0,
    HARD_ALGO = 1,
    API_ALGO = 2,
    UNUSED_ALGO = 3,
};

class Scheduler {
public:
    Scheduler() {}
    virtual ~Scheduler() {}
    Scheduler(const Scheduler &) = delete;
    Scheduler &operator=(const Scheduler &) = delete;

    // Called once after creation, except for the external kind.
    virtual void scheduler_init() {}
    // One dispatch pass; the negotiation loop holds no lock of its own.
    virtual void do_dispatching() {}
    // A machine got its number; the kinds built so far keep no table of
    // their own.
    virtual void addMachine(int, cmMachine *) {}
    // A machine changed in a way placement must see (its startd, its
    // configuration, an adapter, a consumable). The kinds built so far keep
    // no machine tables of their own: the change is only logged.
    virtual void inform_changes(cmMachine *machine);
    // Merges cm's new_jobs_list into the queues and empties it; the merged
    // jobs go to jobs, or their list references are released with null.
    // Expects the queues lock held; takes new_jobs_list inside it.
    void processNewJobs(std::vector<cmJob *> *jobs);

    algo_type internal_scheduler = UNUSED_ALGO;
    int NumberOfBits = 0;
    int steps_considered = 0;
};

class HoldandDefer : public Scheduler {};

// The external kind waits for start requests; its pass does nothing.
class API_scheduler : public Scheduler {};

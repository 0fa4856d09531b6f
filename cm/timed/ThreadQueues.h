// The central manager's ten time-delay queues, owned by the process object
// and empty at construction. Each holds its objects in the order of its
// comparator until their time stamp (int seconds since the epoch) and then
// hands them, one at a time on the queue's own thread, to its process,
// which takes the object off the queue itself.
//
// Locks: process takes the queues lock (cm::Queues, write) and then the
// object's own lock; the queue's own lock is never held while it runs, so
// enqueue, dequeue and scan may be called with the queues lock held.
#pragma once

#include "cm/timed/ReservationQueues.h"
#include "lib/sdo/Context.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/thread/TimeDelayQueue.h"

// Releases steps in STATE_DEFERRED at their hold-until time.
class DeferredQueue : public TimeDelayQueue {
public:
    explicit DeferredQueue(BT_compare cmp) : TimeDelayQueue(cmp) {}
    ~DeferredQueue() override;
    void set_timestamp(Context *) override {}
    int get_timestamp(Context *obj) override;
    int process(Context *obj) override;
};

// Parallel steps holding fewer machines than their minimum; the stamp is
// the parallel hold interval from queueing. At that time the step gives
// its machines and what they were charged back, and is queued again by its
// state with a hold-until time of now plus cm::CMParallelDefer.
class AssignedQueue : public TimeDelayQueue {
public:
    explicit AssignedQueue(BT_compare cmp) : TimeDelayQueue(cmp) {}
    ~AssignedQueue() override;
    void set_timestamp(Context *obj) override;
    int get_timestamp(Context *obj) override;
    int process(Context *obj) override;
};

// Rejected step and machine pairs (RejectedStepMach), for the reject defer
// interval from queueing.
class RejectQueue : public TimeDelayQueue {
public:
    explicit RejectQueue(BT_compare cmp) : TimeDelayQueue(cmp) {}
    ~RejectQueue() override;
    void set_timestamp(Context *obj) override;
    int get_timestamp(Context *obj) override;
    int process(Context *obj) override;
};

// Completed jobs, for the remove-completed interval from queueing. Its pass
// is its own: it gives up the thread control, processes every due job under
// one hold of the queues lock and sleeps until the next job, at most a day.
class InactiveQueue : public TimeDelayQueue {
public:
    explicit InactiveQueue(BT_compare cmp) : TimeDelayQueue(cmp) {}
    ~InactiveQueue() override;
    void IntervalAction() override REQUIRES(lock);
    void set_timestamp(Context *obj) override;
    int get_timestamp(Context *obj) override;
    // Expects the queues lock held and the queue's own lock not held.
    // Unchecked: the pass takes the queues lock, which the virtual's
    // signature cannot name.
    int process(Context *obj) override NO_THREAD_SAFETY_ANALYSIS;

    static constexpr int MAX_SLEEP_SECONDS = 86400;
};

// Running or pending steps, by _power_save_fudge + expected_end_time. A due
// step leaves the queue, and the execution daemon of its first machine is
// told to enforce the hard limit (order type 2); the step's state waits for
// that daemon's report. Nothing is sent from the scale-across main cluster,
// nor in simulator mode (cm::zv_simulator).
class WallClockHardQueue : public TimeDelayQueue {
public:
    explicit WallClockHardQueue(BT_compare cmp) : TimeDelayQueue(cmp) {}
    ~WallClockHardQueue() override;
    void set_timestamp(Context *) override {}
    int get_timestamp(Context *obj) override;
    int process(Context *obj) override;
};

// Running or pending steps, by _power_save_fudge + soft_limit_end_time. A
// due step leaves the queue and is marked soft-expired; its first machine's
// execution daemon is told (order type 3), as for the hard limit.
class WallClockSoftQueue : public TimeDelayQueue {
public:
    explicit WallClockSoftQueue(BT_compare cmp) : TimeDelayQueue(cmp) {}
    ~WallClockSoftQueue() override;
    void set_timestamp(Context *) override {}
    int get_timestamp(Context *obj) override;
    int process(Context *obj) override;
};

// Time orderings of the queues: the object in the queue first; -1, 0 or 1.
// Keys are compared as signed 32-bit seconds; ties fall back on the
// identifiers, so distinct objects never compare equal.
int step_date_compare(void *in_tree, void *other);           // holdUntil
int step_assigned_date_compare(void *in_tree, void *other);  // assigned_stamp
int step_rejected_date_compare(void *in_tree, void *other);  // RejectedStepMach
int step_wallclock_hard_date_compare(void *in_tree, void *other);
int step_wallclock_soft_date_compare(void *in_tree, void *other);
int job_date_compare(void *in_tree, void *other);  // inactive_stamp

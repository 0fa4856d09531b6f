// Time-delay queues: objects held in time order until their time stamp, then
// handed one at a time to the subclass's process on the queue's own thread
// (the interval timer's). The B-tree, the constructor, enqueue, dequeue, scan
// and the queue pass are the library's; update_delay_time, lock_needed and
// the teardown are the system's own.
#pragma once

#include <atomic>
#include <unordered_set>

#include "lib/sdo/Context.h"
#include "lib/thread/IntervalTimer.h"
#include "lib/util/BTree.h"

class TimeDelayQueue : public IntervalTimer {
public:
    // Visit functions take the object and the two pointers handed to scan.
    typedef void (*Visitor)(Context *, void *, void *);

    // The queue is ordered by cmp (the object in the queue first, the other
    // object second); objects comparing equal cannot both be queued.
    explicit TimeDelayQueue(BT_compare cmp);

    // A subclass's destructor runs update_interval(0) and wait_till_inactive
    // first, as this one does. Queued objects are neither processed nor
    // released.
    ~TimeDelayQueue() override {
        update_interval(0);
        wait_till_inactive();
        path.destroy();
    }

    // Takes the queue's own lock.
    void update_delay_time(int d) {
        lock.p();
        delay = d;
        lock.v();
    }
    int lock_needed() override { return 1; }

    // The queue pass, run with the queue's own lock held: while the first
    // object's time stamp is not later than now, hands it to process without
    // the lock (process takes it off the queue with dequeue); then sets the
    // interval to the first object's time stamp, at most one day.
    // Runs with lock held (lock_needed).
    void IntervalAction() override REQUIRES(lock);

    // Sets the object's time stamp as it is queued (the delay added, for the
    // queues that use one).
    virtual void set_timestamp(Context *obj) = 0;
    // The object's time stamp, in seconds since the epoch.
    virtual int get_timestamp(Context *obj) = 0;
    // Handles one due object; returns 0.
    virtual int process(Context *obj) = 0;

    // Calls set_timestamp, queues the object in order and takes a reference
    // on it; the queue's thread runs no later than the object's time stamp.
    // 0, and nothing changed, when the object or one equal to it is queued.
    // The object keeps the place it was filed at, even when the fields
    // behind its order change while it waits: its time stamp is read only
    // when the queue looks at it.
    int enqueue(Context *obj);
    // Takes the object off the queue and releases the queue's reference;
    // non-zero when it was queued. The object is found by identity, so one
    // whose order fields changed since it was filed is still found.
    int dequeue(Context *obj);
    // Calls visit(object, a, b) for every queued object, in order, under the
    // queue's lock held for read.
    void scan(Visitor visit, void *a, void *b);

    static constexpr int MAX_INTERVAL_MS = 86400000;  // one day

protected:
    // The first queued object, or null.
    void *first_queued() REQUIRES(lock) { return path.locate_first(); }

    // The delay in seconds that set_timestamp adds; written under lock.
    std::atomic<int> delay;

private:
    // Arms the queue's thread for a new first object due at ts.
    void arm_for(int ts);

    // Where obj stands in the tree, found through the order and, when its
    // fields moved since it was filed, by a walk; false when absent.
    bool locate_filed(BT_Path::Level &l, Context *obj) REQUIRES(lock);

    // Guarded by lock.
    BTree tree;
    BT_Path path;
    // The queued objects by identity.
    std::unordered_set<Context *> filed GUARDED_BY(lock);
};

// The central manager's time-delay queues, owned by the process object and
// empty at construction. Each is ordered by the time ordering of its
// objects; what a due object's handler does comes with the steps and
// reservations that the queues hold. Until then an object that comes due is
// only taken off its queue.
#pragma once

#include "lib/sdo/Context.h"
#include "lib/thread/TimeDelayQueue.h"

class cmTimedQueue : public TimeDelayQueue {
public:
    explicit cmTimedQueue(BT_compare cmp) : TimeDelayQueue(cmp) {}
    ~cmTimedQueue() override {
        update_interval(0);
        wait_till_inactive();
    }
    void set_timestamp(Context *) override {}
    int get_timestamp(Context *) override { return 0; }
    int process(Context *obj) override {
        dequeue(obj);
        return 0;
    }
};

#define ZV_CM_TIMED_QUEUE(name)                              \
    class name : public cmTimedQueue {                       \
    public:                                                  \
        explicit name(BT_compare cmp) : cmTimedQueue(cmp) {} \
    }

ZV_CM_TIMED_QUEUE(InactiveQueue);
ZV_CM_TIMED_QUEUE(RejectQueue);
ZV_CM_TIMED_QUEUE(WallClockHardQueue);
ZV_CM_TIMED_QUEUE(WallClockSoftQueue);
ZV_CM_TIMED_QUEUE(ReservationSetupQueue);
ZV_CM_TIMED_QUEUE(ReservationStartQueue);
ZV_CM_TIMED_QUEUE(ReservationEndQueue);
ZV_CM_TIMED_QUEUE(ReservationRemoveQueue);
ZV_CM_TIMED_QUEUE(AssignedQueue);
ZV_CM_TIMED_QUEUE(DeferredQueue);

#undef ZV_CM_TIMED_QUEUE

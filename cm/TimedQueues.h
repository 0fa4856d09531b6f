// The central manager's time-delay queues, owned by the process object and
// empty at construction. Each is ordered by the time ordering of its
// objects; what a due object's handler does comes with the steps and
// reservations that the queues hold. Until then nothing comes due: an object
// stays queued until it is taken off, and a handler that runs refuses.
#pragma once

#include <climits>

#include "lib/fwork/Debug.h"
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
    int get_timestamp(Context *) override { return INT_MAX; }
    int process(Context *obj) override {
        dprintfx(DBG_ALWAYS, "%s: the handler of this queue is not built yet; %p stays queued.\n",
                 __PRETTY_FUNCTION__, static_cast<void *>(obj));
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

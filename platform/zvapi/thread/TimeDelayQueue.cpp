// Stand-in for the library's side of the time-delay queue.
//
// Choices of the stand-in:
// - The queue's thread starts with the first enqueue; after each pass it
//   sleeps until the first object's time stamp (at most one day, one day
//   when the queue is empty); enqueue re-arms it when the new object is
//   first.
// - The pass holds a reference on the object it hands to process, so that a
//   dequeue by another thread meanwhile cannot free it.
// - A process that leaves its object on the queue would make the pass hand
//   it over again at once, for ever: the pass logs it and stops, and the
//   queue tries it again a second later.
// - enqueue calls set_timestamp without the queue's lock (set_timestamp may
//   take other locks), after making sure that the object is not queued, so
//   that set_timestamp never changes a queued object's stamp.
// - A queued object's order fields may still change under the tree (a
//   deferred step's hold-until time): the object stays where it was filed,
//   and dequeue finds it by identity, through the order when that still
//   leads to it and by a walk of the tree when it does not.
#include "lib/thread/TimeDelayQueue.h"

#include "lib/fwork/Debug.h"
#include "lib/thread/Clock.h"

namespace {

constexpr int RETRY_MS = 1000;

// The milliseconds from now until ts, between 1 and one day; 0 when ts has
// come.
int ms_until(int ts) {
    long long ms = static_cast<long long>(ts) * 1000 - Clock::current()->nowMs();
    if (ms <= 0) return 0;
    return ms > TimeDelayQueue::MAX_INTERVAL_MS ? TimeDelayQueue::MAX_INTERVAL_MS
                                                : static_cast<int>(ms);
}

}  // namespace

TimeDelayQueue::TimeDelayQueue(BT_compare cmp) : delay(0), tree(64, cmp), path(&tree) {}

int TimeDelayQueue::enqueue(Context *obj) {
    if (obj == nullptr) return 0;
    lock.p();
    bool queued = filed.count(obj) != 0 || path.locate_value(obj, nullptr) != nullptr;
    lock.v();
    if (queued) return 0;
    set_timestamp(obj);
    lock.p();
    if (filed.count(obj) != 0 || path.locate_value(obj, nullptr) != nullptr) {
        lock.v();
        return 0;
    }
    path.insert_element(obj);
    filed.insert(obj);
    obj->get_ref(nullptr);
    bool first = path.locate_first() == obj;
    int ts = get_timestamp(obj);
    lock.v();
    if (first) arm_for(ts);
    return 1;
}

void TimeDelayQueue::arm_for(int ts) {
    int ms = ms_until(ts);
    if (ms > 0) {
        update_interval(ms);
        return;
    }
    update_interval(MAX_INTERVAL_MS);  // starts the thread when needed
    wakeup();
}

bool TimeDelayQueue::locate_filed(BT_Path::Level &l, Context *obj) {
    if (filed.count(obj) == 0) return false;
    if (path.locate_value(l, obj, nullptr) == obj) return true;
    for (void *o = path.locate_first(l); o != nullptr; o = path.locate_next(l))
        if (o == obj) return true;
    return false;
}

int TimeDelayQueue::dequeue(Context *obj) {
    if (obj == nullptr) return 0;
    lock.p();
    BT_Path::Level l;
    if (!locate_filed(l, obj)) {
        lock.v();
        return 0;
    }
    path.delete_element(l);
    filed.erase(obj);
    lock.v();
    obj->rel_ref(nullptr);
    return 1;
}

void TimeDelayQueue::scan(Visitor visit, void *a, void *b) {
    lock.pr();
    BT_Path::Level walk;
    for (void *o = path.locate_first(walk); o != nullptr; o = path.locate_next(walk))
        visit(static_cast<Context *>(o), a, b);
    lock.v();
}

void TimeDelayQueue::IntervalAction() {
    time_t now = Clock::current()->now();
    bool stuck = false;
    for (;;) {
        Context *first = static_cast<Context *>(path.locate_first());
        if (first == nullptr || get_timestamp(first) > now) break;
        first->get_ref(__PRETTY_FUNCTION__);
        lock.v();
        process(first);
        lock.p();
        stuck = path.locate_first() == first && get_timestamp(first) <= now;
        lock.v();
        first->rel_ref(__PRETTY_FUNCTION__);
        lock.p();
        if (stuck) {
            dprintfx(DBG_ALWAYS, "%s: process left %p on the queue; it is tried again later.\n",
                     __PRETTY_FUNCTION__, static_cast<void *>(first));
            break;
        }
    }
    Context *first = static_cast<Context *>(path.locate_first());
    int ms = MAX_INTERVAL_MS;
    if (first != nullptr) ms = ms_until(get_timestamp(first));
    if (ms > 0) {
        update_interval(ms);
    } else if (stuck) {
        update_interval(RETRY_MS);
    } else {
        // Came due while this pass ran: one more pass at once.
        update_interval(MAX_INTERVAL_MS);
        wakeup();
    }
}

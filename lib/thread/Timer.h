// One-shot timers: armed with a delay in milliseconds and a
// SynchronizationEvent, a timer posts the event (post_ready) once when the
// delay has run out. The timers of the process wait in one list ordered by
// expiry, which the library's timer manager (timer_manager) serves; every
// time of day comes from Clock::current().
#pragma once

#include <sys/time.h>

#include "lib/thread/Clock.h"
#include "lib/thread/Semaphore.h"
#include "lib/util/BTree.h"

// The timer manager. The defaults are the system's own; the library installs
// a manager of its own that overrides what it needs.
class TimerMgr {
public:
    constexpr TimerMgr() : did_init(0) {}
    virtual ~TimerMgr() {}

    virtual void init() {}
    virtual void lock() {}
    virtual void unlock() {}
    // Resets the selection window (select_timer points at window_time).
    virtual void ready();
    // Reads the time of day into Timer::tod.
    virtual void refetchTod();
    virtual void cancelPost() {}

    int did_init;
};

// Static forwarders to the process's one timer manager.
class TimerQueuedInterrupt {
public:
    static TimerMgr *timer_manager;

    static void init() { timer_manager->init(); }
    static void lock() { timer_manager->lock(); }
    static void unlock() { timer_manager->unlock(); }
    static void ready() { timer_manager->ready(); }
    static void refetchTod() { timer_manager->refetchTod(); }
    static void cancelPost() { timer_manager->cancelPost(); }
};

class Timer : public TimerQueuedInterrupt {
public:
    enum Status {
        NOTSET = -1,
        EXPIRED = 0,
        TIMER_ACTIVE = 1,
        CANCELED = 2,
        SUSPENDED = 3,
    };

    Timer() : tod_value{0, 0}, next(nullptr), sync(nullptr), flag(NOTSET) {}
    // A destroyed timer never posts.
    ~Timer() { cancel(); }
    Timer(const Timer &) = delete;
    Timer &operator=(const Timer &) = delete;

    // Arms the timer to post s after ms milliseconds, replacing an earlier
    // arming. Result: 1 armed; 0 not armed, for ms of 0 or less (nothing is
    // posted); -1 not armed, for a null s.
    int enable(int ms, SynchronizationEvent *s);
    // Disarms the timer. When its post is under way in another thread, waits
    // until it is done, so that the event may be destroyed afterwards.
    int cancel();

    // The fields below are guarded by the timer manager's lock.
    timeval tod_value;  // the expiry time
    Timer *next;        // the next timer expiring at the same time
    SynchronizationEvent *sync;
    Status flag;

    // The library's timer list, in expiry order: one entry per expiry time,
    // the timers of that time chained through next.
    static timeval window_time;   // from the last time of day to the first expiry
    static timeval default_time;  // the longest wait while no timer is armed
    // Never destroyed: the timer thread may still read them while the
    // process exits.
    static BTree &time_tree;
    static BT_Path &time_path;
    static timeval *select_timer;  // the wait: &window_time
    static timeval select_time;    // the end of the wait
    static timeval tod;            // the time of day last read
};

inline void TimerMgr::ready() {
    Timer::select_timer = &Timer::window_time;
}
inline void TimerMgr::refetchTod() {
    Timer::tod = Clock::current()->tod();
}

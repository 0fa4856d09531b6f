// One-shot timers: armed with a delay in milliseconds and a
// SynchronizationEvent, a timer posts the event (post_ready) once when the
// delay has run out. The timers of the process wait in one list ordered by
// expiry, which the library's timer manager (timer_manager) serves; every
// time of day comes from Clock::current().
#pragma once

#include <sys/time.h>

#include "lib/thread/Clock.h"
#include "lib/thread/Semaphore.h"
#include "lib/thread/StdMutex.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/util/BTree.h"

// The timer manager. The defaults are the system's own; the library installs
// a manager of its own that overrides what it needs.
class TimerMgr {
public:
    constexpr TimerMgr() : did_init(0) {}
    virtual ~TimerMgr() {}

    virtual void init() REQUIRES(list_mtx) {}
    virtual void lock() {}
    virtual void unlock() {}
    // Resets the selection window (select_timer points at window_time).
    virtual void ready() REQUIRES(list_mtx);
    // Reads the time of day into Timer::tod.
    virtual void refetchTod() REQUIRES(list_mtx);
    virtual void cancelPost() {}

    // The manager's lock: the timer list, the timers' fields and the
    // manager's own state below.
    static StdMutex list_mtx;
    int did_init GUARDED_BY(list_mtx);
};

// Static forwarders to the process's one timer manager.
class TimerQueuedInterrupt {
public:
    static TimerMgr *timer_manager;

    static void init() REQUIRES(TimerMgr::list_mtx) { timer_manager->init(); }
    static void lock() { timer_manager->lock(); }
    static void unlock() { timer_manager->unlock(); }
    static void ready() REQUIRES(TimerMgr::list_mtx) { timer_manager->ready(); }
    static void refetchTod() REQUIRES(TimerMgr::list_mtx) { timer_manager->refetchTod(); }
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
    int enable(int ms, SynchronizationEvent *s) EXCLUDES(TimerMgr::list_mtx);
    // Disarms the timer. When its post is under way in another thread, waits
    // until it is done, so that the event may be destroyed afterwards.
    int cancel() EXCLUDES(TimerMgr::list_mtx);
    // Whether the timer is armed and has not posted yet.
    bool isArmed() EXCLUDES(TimerMgr::list_mtx);
    // Milliseconds until it posts; 0 when it is not armed.
    int remaining() EXCLUDES(TimerMgr::list_mtx);

    // State below is guarded by the timer manager's lock (TimerMgr::list_mtx).
    timeval tod_value GUARDED_BY(TimerMgr::list_mtx);  // the expiry time
    Timer *next GUARDED_BY(TimerMgr::list_mtx);        // the next timer expiring at the same time
    SynchronizationEvent *sync GUARDED_BY(TimerMgr::list_mtx);
    Status flag GUARDED_BY(TimerMgr::list_mtx);

    // The library's timer list, in expiry order: one entry per expiry time,
    // the timers of that time chained through next.
    static timeval window_time
        GUARDED_BY(TimerMgr::list_mtx);  // from the last time of day to the first expiry
    // The longest wait while no timer is armed; never changed.
    static timeval default_time;
    // Never destroyed: the timer thread may still read them while the
    // process exits. Used only with the manager's lock held.
    static BTree &time_tree;
    static BT_Path &time_path;
    static timeval *select_timer GUARDED_BY(TimerMgr::list_mtx);  // the wait: &window_time
    static timeval select_time GUARDED_BY(TimerMgr::list_mtx);    // the end of the wait
    static timeval tod GUARDED_BY(TimerMgr::list_mtx);            // the time of day last read
};

inline void TimerMgr::ready() {
    Timer::select_timer = &Timer::window_time;
}
inline void TimerMgr::refetchTod() {
    Timer::tod = Clock::current()->tod();
}

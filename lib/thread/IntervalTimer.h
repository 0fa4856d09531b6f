// Interval timers: an action (IntervalAction) that runs on the timer's own
// thread once every interval. The thread waits on the "interval timer synch"
// lock, created held; each expiry of the timer's Timer posts the interval
// timer, whose post_ready releases that lock, so the thread runs the action
// once and waits again. The thread and update_interval, wakeup and
// wait_till_inactive are the library's; construction, post_ready,
// lock_needed and the teardown are the system's own.
//
// A subclass's destructor runs the teardown's first two steps itself
// (update_interval(0), then wait_till_inactive) before its own members go,
// because the thread calls the subclass's IntervalAction.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>

#include "lib/thread/LockLog.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Semaphore.h"
#include "lib/thread/StdMutex.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/thread/Timer.h"

class IntervalTimer;

// The library's record of the timer's thread (the owned object).
class IntervalTimerThread {
public:
    // The thread's body; arg is the IntervalTimer.
    static void run(void *arg);
    // The timer's record, created when asked and missing.
    static IntervalTimerThread *of(IntervalTimer *t, bool create);

    // Whether the calling thread is the timer's thread.
    bool calledByTheThread() const REQUIRES(mtx) {
        return has_thread && pthread_equal(thread, pthread_self());
    }

    // State below, and the timer's active, thread_id and stopping, is
    // guarded by mtx.
    StdMutex mtx;
    std::condition_variable changed;
    bool has_thread GUARDED_BY(mtx) = false;
    pthread_t thread GUARDED_BY(mtx){};
};

class IntervalTimer : public SynchronizationEvent {
public:
    static constexpr const char *SYNCH_NAME = "interval timer synch";

    IntervalTimer()
        : interval(0),
          active(0),
          thread_id(-1),
          stopping(false),
          lock(1, 0, Semaphore::SEM_DEFAULT),
          synch(0, 0, Semaphore::SEM_DEFAULT),
          thread_record(nullptr) {}

    // Unchecked here and in post_ready: synch is a gate created held, which
    // each expiry (and the teardown) opens without having taken it.
    ~IntervalTimer() override NO_THREAD_SAFETY_ANALYSIS {
        update_interval(0);
        wait_till_inactive();
        delete thread_record;
        thread_record = nullptr;
        ZV_LOCK_RELEASE_MODE(synch, SYNCH_NAME, LOCK_MODE_TIMER_RELEASE);
        // The members then go in reverse order: the synch lock, the Timer
        // (which cancels itself), the first lock.
    }
    IntervalTimer(const IntervalTimer &) = delete;
    IntervalTimer &operator=(const IntervalTimer &) = delete;

    // Wakes the timer's thread for its next pass.
    void post_ready() override NO_THREAD_SAFETY_ANALYSIS {
        ZV_LOCK_RELEASE_MODE(synch, SYNCH_NAME, LOCK_MODE_TIMER_RELEASE);
    }

    // The interval in milliseconds: above 0 starts the timer (its thread runs
    // the action when the interval has run out) or changes the interval,
    // counted from now; 0 or less stops it, and its thread ends. Called from
    // the action itself, the new interval counts from the end of the pass,
    // and a stop asked meanwhile by another thread stays in force.
    virtual void update_interval(int ms);
    // Non-zero: the thread holds the first lock (lock) while it runs the
    // action.
    virtual int lock_needed() { return 0; }
    // The periodic work.
    virtual void IntervalAction() = 0;

    // Runs the action at once (the next pass), as an expiry would.
    void wakeup();
    // Returns when the thread is not inside IntervalAction; after
    // update_interval(0), when the thread has ended. At once when the timer
    // was never started.
    void wait_till_inactive() EXCLUDES(thread_record->mtx);

protected:
    // The interval in milliseconds; the action may read it.
    std::atomic<int> interval;
    // State below is guarded by the thread record's mutex.
    int active GUARDED_BY(thread_record->mtx);  // 1 while the thread runs IntervalAction
    // The thread's number (-99 while it waits to start), -1 none.
    int thread_id GUARDED_BY(thread_record->mtx);
    bool stopping GUARDED_BY(thread_record->mtx);  // the thread is to end

    Semaphore lock;
    Timer timer;
    Semaphore synch;  // "interval timer synch"
    // Created with the first thread, under the library's record lock, and
    // never changed after until the destructor.
    IntervalTimerThread *thread_record;

private:
    friend class IntervalTimerThread;
};

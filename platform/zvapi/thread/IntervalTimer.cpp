// Stand-in for the library's side of the interval timer: its thread,
// update_interval, wakeup and wait_till_inactive.
//
// Choices of the stand-in:
// - The thread is started by the first update_interval above 0 and ends
//   after update_interval(0); a later positive interval starts a new one.
//   When the interval is set again before the old thread has seen the stop,
//   that thread carries on, and may run one pass early.
// - After each pass the thread arms the timer for the interval, so the next
//   pass comes one interval after the end of this one.
// - An exception that leaves IntervalAction is logged; the timer goes on.
// - The owned object is the thread's record: the mutex and condition that
//   guard active, thread_id and stopping.
#include "lib/thread/IntervalTimer.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "lib/fwork/Debug.h"
#include "platform/zvapi/thread/TimerSupport.h"

namespace {
// Guards the creation of the thread records.
std::mutex record_mtx;
}  // namespace

IntervalTimerThread *IntervalTimerThread::of(IntervalTimer *t, bool create) {
    std::lock_guard<std::mutex> g(record_mtx);
    if (t->thread_record == nullptr && create) t->thread_record = new IntervalTimerThread;
    return t->thread_record;
}

// Unchecked: synch is a gate created held, and lock is taken only when the
// timer asks for it (lock_needed).
void IntervalTimerThread::run(void *arg) NO_THREAD_SAFETY_ANALYSIS {
    IntervalTimer *t = static_cast<IntervalTimer *>(arg);
    IntervalTimerThread *r = of(t, false);
    {
        StdMutexLock g(r->mtx);
        r->has_thread = true;
        r->thread = pthread_self();
    }
    for (;;) {
        t->synch.p();
        {
            StdMutexLock g(r->mtx);
            if (t->stopping) {
                r->has_thread = false;
                t->thread_id = -1;
                t->stopping = false;
                r->changed.notify_all();
                return;
            }
            t->active = 1;
        }
        bool locked = t->lock_needed() != 0;
        if (locked) t->lock.p();
        try {
            t->IntervalAction();
        } catch (const std::exception &e) {
            dprintfx(DBG_ALWAYS, "%s: the interval action ended with an exception: %s\n",
                     __PRETTY_FUNCTION__, e.what());
        } catch (...) {
            dprintfx(DBG_ALWAYS, "%s: the interval action ended with an exception\n",
                     __PRETTY_FUNCTION__);
        }
        if (locked) t->lock.v();
        StdMutexLock g(r->mtx);
        t->active = 0;
        if (!t->stopping && t->interval > 0) t->timer.enable(t->interval, t);
        r->changed.notify_all();
    }
}

// Unchecked: a stop opens the synch gate, which it never took.
void IntervalTimer::update_interval(int ms) NO_THREAD_SAFETY_ANALYSIS {
    IntervalTimerThread *r = IntervalTimerThread::of(this, ms > 0);
    if (r == nullptr) return;  // never started: nothing to stop
    StdMutexLock g(r->mtx);
    if (ms <= 0) {
        interval = 0;
        timer.cancel();
        if (thread_id != -1 && !stopping) {
            stopping = true;
            synch.v();
        }
        return;
    }
    if (stopping && r->calledByTheThread()) return;
    interval = ms;
    stopping = false;
    if (thread_id == -1) {
        int rc = start_library_thread(IntervalTimerThread::run, this, "IntervalTimer::run");
        if (rc < 0 && rc != -99) {
            dprintfx(DBG_ALWAYS, "%s: cannot start the interval timer's thread, rc = %d\n",
                     __PRETTY_FUNCTION__, rc);
            return;
        }
        thread_id = rc;
    }
    if (!active) timer.enable(ms, this);
}

void IntervalTimer::wakeup() {
    post_ready();
}

void IntervalTimer::wait_till_inactive() {
    if (IntervalTimerThread::of(this, false) == nullptr) return;
    StdMutexLock g(thread_record->mtx);
    thread_record->changed.wait(g.unique(), [this]() REQUIRES(thread_record->mtx) {
        return !active && !(stopping && thread_id != -1);
    });
}

// Stand-in for the library's timer manager and timer list.
//
// Choices of the stand-in:
// - One timer thread serves the list by the system clock: it sleeps until the
//   first expiry (at most default_time, an hour, while no timer is armed) and
//   posts what is due. While a FakeClock lives the thread posts nothing; the
//   fake clock's advance posts the due timers itself, in the test's thread.
// - A post runs without the manager's lock, so that post_ready may take locks
//   of its own; one thread posts at a time, in expiry order (timers of one
//   expiry time in the order they were armed).
// - Arming replaces an earlier arming of the same timer; a delay of 0 or
//   less arms nothing and posts nothing (result 0).
#include "lib/thread/Timer.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>

#include "lib/fwork/Debug.h"
#include "lib/thread/Thread.h"
#include "platform/zvapi/thread/TimerSupport.h"

namespace {

// The list orders by expiry only with the manager's lock held.
int compare_expiry(void *in_tree, void *searched) REQUIRES(TimerMgr::list_mtx) {
    const timeval &a = static_cast<Timer *>(in_tree)->tod_value;
    const timeval &b = static_cast<Timer *>(searched)->tod_value;
    if (a.tv_sec != b.tv_sec) return a.tv_sec < b.tv_sec ? -1 : 1;
    if (a.tv_usec != b.tv_usec) return a.tv_usec < b.tv_usec ? -1 : 1;
    return 0;
}

bool later(const timeval &a, const timeval &b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_usec > b.tv_usec;
}

timeval plus_ms(timeval t, int ms) {
    long long usec = static_cast<long long>(t.tv_usec) + 1000LL * ms;
    t.tv_sec += usec / 1000000;
    t.tv_usec = usec % 1000000;
    return t;
}

// State below is guarded by TimerMgr::list_mtx (the manager's lock).
int armed_count GUARDED_BY(TimerMgr::list_mtx) = 0;
bool posting_now GUARDED_BY(TimerMgr::list_mtx) = false;    // one thread posts at a time
pthread_t posting_thread GUARDED_BY(TimerMgr::list_mtx){};  // valid while posting_now
Timer *posting_timer GUARDED_BY(TimerMgr::list_mtx) = nullptr;

std::condition_variable &work_cv() {                // the timer thread waits here
    static auto *cv = new std::condition_variable;  // never destroyed: the thread outlives exit
    return *cv;
}
std::condition_variable &state_cv() {  // posts done, arming changed
    static auto *cv = new std::condition_variable;
    return *cv;
}

bool fake_clock_lives() {
    return dynamic_cast<FakeClock *>(Clock::current()) != nullptr;
}

void link_timer(Timer *t) REQUIRES(TimerMgr::list_mtx) {
    Timer *head = static_cast<Timer *>(Timer::time_path.locate_value(t, nullptr));
    t->next = nullptr;
    if (head == nullptr) {
        Timer::time_path.insert_element(t);
    } else {
        while (head->next != nullptr) head = head->next;
        head->next = t;
    }
    ++armed_count;
}

void unlink_timer(Timer *t) REQUIRES(TimerMgr::list_mtx) {
    Timer *head = static_cast<Timer *>(Timer::time_path.locate_value(t, nullptr));
    if (head == t) {
        Timer::time_path.delete_element();
        if (t->next != nullptr) {
            Timer::time_path.locate_value(t->next, nullptr);
            Timer::time_path.insert_element(t->next);
        }
    } else {
        while (head != nullptr && head->next != t) head = head->next;
        if (head != nullptr) head->next = t->next;
    }
    t->next = nullptr;
    --armed_count;
}

// Posts every timer due by now. Called and returns with the lock held in
// held; each post runs with it given back.
void post_due(StdMutexLock &held, const timeval &now) REQUIRES(TimerMgr::list_mtx) {
    state_cv().wait(held.unique(), []() REQUIRES(TimerMgr::list_mtx) { return !posting_now; });
    posting_now = true;
    posting_thread = pthread_self();
    for (;;) {
        Timer *t = static_cast<Timer *>(Timer::time_path.locate_first());
        if (t == nullptr || later(t->tod_value, now)) break;
        unlink_timer(t);
        t->flag = Timer::EXPIRED;
        SynchronizationEvent *s = t->sync;
        posting_timer = t;
        // The caller's hold is given back and taken again on the mutex
        // itself, which the analysis follows through this function.
        TimerMgr::list_mtx.unlock();
        s->post_ready();
        TimerMgr::list_mtx.lock();
        posting_timer = nullptr;
        state_cv().notify_all();
    }
    posting_now = false;
    state_cv().notify_all();
}

void timer_thread(void *) {
    StdMutexLock held(TimerMgr::list_mtx);
    for (;;) {
        if (fake_clock_lives()) {
            work_cv().wait(held.unique());
            continue;
        }
        TimerQueuedInterrupt::ready();
        TimerQueuedInterrupt::refetchTod();
        Timer *first = static_cast<Timer *>(Timer::time_path.locate_first());
        if (first != nullptr && !later(first->tod_value, Timer::tod)) {
            post_due(held, Timer::tod);
            continue;
        }
        Timer::select_time =
            first != nullptr
                ? first->tod_value
                : plus_ms(Timer::tod, 1000 * static_cast<int>(Timer::default_time.tv_sec));
        timersub(&Timer::select_time, &Timer::tod, Timer::select_timer);
        auto until = std::chrono::system_clock::time_point(
            std::chrono::seconds(Timer::select_time.tv_sec) +
            std::chrono::microseconds(Timer::select_time.tv_usec));
        work_cv().wait_until(held.unique(), until);
    }
}

// The library's manager: init starts the timer thread. The list code takes
// list_mtx itself; init, ready and refetchTod run with it held.
class ThreadTimerMgr : public TimerMgr {
public:
    constexpr ThreadTimerMgr() {}
    void init() REQUIRES(list_mtx) override {
        if (did_init) return;
        did_init = 1;
        int rc = start_library_thread(timer_thread, nullptr, "TimerMgr::timer_thread");
        if (rc < 0 && rc != -99)
            dprintfx(DBG_ALWAYS, "%s: cannot start the timer thread, rc = %d\n",
                     __PRETTY_FUNCTION__, rc);
    }
};

// Never destroyed: the timer thread may still use it while the process exits.
union LibraryTimerMgr {
    constexpr LibraryTimerMgr() : mgr() {}
    ~LibraryTimerMgr() {}
    ThreadTimerMgr mgr;
};
constinit LibraryTimerMgr library_timer_mgr;

}  // namespace

TimerMgr *TimerQueuedInterrupt::timer_manager = &library_timer_mgr.mgr;
// Never destroyed in effect: its destruction does nothing, and the timer
// thread may hold it while the process exits.
constinit StdMutex TimerMgr::list_mtx;

timeval Timer::window_time = {0, 0};
timeval Timer::default_time = {3600, 0};
BTree &Timer::time_tree = *new BTree(64, compare_expiry);
BT_Path &Timer::time_path = *new BT_Path(&Timer::time_tree);
timeval *Timer::select_timer = &Timer::window_time;
timeval Timer::select_time = {0, 0};
timeval Timer::tod = {0, 0};

int Timer::enable(int ms, SynchronizationEvent *s) {
    if (s == nullptr) return -1;
    StdMutexLock held(TimerMgr::list_mtx);
    if (flag == TIMER_ACTIVE) {
        unlink_timer(this);
        flag = CANCELED;
    }
    if (ms <= 0) {
        state_cv().notify_all();
        return 0;
    }
    TimerQueuedInterrupt::init();
    TimerQueuedInterrupt::refetchTod();
    tod_value = plus_ms(Timer::tod, ms);
    sync = s;
    flag = TIMER_ACTIVE;
    link_timer(this);
    if (Timer::time_path.locate_first() == this) work_cv().notify_all();
    state_cv().notify_all();
    return 1;
}

int Timer::cancel() {
    StdMutexLock held(TimerMgr::list_mtx);
    if (flag == TIMER_ACTIVE) {
        unlink_timer(this);
        flag = CANCELED;
        state_cv().notify_all();
    }
    // A post of this timer under way in another thread ends before cancel does.
    state_cv().wait(held.unique(), [this]() REQUIRES(TimerMgr::list_mtx) {
        return posting_timer != this || pthread_equal(posting_thread, pthread_self());
    });
    return 0;
}

bool Timer::isArmed() {
    StdMutexLock held(TimerMgr::list_mtx);
    return flag == TIMER_ACTIVE;
}

int Timer::remaining() {
    timeval now = Clock::current()->tod();
    StdMutexLock held(TimerMgr::list_mtx);
    if (flag != TIMER_ACTIVE) return 0;
    long long ms = (static_cast<long long>(tod_value.tv_sec) - now.tv_sec) * 1000 +
                   (tod_value.tv_usec - now.tv_usec) / 1000;
    return ms < 0 ? 0 : static_cast<int>(ms);
}

void timer_post_due() {
    StdMutexLock held(TimerMgr::list_mtx);
    post_due(held, Clock::current()->tod());
}

void timer_clock_replaced() {
    StdMutexLock g(TimerMgr::list_mtx);
    work_cv().notify_all();
}

bool timer_wait_armed(int n, int timeout_ms) {
    StdMutexLock held(TimerMgr::list_mtx);
    return state_cv().wait_for(held.unique(), std::chrono::milliseconds(timeout_ms),
                               [n]() REQUIRES(TimerMgr::list_mtx) { return armed_count >= n; });
}

bool timer_wait_due_by(long long at_ms, int timeout_ms) {
    StdMutexLock held(TimerMgr::list_mtx);
    return state_cv().wait_for(
        held.unique(), std::chrono::milliseconds(timeout_ms),
        [at_ms]() REQUIRES(TimerMgr::list_mtx) {
            Timer *first = static_cast<Timer *>(Timer::time_path.locate_first());
            return first != nullptr && static_cast<long long>(first->tod_value.tv_sec) * 1000 +
                                               first->tod_value.tv_usec / 1000 <=
                                           at_ms;
        });
}

int start_library_thread(void (*fn)(void *), void *arg, const char *name) {
    if (Thread::origin_thread == nullptr) Thread::setup();
    return Thread::start(Thread::default_attrs, fn, arg, 0, name);
}

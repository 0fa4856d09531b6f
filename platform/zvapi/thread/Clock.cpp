// The system clock and the test clock.
#include "lib/thread/Clock.h"

#include <atomic>

#include "platform/zvapi/thread/TimerSupport.h"

namespace {

Clock &systemClock() {
    static Clock *c = new Clock;  // never destroyed: threads may read it at exit
    return *c;
}

std::atomic<Clock *> installed{nullptr};

}  // namespace

timeval Clock::tod() {
    timeval t;
    gettimeofday(&t, nullptr);
    return t;
}

// Whole milliseconds, the rest cut off: 12 s and 345678 us give 12345.
long long Clock::nowMs() {
    timeval t = tod();
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_usec / 1000;
}

Clock *Clock::current() {
    Clock *c = installed.load(std::memory_order_acquire);
    return c != nullptr ? c : &systemClock();
}

// A null c brings the system clock back, since current falls back to it. The swap comes first, so
// the timers find the new clock in place when they are told.
Clock *Clock::install(Clock *c) {
    Clock *before = installed.exchange(c, std::memory_order_acq_rel);
    timer_clock_replaced();
    return before;
}

FakeClock::FakeClock(time_t start_seconds) : time_of_day{start_seconds, 0}, previous(nullptr) {
    previous = install(this);
}

// Puts back the clock found at construction, so nested fake clocks must be destroyed in reverse
// order.
FakeClock::~FakeClock() {
    install(previous);
}

timeval FakeClock::tod() {
    StdMutexLock g(mtx);
    return time_of_day;
}

void FakeClock::advance(int ms) {
    {
        StdMutexLock g(mtx);
        long long usec = static_cast<long long>(time_of_day.tv_usec) + 1000LL * ms;
        time_of_day.tv_sec += usec / 1000000;
        time_of_day.tv_usec = usec % 1000000;
        // Only a negative ms gets here: from 200000 us, -500 ms leaves -300000, which becomes
        // 700000 with one second borrowed.
        if (time_of_day.tv_usec < 0) {
            time_of_day.tv_usec += 1000000;
            time_of_day.tv_sec -= 1;
        }
    }
    // Runs after mtx is released, so that code reached from here can call tod.
    timer_post_due();
}

bool FakeClock::waitForArmedTimers(int n, int timeout_ms) {
    return timer_wait_armed(n, timeout_ms);
}

bool FakeClock::waitForTimerDueBy(long long at_ms, int timeout_ms) {
    return timer_wait_due_by(at_ms, timeout_ms);
}

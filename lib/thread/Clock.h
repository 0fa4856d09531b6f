// The process's source of "now". Every time of day that the timers, the
// interval timers and the time-delay queues read comes from Clock::current(),
// so that a test can put a FakeClock in its place and move time on without
// sleeping.
#pragma once

#include <sys/time.h>

#include <ctime>

#include "lib/thread/StdMutex.h"

class Clock {
public:
    virtual ~Clock() {}

    // The system clock, or the FakeClock that lives at the moment.
    static Clock *current();

    // The time of day (gettimeofday for the system clock).
    virtual timeval tod();
    // Its seconds.
    time_t now() { return tod().tv_sec; }
    // Its milliseconds since the epoch.
    long long nowMs();

protected:
    // Makes c the process's clock and returns the clock it replaces.
    static Clock *install(Clock *c);
};

// TEST ONLY. While a FakeClock lives it is the process's clock: its time
// stands still until the test moves it on with advance, which posts every
// timer that falls due before it returns. A timer's post wakes the thread
// that waits for it (an interval timer's, a time-delay queue's); the test then
// waits on a condition of its own, or with waitForArmedTimers until that
// thread has armed its next timer. One FakeClock at a time.
class FakeClock : public Clock {
public:
    explicit FakeClock(time_t start_seconds = 1700000000);
    ~FakeClock() override;
    FakeClock(const FakeClock &) = delete;
    FakeClock &operator=(const FakeClock &) = delete;

    timeval tod() override;

    // Moves the time on by ms milliseconds and posts, in the calling thread,
    // every timer due by the new time, in the order of their expiry.
    void advance(int ms);

    // Waits until at least n timers are armed; false when that has not
    // happened within timeout_ms of real time (a test's safety net).
    bool waitForArmedTimers(int n, int timeout_ms = 10000);
    // Waits until a timer is armed to expire by at_ms (milliseconds since the
    // epoch); false after timeout_ms of real time.
    bool waitForTimerDueBy(long long at_ms, int timeout_ms = 10000);

private:
    StdMutex mtx;
    timeval time_of_day GUARDED_BY(mtx);
    Clock *previous;
};

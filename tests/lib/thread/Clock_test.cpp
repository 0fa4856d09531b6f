/*
 * Checks that a fake clock takes the place of the process clock during its lifetime and moves only
 * when told to.
 */
#include "lib/thread/Clock.h"

#include <gtest/gtest.h>

namespace {

TEST(Clock, FakeClockIsTheProcessClockWhileItLives) {
    Clock *system = Clock::current();
    {
        // The inner block ends the fake's life, which must bring the earlier clock back.
        FakeClock fake(5000);
        EXPECT_EQ(Clock::current(), &fake);
        EXPECT_EQ(Clock::current()->now(), 5000);
    }
    EXPECT_EQ(Clock::current(), system);
}

TEST(Clock, AdvanceCarriesMillisecondsIntoSeconds) {
    struct Case {
        int ms;
        time_t sec;
        long usec;
        long long now_ms;
    };
    const Case cases[] = {
        {0, 100, 0, 100000},
        {999, 100, 999000, 100999},
        {1000, 101, 0, 101000},
        {2500, 102, 500000, 102500},
    };
    for (const Case &c : cases) {
        // Starts at 100 s each time, so 2500 ms gives 102 s and 500000 us, or 102500 ms in all.
        FakeClock fake(100);
        fake.advance(c.ms);
        timeval t = fake.tod();
        EXPECT_EQ(t.tv_sec, c.sec) << c.ms;
        EXPECT_EQ(t.tv_usec, c.usec) << c.ms;
        EXPECT_EQ(fake.nowMs(), c.now_ms) << c.ms;
    }
}

}  // namespace

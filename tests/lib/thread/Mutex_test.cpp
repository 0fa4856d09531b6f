// Mutex and Condition.
#include "lib/thread/Mutex.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "lib/thread/Condition.h"
#include "tests/lib/thread/TraceLines.h"

TEST(Mutex, ExcludesOtherThreads) {
    Mutex m;
    long counter = 0;  // guarded by m
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i)
        ts.emplace_back([&] {
            for (int k = 0; k < 5000; ++k) {
                EXPECT_EQ(m.lock(), 0);
                ++counter;
                EXPECT_EQ(m.unlock(), 0);
            }
        });
    for (auto &t : ts) t.join();
    EXPECT_EQ(counter, 8 * 5000);
}

TEST(Condition, SignalWakesAWaiter) {
    Mutex m;
    Condition c;
    bool ready = false;  // guarded by m
    std::thread t([&] {
        m.lock();
        ready = true;
        c.signal();
        m.unlock();
    });
    m.lock();
    while (!ready) c.wait(m);
    m.unlock();
    t.join();
    EXPECT_TRUE(ready);
}

// The value, read under m.
int locked(Mutex &m, const int &value) {
    m.lock();
    int v = value;
    m.unlock();
    return v;
}

TEST(Condition, BroadcastWakesEveryWaiter) {
    Mutex m;
    Condition c;
    bool go = false;  // guarded by m
    int waiting = 0;  // guarded by m
    int woken = 0;    // guarded by m
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i)
        ts.emplace_back([&] {
            m.lock();
            // Counted and asleep in one hold of m: once the count is 4 every
            // waiter waits on c.
            ++waiting;
            while (!go) c.wait(m);
            ++woken;
            m.unlock();
        });
    ASSERT_TRUE(eventually([&] { return locked(m, waiting) == 4; }));
    m.lock();
    go = true;
    c.broadcast();
    m.unlock();
    // Only a broadcast wakes them all; the second one frees the threads
    // of a failed run.
    bool all = eventually([&] { return locked(m, woken) == 4; });
    if (!all) {
        m.lock();
        c.broadcast();
        m.unlock();
    }
    for (auto &t : ts) t.join();
    EXPECT_TRUE(all);
}

TEST(Condition, TimedWaitTimesOut) {
    Mutex m;
    Condition c;
    m.lock();
    auto start = std::chrono::steady_clock::now();
    int rc = c.timed_wait(m, 50);
    auto waited = std::chrono::steady_clock::now() - start;
    m.unlock();
    EXPECT_EQ(rc, ETIMEDOUT);
    EXPECT_GE(waited, std::chrono::milliseconds(45));
}

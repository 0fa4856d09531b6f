// Events: post, post_ready, reset, wait and the destructor's
// -1 wake-up, which must be safe for the waiters (mended fault: the
// destructor waits until every waiter has left before the memory goes).
#include "lib/thread/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "lib/thread/Thread.h"
#include "tests/lib/thread/TraceLines.h"

namespace {
Thread *const origin = Thread::setup();
}

TEST(Event, PostedTwiceWakesItsWaiterOnceWithTheFirstCode) {
    Event e;
    std::atomic<int> wakeups{0};
    std::atomic<int> got{-100};
    std::thread w([&] {
        got = e.wait();
        ++wakeups;
    });
    ASSERT_TRUE(eventually([&] { return e.waiterCount() == 1; }));
    e.post(5);
    e.post(7);  // already posted: nothing
    w.join();
    EXPECT_EQ(got, 5);
    EXPECT_EQ(wakeups, 1);
    EXPECT_EQ(e.postedCode(), 5);
    EXPECT_TRUE(e.isPosted());
    EXPECT_EQ(e.waiterCount(), 0);
    // A posted event answers at once, with the code it was posted with.
    EXPECT_EQ(e.wait(), 5);
}

TEST(Event, PostWakesEveryWaiter) {
    Event e;
    std::vector<std::thread> ws;
    std::atomic<int> sum{0};
    for (int i = 0; i < 5; ++i) ws.emplace_back([&] { sum += e.wait(); });
    ASSERT_TRUE(eventually([&] { return e.waiterCount() == 5; }));
    e.post(3);
    for (auto &t : ws) t.join();
    EXPECT_EQ(sum, 15);
}

TEST(Event, PostReadyPostsCodeZero) {
    Event e;
    e.reset(0);
    std::atomic<int> got{-100};
    std::thread w([&] { got = e.wait(); });
    ASSERT_TRUE(eventually([&] { return e.waiterCount() == 1; }));
    SynchronizationEvent *s = &e;
    s->post_ready();
    w.join();
    EXPECT_EQ(got, 0);
}

TEST(Event, ResetOnAnUnpostedEventWakesWaitersWithItsCodeAndLeavesItUnposted) {
    Event e;
    std::atomic<int> a{-100}, b{-100};
    std::thread wa([&] { a = e.wait(); });
    std::thread wb([&] { b = e.wait(); });
    ASSERT_TRUE(eventually([&] { return e.waiterCount() == 2; }));
    e.reset(9);
    wa.join();
    wb.join();
    EXPECT_EQ(a, 9);
    EXPECT_EQ(b, 9);
    EXPECT_FALSE(e.isPosted());

    // Unposted: the next waiter sleeps until the next post. A waiter is
    // listed only once it has found the event unposted.
    std::atomic<int> c{-100};
    std::thread wc([&] { c = e.wait(); });
    ASSERT_TRUE(eventually([&] { return e.waiterCount() == 1; }));
    EXPECT_EQ(c, -100);
    e.post(1);
    wc.join();
    EXPECT_EQ(c, 1);
}

TEST(Event, ResetOfAPostedEventWakesNobodyAndClearsIt) {
    Event e;
    e.post(4);
    e.reset(8);
    EXPECT_FALSE(e.isPosted());
    EXPECT_EQ(e.postedCode(), 4);  // the code of the post, not of the reset
    e.post(6);
    EXPECT_EQ(e.wait(), 6);
}

TEST(Event, DestroyingAnUnpostedEventWakesWaitersWithMinusOne) {
    auto *e = new Event;
    std::vector<std::thread> ws;
    std::atomic<int> minus_one{0};
    for (int i = 0; i < 3; ++i)
        ws.emplace_back([&] {
            if (e->wait() == -1) ++minus_one;
        });
    ASSERT_TRUE(eventually([&] { return e->waiterCount() == 3; }));
    delete e;  // returns only when every waiter has left the event
    for (auto &t : ws) t.join();
    EXPECT_EQ(minus_one, 3);
}

TEST(Event, DestroyingAPostedEventLeavesTheCodeTheWaitersGot) {
    auto *e = new Event;
    std::atomic<int> got{-100};
    std::thread w([&] { got = e->wait(); });
    ASSERT_TRUE(eventually([&] { return e->waiterCount() == 1; }));
    e->post(2);
    delete e;
    w.join();
    EXPECT_EQ(got, 2);
}

// Many rounds of waiters woken by a post or by the destructor, the event
// destroyed at once: with the address and thread sanitizers this shows that
// no waiter touches the event after it is gone (the woken waiters are still
// leaving wait() when the destructor runs).
TEST(Event, DestructionRightAfterTheWakeUpIsSafe) {
    for (int round = 0; round < 200; ++round) {
        auto *e = new Event;
        std::vector<std::thread> ws;
        std::atomic<int> bad{0};
        const int want = round % 2 == 0 ? 11 : -1;
        for (int i = 0; i < 4; ++i)
            ws.emplace_back([&, e] {
                if (e->wait() != want) ++bad;
            });
        // A call into a destroyed event is the caller's error (see Event.h):
        // every waiter is inside wait() before the event goes.
        ASSERT_TRUE(eventually([&] { return e->waiterCount() == 4; }));
        if (want == 11) e->post(11);
        delete e;
        for (auto &t : ws) t.join();
        EXPECT_EQ(bad, 0);
    }
}

TEST(Event, WaitersOfAResetEventSleepOnTheirOwnGates) {
    Event e;
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> got{-100};
        std::thread w([&] { got = e.wait(); });
        ASSERT_TRUE(eventually([&] { return e.waiterCount() == 1; }));
        e.post(round);
        w.join();
        EXPECT_EQ(got, round);
        e.reset(0);
    }
}

// Stand-in choices of SemInternal beyond the lock's contract: release on
// another thread's behalf, anonymous read holds, nested promotable requests,
// refused promotions that change nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lib/thread/Semaphore.h"
#include "lib/thread/Thread.h"
#include "tests/lib/thread/TraceLines.h"

namespace {
Thread *const origin = Thread::setup();
}

TEST(SemInternal, StateTexts) {
    // The first argument is the starting value, 1 for a free lock; the second is the number of
    // read holds that belong to no thread.
    SemInternal s(1, 0);
    EXPECT_STREQ(s.state(), "Unlocked");
    s.p();
    EXPECT_STREQ(s.state(), "Exclusive Lock");
    s.v();
    s.pr();
    EXPECT_STREQ(s.state(), "Shared Lock");
    s.v();
    EXPECT_EQ(s.value, 1);
    EXPECT_EQ(s.reader_count, 0);
}

TEST(SemInternal, AnotherThreadReleasesAReadHoldItDoesNotOwn) {
    SemInternal s(1, 0);
    s.pr();
    std::thread t([&] { EXPECT_EQ(s.v(), 0); });
    t.join();
    EXPECT_EQ(s.reader_count, 0);
    EXPECT_EQ(s.value, 1);
}

TEST(SemInternal, AReaderReleasesItsOwnHoldBeforeAnAnonymousOne) {
    SemInternal s(0, 2);
    EXPECT_EQ(s.pr(), 0);  // no writer waits: granted beside the two holds
    EXPECT_EQ(s.reader_count, 3);
    EXPECT_EQ(s.v(), 0);
    EXPECT_EQ(s.reader_count, 2);
    EXPECT_EQ(s.promote(), -1);  // its own hold is the one that went
    // The two holds left have no owner, so threads that never took one can drop them; the second
    // drop frees the lock.
    std::thread a([&] { EXPECT_EQ(s.v(), 0); });
    a.join();
    std::thread b([&] { EXPECT_EQ(s.v(), 0); });
    b.join();
    EXPECT_EQ(s.value, 1);
}

TEST(SemInternal, PromotionWaitsForAnonymousHolds) {
    SemInternal s(0, 1);
    std::atomic<bool> reading{false}, promoted{false};
    std::thread t([&] {
        s.pr_promote();
        reading = true;
        // Waits until the caller's hold is the only one left, that is until reader_count falls
        // from 2 to 1.
        EXPECT_EQ(s.promote(), 0);
        promoted = true;
        s.v();
    });
    ASSERT_TRUE(eventually([&] { return reading.load(); }));
    EXPECT_EQ(s.reader_count, 2);
    // Gives a promotion that did not wait the time to show itself before the flag is checked.
    settle();
    EXPECT_FALSE(promoted);
    EXPECT_EQ(s.v(), 0);  // drops the anonymous hold
    t.join();
    EXPECT_TRUE(promoted);
    EXPECT_EQ(s.value, 1);
}

TEST(SemInternal, NestedReadsCannotBePromoted) {
    SemInternal s(1, 0);
    s.pr_promote();
    s.pr();
    // Both holds are the caller's own, so waiting for the other one to go would never end. The
    // answer is -1 at once with both kept, and after one v() the single hold can be promoted.
    EXPECT_EQ(s.promote(), -1);
    EXPECT_EQ(s.reader_count, 2);
    s.v();
    EXPECT_EQ(s.promote(), 0);
    s.v();
    EXPECT_EQ(s.value, 1);
}

TEST(SemInternal, NestedPromotableRequestWhileAnotherHasTheSlotIsAPlainRead) {
    SemInternal s(1, 0);
    // The other thread keeps its promotable hold until done is set; that must happen before
    // join(), or both threads would wait forever.
    std::atomic<bool> holding{false}, done{false};
    std::thread other([&] {
        s.pr_promote();
        holding = true;
        while (!done) std::this_thread::yield();
        s.v();
    });
    ASSERT_TRUE(eventually([&] { return holding.load(); }));
    s.pr();
    EXPECT_EQ(s.pr_promote(), 0);  // nested: granted at once, without the slot
    // One hold of the other thread and two of this one.
    EXPECT_EQ(s.reader_count, 3);
    EXPECT_EQ(s.promote(), -1);
    s.v();
    s.v();
    done = true;
    other.join();
    EXPECT_EQ(s.value, 1);
}

TEST(SemInternal, ReleasingAFreeLockIsRefused) {
    SemInternal s(1, 0);
    EXPECT_EQ(s.v(), -1);
    EXPECT_EQ(s.v(Thread::getThread()), -1);
    EXPECT_EQ(s.value, 1);
}

TEST(SemInternal, WriteLockHolderIsTheThreadActedFor) {
    SemInternal s(1, 0);
    // Stands for a thread that does not run. p() and v() act for the thread they are given, and
    // for the calling thread when given none.
    Thread other(99, "other");
    EXPECT_EQ(s.p(&other), 0);
    EXPECT_EQ(s.getWriteLockHolder(), &other);
    EXPECT_EQ(s.v(&other), 0);
    s.p();
    EXPECT_EQ(s.getWriteLockHolder(), Thread::getThread());
    s.v();
    EXPECT_EQ(s.getWriteLockHolder(), nullptr);
}

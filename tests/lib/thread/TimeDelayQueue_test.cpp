/*
 * Drives a TimeDelayQueue against a fake clock and checks when, in which order and how often it
 * hands entries to process. A test files Entry objects whose stamps are in seconds, moves the
 * clock in milliseconds and reads back the names that TestQueue recorded under its mutex.
 * Processing runs apart from the test's own thread, so a test waits for a recorded count or for an
 * armed timer before it relies on what a pass did. Reference counts are watched too, since the
 * queue holds one reference to an entry while it is filed.
 */
#include "lib/thread/TimeDelayQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/LogCapture.h"

namespace {

constexpr auto LIMIT = std::chrono::seconds(10);  // a safety net, not a timing
constexpr time_t T = 1700000000;

// An entry that reports its own deletion: when gone is not null the destructor sets it, so the
// bool must outlive the entry.
class Entry : public Context {
public:
    Entry(const char *name, int stamp, bool *gone = nullptr)
        : name(name), stamp(stamp), gone(gone) {}
    ~Entry() override {
        if (gone != nullptr) *gone = true;
    }
    std::string name;
    int stamp;
    bool *gone;
};

// The queue hands its Context pointers over as void, so the cast goes back through Context before
// it reaches Entry. The stamp decides first and the name breaks ties: b at T + 5 sorts before c at
// T + 5, and both before a at T + 10.
int by_stamp_then_name(void *in_queue, void *other) {
    Entry *a = static_cast<Entry *>(static_cast<Context *>(in_queue));
    Entry *b = static_cast<Entry *>(static_cast<Context *>(other));
    if (a->stamp != b->stamp) return a->stamp < b->stamp ? -1 : 1;
    return a->name.compare(b->name);
}

// Records what process was handed; takes it off the queue unless told to
// leave it there once.
class TestQueue : public TimeDelayQueue {
public:
    explicit TestQueue(bool stamps_on_enqueue = false)
        : TimeDelayQueue(by_stamp_then_name), stamps_on_enqueue(stamps_on_enqueue) {}
    ~TestQueue() override {
        // process uses mtx, cv and seen, so the queue is brought to rest here, while those members
        // still exist. By the time the base destructor runs they are gone.
        update_interval(0);
        wait_till_inactive();
    }
    void set_timestamp(Context *c) override {
        // Without the flag the stamp given to the constructor stays, which lets a test choose due
        // times freely.
        if (stamps_on_enqueue)
            static_cast<Entry *>(c)->stamp = static_cast<int>(Clock::current()->now()) + delay;
    }
    int get_timestamp(Context *c) override { return static_cast<Entry *>(c)->stamp; }
    int process(Context *c) override {
        Entry *e = static_cast<Entry *>(c);
        std::lock_guard<std::mutex> g(mtx);
        // The name is copied before dequeue, which gives back the queue's reference and may
        // destroy the entry.
        seen.push_back(e->name);
        if (leave_once > 0)
            --leave_once;
        else
            dequeue(c);
        // mtx is held until process returns, so a waiter that sees the new name also finds the
        // dequeue done.
        cv.notify_all();
        return 0;
    }
    bool waitSeen(size_t n) {
        std::unique_lock<std::mutex> g(mtx);
        // True for n or more, so a test that needs an exact count compares processed() afterwards.
        return cv.wait_for(g, LIMIT, [&] { return seen.size() >= n; });
    }
    std::vector<std::string> processed() {
        std::lock_guard<std::mutex> g(mtx);
        return seen;
    }
    int leave_once = 0;

private:
    bool stamps_on_enqueue;
    std::mutex mtx;
    std::condition_variable cv;
    std::vector<std::string> seen;
};

using Names = std::vector<std::string>;

class TimeDelayQueueTest : public ::testing::Test {
protected:
    // As a fixture member the clock is made before the test body and outlives the queues, which
    // are locals there.
    FakeClock clock{T};
};

TEST_F(TimeDelayQueueTest, HandsEachEntryToProcessWhenItsTimeComesAndNotBefore) {
    TestQueue q;
    Entry *a = new Entry("a", T + 10), *b = new Entry("b", T + 5), *c = new Entry("c", T + 5);
    // Filed as a, c, b but expected as b, c, a: the comparator sets the order, not the order of
    // arrival.
    ASSERT_EQ(q.enqueue(a), 1);
    ASSERT_EQ(q.enqueue(c), 1);
    ASSERT_EQ(q.enqueue(b), 1);
    ASSERT_TRUE(clock.waitForArmedTimers(1));
    // One millisecond short of the 5 seconds that b and c wait for.
    clock.advance(4999);
    EXPECT_TRUE(q.processed().empty());
    clock.advance(1);
    ASSERT_TRUE(q.waitSeen(2));
    ASSERT_TRUE(clock.waitForArmedTimers(1));  // the pass has ended
    EXPECT_EQ(q.processed(), (Names{"b", "c"}));
    clock.advance(4999);
    EXPECT_EQ(q.processed().size(), 2u);
    clock.advance(1);
    ASSERT_TRUE(q.waitSeen(3));
    EXPECT_EQ(q.processed(), (Names{"b", "c", "a"}));
}

TEST_F(TimeDelayQueueTest, AnEntryAlreadyDueIsProcessedAtOnce) {
    TestQueue q;
    // The stamp lies one second in the past, so the clock need not move.
    ASSERT_EQ(q.enqueue(new Entry("late", T - 1)), 1);
    EXPECT_TRUE(q.waitSeen(1));
}

TEST_F(TimeDelayQueueTest, AnEqualEntryIsRefusedAndTheFirstStays) {
    TestQueue q;
    Entry *a = new Entry("a", T + 5);
    Entry twin("a", T + 5);
    // twin lives on the stack; with this reference its count cannot drop to zero through the
    // queue's taking and releasing, which would delete it.
    twin.get_ref(nullptr);  // kept by the test
    ASSERT_EQ(q.enqueue(a), 1);
    EXPECT_EQ(q.enqueue(a), 0);
    EXPECT_EQ(q.enqueue(&twin), 0);
    // A refused enqueue leaves no reference behind: a has the queue's one, twin has the test's.
    EXPECT_EQ(a->display_ref(), 1);
    EXPECT_EQ(twin.display_ref(), 1);
    // twin compares equal to the queued a, yet nothing is taken off: dequeue goes by identity.
    EXPECT_EQ(q.dequeue(&twin), 0);
    clock.advance(5000);
    ASSERT_TRUE(q.waitSeen(1));
    EXPECT_EQ(q.processed(), Names{"a"});
}

TEST_F(TimeDelayQueueTest, AnEntryTakenOffEarlyIsNeverProcessed) {
    TestQueue q;
    bool gone = false;
    Entry *a = new Entry("a", T + 5, &gone);
    a->get_ref(nullptr);  // the test's own
    ASSERT_EQ(q.enqueue(a), 1);
    EXPECT_EQ(a->display_ref(), 2);
    EXPECT_EQ(q.dequeue(a), 1);
    EXPECT_EQ(q.dequeue(a), 0);
    EXPECT_EQ(a->display_ref(), 1);
    clock.advance(10000);                      // the armed pass runs and finds nothing
    ASSERT_TRUE(clock.waitForArmedTimers(1));  // and has ended
    EXPECT_TRUE(q.processed().empty());
    // The queue gave its reference back in dequeue, so this is the last one and deletes the entry.
    a->rel_ref(nullptr);
    EXPECT_TRUE(gone);
}

TEST_F(TimeDelayQueueTest, DestroyingAQueueThatHoldsEntriesLeavesThemAlive) {
    bool gone_a = false, gone_b = false;
    Entry *a = new Entry("a", T + 5, &gone_a), *b = new Entry("b", T + 50, &gone_b);
    {
        TestQueue q;
        q.enqueue(a);
        q.enqueue(b);
    }
    EXPECT_FALSE(gone_a);
    EXPECT_FALSE(gone_b);
    // The queue's reference is not given back by its destructor; the test releases it below in the
    // queue's stead.
    EXPECT_EQ(a->display_ref(), 1);
    clock.advance(100000);
    a->rel_ref(nullptr);
    b->rel_ref(nullptr);
    EXPECT_TRUE(gone_a && gone_b);
}

void collect(Context *c, void *names, void *tag) {
    static_cast<Names *>(names)->push_back(static_cast<Entry *>(c)->name +
                                           static_cast<const char *>(tag));
}

TEST_F(TimeDelayQueueTest, ScanVisitsEveryEntryInOrderWithBothPointers) {
    TestQueue q;
    q.enqueue(new Entry("x", T + 30));
    q.enqueue(new Entry("y", T + 10));
    q.enqueue(new Entry("z", T + 20));
    Names names;
    char tag[] = "!";
    q.scan(collect, &names, tag);
    EXPECT_EQ(names, (Names{"y!", "z!", "x!"}));
    // 30 seconds reach x, the latest stamp, so the queue processes and releases all three entries.
    clock.advance(30000);
    EXPECT_TRUE(q.waitSeen(3));
}

// Entries whose stamp moves after they were filed, in a tree deep enough for
// the moved entry to stand as a separator of inner nodes.
TEST_F(TimeDelayQueueTest, AnEntryWhoseStampMovesKeepsItsPlaceAndIsFoundByIdentity) {
    constexpr int N = 300;
    const struct {
        const char *name;
        int moved;      // index of the entry whose stamp changes
        int new_stamp;  // offset from T
    } cases[] = {
        {"first moved past the last", 0, 10 * N},
        {"middle moved before the first", N / 2, -5},
        {"separator moved later", 64, 3 * N},
        {"last moved earlier", N - 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestQueue q;
        std::vector<Entry *> entries;
        char name[16];
        for (int i = 0; i < N; i++) {
            snprintf(name, sizeof name, "e%04d", i);
            // Stamps rise with i, so index i is also the entry's place in the scan order: 0 has T
            // + 100 and 299 has T + 399.
            entries.push_back(new Entry(name, T + 100 + i));
            entries.back()->get_ref(nullptr);  // the test's own
            ASSERT_EQ(q.enqueue(entries.back()), 1);
        }
        entries[c.moved]->stamp = T + c.new_stamp;
        Names order;
        char tag[] = "";
        q.scan(collect, &order, tag);
        ASSERT_EQ(order.size(), size_t(N));
        EXPECT_EQ(order[c.moved], entries[c.moved]->name);  // where it was filed
        // Equal to nothing queued now, yet it is queued: refused.
        EXPECT_EQ(q.enqueue(entries[c.moved]), 0);
        EXPECT_EQ(q.dequeue(entries[c.moved]), 1);
        EXPECT_EQ(q.dequeue(entries[c.moved]), 0);
        // The other 299 entries must still be found after the removal, and each count falls back
        // to the test's own reference.
        for (int i = 0; i < N; i++) {
            if (i != c.moved) {
                EXPECT_EQ(q.dequeue(entries[i]), 1) << i;
            }
            EXPECT_EQ(entries[i]->display_ref(), 1) << i;
            entries[i]->rel_ref(nullptr);
        }
        EXPECT_TRUE(q.processed().empty());
    }
}

TEST_F(TimeDelayQueueTest, TheDelayCountsForEntriesQueuedAfterItChanged) {
    TestQueue q(true);
    q.update_delay_time(30);
    Entry *a = new Entry("a", 0);
    q.enqueue(a);
    EXPECT_EQ(a->stamp, T + 30);
    q.update_delay_time(60);
    // The delay is added when the entry is filed, so the change to 60 leaves the stamp at T + 30.
    EXPECT_EQ(a->stamp, T + 30);
    clock.advance(30000);
    EXPECT_TRUE(q.waitSeen(1));
}

TEST_F(TimeDelayQueueTest, AnEntryThatProcessLeavesIsTriedAgainLaterNotInALoop) {
    LogCapture log;
    TestQueue q;
    // Set before enqueue, because process may read it on another thread and this write takes no
    // lock.
    q.leave_once = 1;
    q.enqueue(new Entry("stuck", T));
    ASSERT_TRUE(q.waitSeen(1));
    // The pass ends and arms the retry instead of handing the entry over again.
    ASSERT_TRUE(clock.waitForTimerDueBy(T * 1000LL + 1000));
    EXPECT_EQ(q.processed().size(), 1u);
    EXPECT_TRUE(log->contains("process left"));
    clock.advance(1000);
    ASSERT_TRUE(q.waitSeen(2));
    EXPECT_EQ(q.processed(), (Names{"stuck", "stuck"}));
}

TEST_F(TimeDelayQueueTest, AnEmptyQueueSleepsOneDay) {
    TestQueue q;
    q.enqueue(new Entry("a", T));
    ASSERT_TRUE(q.waitSeen(1));
    ASSERT_TRUE(clock.waitForArmedTimers(1));
    q.enqueue(new Entry("b", T + 2 * 86400));
    clock.advance(86400 * 1000);  // the one-day wake finds b not due
    // The first wake must have ended and armed the next timer before the clock moves by the second
    // day.
    ASSERT_TRUE(clock.waitForArmedTimers(1));
    EXPECT_EQ(q.processed().size(), 1u);
    clock.advance(86400 * 1000);
    ASSERT_TRUE(q.waitSeen(2));
}

}  // namespace

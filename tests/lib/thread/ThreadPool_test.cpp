/*
 * Exercises ThreadPool, ResultQueue and the reference counts of WorkItem and ResultItem. A test
 * fills a caller-owned UiList with items and hands it to the pool, and workers run do_work and
 * queue one result per item. The test thread then pops the results and releases them. A new item
 * or result starts with a count of 0, so whoever keeps one takes a reference first. Atomic
 * counters shared with the workers tell how many items ran or are still alive, and LogCapture
 * shows what was logged.
 */
#include "lib/thread/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <stdexcept>
#include <string>

#include "tests/support/LogCapture.h"

namespace {

// Raised by the TestItem constructor and lowered by its destructor. Atomic, because a worker may
// drop the last reference and so run the destructor on its own thread.
std::atomic<int> items_alive{0};

// A distinct type lets dynamic_cast separate results that came from do_work from the plain
// ResultItem queued for an item that threw or answered null.
class ValueResult : public ResultItem {
public:
    explicit ValueResult(int v) : value(v) {}
    int value;
};

// What do_work does: yield a value, throw, or answer null.
enum class Kind { Value, Throws, Null };

class TestItem : public WorkItem {
public:
    TestItem(Kind k, int v) : kind(k), value(v) { ++items_alive; }
    ~TestItem() override { --items_alive; }
    ResultItem *do_work() override {
        if (kind == Kind::Throws) throw std::runtime_error("bad input");
        if (kind == Kind::Null) return nullptr;
        return new ValueResult(value);
    }
    Kind kind;
    int value;
};

TEST(ThreadPool, DeliversOneResultPerItemAlsoWhenAnItemThrows) {
    LogCapture log;
    UiList<WorkItem> items;
    const Kind kinds[] = {Kind::Value, Kind::Throws, Kind::Value, Kind::Null, Kind::Throws};
    // The item's value is its index, so the two Value items carry 0 and 2.
    for (int i = 0; i < 5; ++i) items.insert_last(new TestItem(kinds[i], i));
    ResultQueue *rq = new ResultQueue;
    // Holds the queue beyond the pool's life; the matching rel_ref at the end of the test gives it
    // up.
    rq->get_ref("test");
    {
        ThreadPool pool(3);
        EXPECT_EQ(pool.processWork(items, rq), 5);
        rq->waitForCount(5);
    }  // the workers have ended: every item is released
    EXPECT_EQ(items_alive, 0);
    int values = 0, plain = 0, sum = 0;
    for (ResultItem *r = rq->pop(); r != nullptr; r = rq->pop()) {
        if (ValueResult *v = dynamic_cast<ValueResult *>(r)) {
            ++values;
            sum += v->value;
        } else {
            ++plain;
        }
        // The one reference left after pop belongs to the caller, so each result must be released
        // once here.
        EXPECT_EQ(r->display_ref(), 1);
        r->rel_ref("test");
    }
    // Of the five kinds, indexes 0 and 2 yield values (sum 2), while 1 and 4 throw and 3 answers
    // null, which makes three plain results.
    EXPECT_EQ(values, 2);
    EXPECT_EQ(sum, 0 + 2);
    EXPECT_EQ(plain, 3);
    EXPECT_EQ(log->count("ended with an exception: bad input"), 2u);
    EXPECT_EQ(log->count("yielded no result"), 1u);
    rq->rel_ref("test");
}

TEST(ThreadPool, ProcessWorkAndWaitReturnsWhenEveryItemHasRun) {
    UiList<WorkItem> items;
    TestItem *kept = new TestItem(Kind::Value, 7);
    // The extra reference keeps this item alive after the pool has released its own, so that the
    // test still owns something to release at the end.
    kept->get_ref("test");
    items.insert_last(kept);
    for (int i = 0; i < 20; ++i) items.insert_last(new TestItem(Kind::Value, i));
    ThreadPool pool(4);
    EXPECT_EQ(pool.getNumThreads(), 4);
    EXPECT_EQ(pool.processWorkAndWait(items), 21);
    EXPECT_EQ(items.size(), 21);  // the list is the caller's
    kept->rel_ref("test");
}

// Batches smaller than the pool, one after another, each waited for: the
// workers a batch leaves idle and those it woke take the next one, and no
// wake-up is lost between them.
TEST(ThreadPool, RunsManyBatchesSmallerThanThePool) {
    ThreadPool pool(4);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        UiList<WorkItem> items;
        // Gives sizes 1, 2, 3, 1, 2 and so on, always below the four workers.
        const int size = 1 + round % 3;
        for (int i = 0; i < size; ++i) items.insert_last(new TestItem(Kind::Value, i));
        ResultQueue *rq = new ResultQueue;
        rq->get_ref("test");
        ASSERT_EQ(pool.processWork(items, rq), size);
        rq->waitForCount(size);
        int sum = 0;
        for (ResultItem *r = rq->pop(); r != nullptr; r = rq->pop()) {
            if (auto *v = dynamic_cast<ValueResult *>(r)) sum += v->value;
            r->rel_ref("test");
        }
        // Values run from 0 to size - 1: a batch of 3 gives 0 + 1 + 2 = 3, as does 3 * 2 / 2.
        EXPECT_EQ(sum, size * (size - 1) / 2);
        rq->rel_ref("test");
    }
}

// Items counted as they run.
std::atomic<int> items_run{0};
class CountedItem : public WorkItem {
public:
    ResultItem *do_work() override {
        ++items_run;
        return new ResultItem;
    }
};

// The pool ended right after a batch larger than it was handed over: the
// items no worker had taken yet still run before the workers end.
TEST(ThreadPool, EndingRunsTheItemsStillPending) {
    items_run = 0;
    UiList<WorkItem> items;
    for (int i = 0; i < 64; ++i) items.insert_last(new CountedItem);
    ResultQueue *rq = new ResultQueue;
    rq->get_ref("test");
    {
        // There is no waitForCount in this block, so leaving it is what has to see all 64 items
        // through.
        ThreadPool pool(2);
        EXPECT_EQ(pool.processWork(items, rq), 64);
    }
    // Every worker has ended: each item's result is queued.
    EXPECT_EQ(items_run, 64);
    int results = 0;
    // The count goes up after each release, together with the next pop. The last increment
    // accompanies the pop that returns null, so 64 results give exactly 64.
    for (ResultItem *r = rq->pop(); r != nullptr; r = rq->pop(), ++results) r->rel_ref("test");
    EXPECT_EQ(results, 64);
    rq->rel_ref("test");
}

TEST(ThreadPool, HasAtLeastOneWorker) {
    // A request for 0 threads is raised to 1; with no worker at all, processWorkAndWait below
    // could not finish.
    ThreadPool pool(0);
    EXPECT_EQ(pool.getNumThreads(), 1);
    UiList<WorkItem> items;
    items.insert_last(new TestItem(Kind::Value, 1));
    EXPECT_EQ(pool.processWorkAndWait(items), 1);
}

TEST(ResultQueue, ClearReleasesEveryResultWithItsLabel) {
    ResultQueue q;
    ResultItem *a = new ResultItem, *b = new ResultItem;
    q.push(a);
    q.push(b);
    // Capturing starts after the pushes, so the references they take leave no lines here and two
    // lines are left to expect.
    LogCapture log(DBG_REFCOUNT);
    q.clear();
    EXPECT_TRUE(q.empty());
    std::vector<std::string> lines = log->lines();
    ASSERT_EQ(lines.size(), 2u);
    // The address varies from run to run, so any hexadecimal one matches; the label must be the
    // full signature of clear.
    const std::regex form(
        R"(-REF\(ResultItem\): 0x[0-9a-f]+: count decremented to 0, label void ResultQueue::clear\(\)\.)");
    for (const std::string &l : lines) EXPECT_TRUE(std::regex_search(l, form)) << l;
}

TEST(ResultQueue, ClearOfAnEmptyQueueReleasesNothing) {
    ResultQueue q;
    LogCapture log(DBG_REFCOUNT);
    q.clear();
    EXPECT_TRUE(log->lines().empty());
}

TEST(ResultQueue, PopTakesResultsInArrivalOrder) {
    ResultQueue q;
    EXPECT_EQ(q.pop(), nullptr);
    ResultItem *a = new ResultItem, *b = new ResultItem;
    q.push(a);
    q.push(b);
    q.waitForResult();
    EXPECT_EQ(q.pop(), a);
    EXPECT_EQ(q.pop(), b);
    EXPECT_TRUE(q.empty());
    // Pop passed the queue's reference on to the test, which has to release it itself.
    a->rel_ref(nullptr);
    b->rel_ref(nullptr);
}

TEST(WorkItem, ReferenceLinesNameTheAddressAndTheLabel) {
    LogCapture log(DBG_REFCOUNT);
    TestItem *w = new TestItem(Kind::Value, 0);
    EXPECT_EQ(w->get_ref("caller"), 1);
    EXPECT_EQ(w->rel_ref(nullptr), 0);
    EXPECT_EQ(items_alive, 0);
    char up[128], down[128];
    snprintf(up, sizeof up, "+REF(WorkItem): %p: count incremented to 1, label caller.\n",
             static_cast<void *>(w));
    snprintf(down, sizeof down, "-REF(WorkItem): %p: count decremented to 0, label NULL.\n",
             static_cast<void *>(w));
    EXPECT_TRUE(log->contains(up));
    EXPECT_TRUE(log->contains(down));
}

// A new ResultItem has a count of 0, so the very first release goes below zero. The empty pattern
// accepts any output; what counts is that the process dies.
TEST(ResultItemDeathTest, AReleaseBelowZeroAborts) {
    EXPECT_DEATH(
        {
            // On the heap: a release that reached 0 would delete it.
            ResultItem *stray = new ResultItem;
            stray->rel_ref("twice");
        },
        "");
}

}  // namespace

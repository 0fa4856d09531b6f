// The cut of a step's machines into the tracker's work items, node by node,
// the run of a batch: on the pool, or on the calling thread for a lone
// item or one item at a time when a machine is listed in two nodes; and
// parts claimed in turn by the calling thread and the pool's takers.
#include "cm/preempt/PreemptResourcesTrackerSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/job/Node.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"

namespace {

class TrackerSupportTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        std::string text = "class default {\n}\n";
        for (int i = 0; i < 10; i++) text += "machine b" + std::to_string(i) + " {\n}\n";
        ASSERT_EQ(cfg.read(text), 0);
        for (int i = 0; i < 10; i++) {
            Machine *m = Machine::find_machine(("b" + std::to_string(i)).c_str());
            ASSERT_NE(m, nullptr);
            machines.push_back(dynamic_cast<cmMachine *>(m));
        }
        step = new cmStep;
        step->get_ref("test");
        step->id("b1.1.0");
    }
    void TearDown() override {
        step->rel_ref("test");
        for (cmMachine *m : machines) m->rel_ref("test");
        delete process->cm_thread_pool;
        delete process->globalCMFairShareHashtable;
    }
    void node(int first, int count) {
        Node *n = new Node;
        for (int i = first; i < first + count; i++) {
            Node::machine_cursor_t link = nullptr;
            n->addMachine(machines[static_cast<size_t>(i)], link);
        }
        step->addNode(n);
    }
    static std::vector<size_t> sizes(std::vector<tracker::Slice> &slices) {
        std::vector<size_t> out;
        for (auto &s : slices) {
            out.push_back(s.machines->size());
            delete s.machines;
            delete s.usages;
        }
        return out;
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    std::vector<cmMachine *> machines;
    cmStep *step = nullptr;
};

TEST_F(TrackerSupportTest, ItemsTakeAnEvenShareOrTheLeastAndNeverSpanTwoNodes) {
    struct Case {
        std::vector<int> nodes;  // machines per node
        int threads;
        int least;
        std::vector<size_t> items;
    };
    const Case cases[] = {
        {{10}, 4, 1, {3, 3, 3, 1}},
        {{10}, 4, 5, {5, 5}},
        {{3, 3}, 2, 4, {3, 3}},
        {{3, 3}, 2, 1, {3, 3}},
        {{3, 3}, 8, 1, {1, 1, 1, 1, 1, 1}},
        {{10}, 1, 1, {10}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, least " + std::to_string(c.least));
        UiList<Node>::cursor_t nc = nullptr;
        while (step->getFirstNode(nc) != nullptr) step->removeNode(nc);
        int first = 0;
        for (int count : c.nodes) {
            node(first, count);
            first += count;
        }
        delete process->cm_thread_pool;
        process->cm_thread_pool = new ThreadPool(c.threads);
        process->min_machines_per_thread = c.least;
        tracker::Slices cut = tracker::sliceStep(step, false);
        EXPECT_FALSE(cut.shared_machine);
        std::vector<tracker::Slice> &slices = cut.slices;
        // Each machine with its node's usage, in node order.
        size_t k = 0;
        for (auto &s : slices) {
            ASSERT_EQ(s.usages->size(), s.machines->size());
            for (size_t i = 0; i < s.machines->size(); i++, k++) {
                EXPECT_EQ((*s.machines)[i], machines[k]);
                EXPECT_NE((*s.usages)[i], nullptr);
            }
        }
        EXPECT_EQ(sizes(slices), c.items);
    }
}

// A machine of two nodes is reported, and left out of the later node's
// slices when each machine is to be visited once.
TEST_F(TrackerSupportTest, AMachineInTwoNodesIsReportedAndCanBeVisitedOnce) {
    node(0, 3);
    node(2, 2);
    // Five machines on three threads: two a slice.
    process->cm_thread_pool = new ThreadPool(3);
    process->min_machines_per_thread = 1;
    for (bool once : {false, true}) {
        SCOPED_TRACE(once);
        tracker::Slices cut = tracker::sliceStep(step, false, once);
        EXPECT_TRUE(cut.shared_machine);
        std::vector<tracker::Slice> &slices = cut.slices;
        EXPECT_EQ(slices.back().machines->back(), machines[3]);
        EXPECT_EQ(slices.back().usages->size(), slices.back().machines->size());
        EXPECT_EQ(sizes(slices),
                  once ? (std::vector<size_t>{2, 1, 1}) : (std::vector<size_t>{2, 1, 2}));
    }
}

// An item that notes where and in which order it ran.
class Noting : public WorkItem {
public:
    struct Result : ResultItem {
        int index;
    };
    Noting(int i, std::vector<int> &order, std::vector<std::thread::id> &threads, std::mutex &mtx)
        : index(i), order(order), threads(threads), mtx(mtx) {}
    ResultItem *do_work() override {
        std::lock_guard<std::mutex> hold(mtx);
        order.push_back(index);
        threads.push_back(std::this_thread::get_id());
        Result *r = new Result;
        r->index = index;
        return r;
    }

private:
    int index;
    std::vector<int> &order;
    std::vector<std::thread::id> &threads;
    std::mutex &mtx;
};

TEST_F(TrackerSupportTest, EachItemsResultIsTakenOnTheCallingThreadAndOneAtATimeRunsThereInOrder) {
    process->cm_thread_pool = new ThreadPool(4);
    for (bool one_at_a_time : {false, true}) {
        SCOPED_TRACE(one_at_a_time);
        std::vector<int> order;
        std::vector<std::thread::id> threads;
        std::mutex mtx;
        UiList<WorkItem> items;
        for (int i = 0; i < 6; i++) {
            WorkItem *w = new Noting(i, order, threads, mtx);
            w->get_ref("test");
            items.insert_last(w);
        }
        std::vector<int> taken;
        std::vector<std::thread::id> taking;
        tracker::run(items, one_at_a_time, [&](ResultItem *r) {
            taken.push_back(dynamic_cast<Noting::Result *>(r)->index);
            taking.push_back(std::this_thread::get_id());
        });
        EXPECT_EQ(items.size(), 0);
        std::vector<int> sorted = taken;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4, 5}));
        for (std::thread::id t : taking) EXPECT_EQ(t, std::this_thread::get_id());
        if (one_at_a_time) {
            EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
            EXPECT_EQ(taken, order);
            for (std::thread::id t : threads) EXPECT_EQ(t, std::this_thread::get_id());
        }
    }
}

// With a pool, a batch of several items runs on its threads, a lone item or
// one at a time on the calling thread (handing one item over costs more
// than it).
TEST_F(TrackerSupportTest, ALoneItemRunsOnTheCallingThreadABatchOnThePool) {
    process->cm_thread_pool = new ThreadPool(4);
    struct Case {
        int items;
        bool one_at_a_time;
        bool here;
    };
    for (const Case c : {Case{1, false, true}, Case{2, false, false}, Case{6, false, false},
                         Case{1, true, true}, Case{6, true, true}}) {
        SCOPED_TRACE(std::to_string(c.items) + (c.one_at_a_time ? " one at a time" : ""));
        std::vector<int> order;
        std::vector<std::thread::id> threads;
        std::mutex mtx;
        UiList<WorkItem> items;
        for (int i = 0; i < c.items; i++) {
            WorkItem *w = new Noting(i, order, threads, mtx);
            w->get_ref("test");
            items.insert_last(w);
        }
        int taken = 0;
        tracker::run(items, c.one_at_a_time, [&](ResultItem *) { taken++; });
        EXPECT_EQ(taken, c.items);
        ASSERT_EQ(threads.size(), static_cast<size_t>(c.items));
        for (std::thread::id t : threads) EXPECT_EQ(t == std::this_thread::get_id(), c.here);
    }
}

// Each part runs once, on whichever thread claimed it, and every part has
// run when the call returns; more takers than parts, or no part, leave the
// extra takers nothing. A taker yields a result, so nothing is logged.
TEST(TrackerRunAlongside, EveryPartRunsOnceAndHasRunWhenTheCallReturns) {
    struct Case {
        int threads;
        size_t takers;
        size_t parts;
    };
    for (const Case c :
         {Case{1, 1, 0}, Case{2, 1, 1}, Case{4, 3, 8}, Case{4, 7, 3}, Case{8, 7, 200}}) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.parts) + " parts");
        LogCapture log;
        std::vector<std::atomic<int>> runs(c.parts);
        {
            ThreadPool pool(c.threads);
            tracker::runAlongside(pool, c.takers, c.parts, [&](size_t k) {
                // Long enough for the takers to come in.
                volatile unsigned spin = 0;
                for (int i = 0; i < 20000; i++) spin = spin + 1;
                runs[k].fetch_add(1);
            });
            for (size_t k = 0; k < c.parts; k++) EXPECT_EQ(runs[k].load(), 1) << k;
        }  // the pool's late takers have ended
        for (size_t k = 0; k < c.parts; k++) EXPECT_EQ(runs[k].load(), 1) << k;
        EXPECT_EQ(log->count("yielded no result"), 0u);
    }
}

// A worker the call's taker waits behind until after the call.
class Holding : public WorkItem {
public:
    ResultItem *do_work() override {
        std::unique_lock<std::mutex> hold(mtx);
        let_go = changed.wait_for(hold, std::chrono::seconds(60), [this] { return go; });
        return new ResultItem;
    }
    void release() {
        std::lock_guard<std::mutex> hold(mtx);
        go = true;
        changed.notify_all();
    }
    std::mutex mtx;
    std::condition_variable changed;
    bool go = false;
    // Written before the item's result is queued.
    bool let_go = false;
};

// The call returns only once its taker has ended: with the pool's only
// worker held, the calling thread runs every part, yet waits until the
// taker, run after the hold, has found nothing left.
TEST(TrackerRunAlongside, TheCallReturnsOnlyOnceEveryTakerHasEnded) {
    auto *hold = new Holding;
    hold->get_ref("test");
    UiList<WorkItem> held;
    held.insert_last(hold);
    auto *rq = new ResultQueue;
    rq->get_ref("test");
    std::vector<std::thread::id> where(4);
    std::atomic<size_t> parts_run{0};
    std::atomic<bool> returned{false};
    std::thread::id calling;
    {
        ThreadPool pool(1);
        pool.processWork(held, rq);
        std::thread caller([&] {
            calling = std::this_thread::get_id();
            tracker::runAlongside(pool, 1, where.size(), [&](size_t k) {
                where[k] = std::this_thread::get_id();
                parts_run.fetch_add(1);
            });
            returned = true;
        });
        while (parts_run.load() < where.size()) std::this_thread::yield();
        // Every part has run on the calling thread; its taker is still
        // queued behind the held worker, so the call must not return, however
        // long it is given.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        while (!returned.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        EXPECT_FALSE(returned.load());
        hold->release();
        caller.join();
        EXPECT_TRUE(returned.load());
        for (std::thread::id t : where) EXPECT_EQ(t, calling);
        rq->waitForCount(1);
    }
    EXPECT_TRUE(hold->let_go);
    rq->rel_ref("test");
    hold->rel_ref("test");
}

}  // namespace

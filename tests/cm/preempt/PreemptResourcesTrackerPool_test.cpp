// The tracker's charges and give-backs on the central manager's pool, or on
// the calling thread without one, leave the same: random passes of steps
// of one to three machines (one item, or one per machine on the pool), each
// placed step charged before the next and some given back, give the same
// solutions, reasons and schedule results (entries and encoded form), and
// the machines and totals hold the same before every step.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cm/machine/cmMachine.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/ThreadPool.h"
#include "tests/cm/PassOutcomes.h"

namespace {

constexpr int MACHINES = 24;

class TrackerPoolTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cluster = makePassCluster(MACHINES).cluster; }
    static BenchPlacementCluster *cluster;

    void TearDown() override {
        delete cluster->process.cm_thread_pool;
        cluster->process.cm_thread_pool = nullptr;
    }

    // Every machine's virtual tasks at the current space, in path order,
    // and the totals the items' results carry: the class's free machines
    // and initiators, the idle machines.
    static std::string tasksHeld() {
        std::string out = std::to_string(cluster->cls->num_node_avail.getVirtual()) + " " +
                          std::to_string(cluster->cls->num_init_avail.getVirtual()) + " " +
                          std::to_string(cluster->hard.num_idle_machines_avail.getVirtual()) + ":";
        for (cmMachine *m : cluster->all) {
            ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
            out += std::to_string(m->tasks_running.getVirtual()) + " ";
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        }
        return out;
    }

    struct Run {
        std::vector<PassOutcome> outcomes;
        std::vector<std::string> held;  // before each step
    };
    static Run pass(const std::vector<cmStep *> &steps, unsigned seed, int threads) {
        delete cluster->process.cm_thread_pool;
        cluster->process.cm_thread_pool = threads > 0 ? new ThreadPool(threads) : nullptr;
        Run run;
        run.outcomes =
            passOutcomes(*cluster, steps, seed, [&](size_t) { run.held.push_back(tasksHeld()); });
        return run;
    }
};

BenchPlacementCluster *TrackerPoolTest::cluster = nullptr;

TEST_F(TrackerPoolTest, ChargesOnThePoolAndOnTheCallingThreadAgree) {
    for (unsigned seed : {3u, 17u, 40u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        fillAtRandom(*cluster, rng);
        std::vector<cmStep *> steps;
        for (int i = 0; i < 60; i++)
            steps.push_back(cluster->newStep(1 + static_cast<int>(rng() % 3), false, false,
                                             1 + static_cast<int>(rng() % 6)));
        const Run alone = pass(steps, seed, 0);
        for (int threads : {2, 3}) {
            SCOPED_TRACE(threads);
            const Run pooled = pass(steps, seed, threads);
            ASSERT_EQ(pooled.outcomes.size(), alone.outcomes.size());
            for (size_t i = 0; i < alone.outcomes.size(); i++) {
                EXPECT_EQ(pooled.outcomes[i], alone.outcomes[i]) << "step " << i;
                EXPECT_EQ(pooled.held[i], alone.held[i]) << "before step " << i;
            }
        }
        // Lone items and batches both charged, and some steps refused, or
        // the comparison shows little.
        int one = 0, several = 0, refused = 0;
        for (const PassOutcome &o : alone.outcomes) {
            if (o.machines.empty())
                refused++;
            else if (o.machines.size() == 1)
                one++;
            else
                several++;
        }
        EXPECT_GT(one, 0);
        EXPECT_GT(several, 0);
        EXPECT_GT(refused, 0);
    }
}

}  // namespace

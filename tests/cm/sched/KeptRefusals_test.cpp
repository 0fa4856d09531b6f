// Refusals kept within a pass change nothing a placement gives: random
// clusters and steps placed as a dispatch pass places them (each placed
// step charged before the next, some given back within the pass), once
// with kept refusals and once without, give the same solutions, reasons
// and schedule results (their entries and their encoded form, tables
// shared between steps included): the walk passing machines over on their
// kept refusals (steps of one node requirement) leaves what its visits do,
// and a walk wholly refused on them, given again whole to the next step of
// its kind, leaves what walking it does.
#include "cm/sched/KeptRefusals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/cm/cmBenchPlacement.h"
#include "cm/place/SchedStructs.h"
#include "cm/sched/SchedulingReasons.h"
#include "lib/job/Node.h"
#include "lib/job/StepScheduleResult.h"
#include "lib/job/Task.h"
#include "tests/support/MemoryStream.h"

namespace {

constexpr int MACHINES = 48;

// One step's outcome: its machines in solution order, the reasons left by
// its placement and its schedule result per machine.
struct Outcome {
    std::vector<std::string> machines;
    std::string reasons;
    std::vector<std::string> results;
    std::vector<char> encoded;  // the schedule result's stream form

    bool operator==(const Outcome &o) const {
        return machines == o.machines && reasons == o.reasons && results == o.results &&
               encoded == o.encoded;
    }
};

std::vector<std::string> machinesOf(Accumulator *acc) {
    std::vector<std::string> out;
    for (int k = 0; k < acc->max_nodes; k++)
        for (Machine_Allocation *a : acc->run_list[k])
            out.push_back(std::string(a->cm_machine->name()) + "/" + std::to_string(a->num_tasks));
    return out;
}

class KeptRefusalsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        cluster = new BenchPlacementCluster(MACHINES, "class other {\n}\n");
        ZV_LOCK_WRITE(cluster->process.classpath.lock, "classpath");
        other = cluster->process.classpath.do_get("other");
        ZV_LOCK_RELEASE(cluster->process.classpath.lock, "classpath");
    }
    // Never destroyed: its destructor takes locks after the main thread's
    // lock records are gone at exit.
    static BenchPlacementCluster *cluster;
    // A class the machines do not run: a refusal of its own key.
    static ClassRec *other;

    void TearDown() override { KeptRefusals::keepForTesting(true); }

    // Machines filled at random (real tasks, as running steps leave them),
    // outside any pass.
    void fill(std::mt19937 &rng) {
        for (cmMachine *m : cluster->all) {
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            m->tasks_running.setReal(static_cast<int>(rng() % (SLOTS + 1)));
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        }
    }

    // One pass over steps; seed draws which placed steps are given back
    // within it, alike in both runs.
    std::vector<Outcome> pass(const std::vector<cmStep *> &steps, unsigned seed, bool keep) {
        KeptRefusals::keepForTesting(keep);
        std::mt19937 rng(seed);
        std::vector<Outcome> out;
        std::vector<std::pair<cmStep *, Accumulator *>> charged;
        std::vector<cmStep *> given_back;
        {
            KeptRefusals::Pass kept;
            for (cmStep *s : steps) {
                StepScheduleResult::setupScheduleResult(s);
                Accumulator *acc = cluster->place(s);
                Outcome o;
                string text;
                SchedulingReasons::getReport(text);
                o.reasons = text.c_str();
                ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
                StepScheduleResult::transferScheduleResult(s);
                if (const StepScheduleResult *r = s->scheduleResult()) {
                    for (cmMachine *m : cluster->all)
                        if (const auto *e = r->machineResult(m->name()))
                            o.results.push_back(std::string(m->name()) + ":" +
                                                std::to_string(e->code) + ":" + e->text + ":" +
                                                std::to_string(e->tasks_met));
                    MemoryStream form;
                    EXPECT_TRUE(const_cast<StepScheduleResult *>(r)->route(form));
                    o.encoded = form.bytes();
                }
                ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
                if (acc != nullptr) {
                    o.machines = machinesOf(acc);
                    cluster->charge(s, acc);
                    charged.emplace_back(s, acc);
                }
                out.push_back(o);
                // Now and then a placed step gives its machines back.
                if (!charged.empty() && rng() % 4 == 0) {
                    auto [back, back_acc] = charged[rng() % charged.size()];
                    if (std::find(given_back.begin(), given_back.end(), back) == given_back.end()) {
                        cluster->discharge(back);
                        given_back.push_back(back);
                    }
                }
            }
        }
        for (auto &[s, acc] : charged) {
            if (std::find(given_back.begin(), given_back.end(), s) == given_back.end())
                cluster->discharge(s);
            acc->rel_ref("test");
        }
        return out;
    }

    // The pass over steps with keeping and without gives each step the
    // same outcome.
    void expectAgree(const std::vector<cmStep *> &steps, unsigned seed) {
        const std::vector<Outcome> without = pass(steps, seed, false);
        const std::vector<Outcome> with = pass(steps, seed, true);
        ASSERT_EQ(with.size(), without.size());
        int placed = 0;
        for (size_t i = 0; i < with.size(); i++) {
            EXPECT_EQ(with[i], without[i]) << "step " << i;
            if (!without[i].machines.empty()) placed++;
        }
        // Both kinds of step occur, or the comparison shows little.
        EXPECT_GT(placed, 0);
        EXPECT_LT(placed, static_cast<int>(with.size()));
    }
};

BenchPlacementCluster *KeptRefusalsTest::cluster = nullptr;
ClassRec *KeptRefusalsTest::other = nullptr;

TEST_F(KeptRefusalsTest, PassesWithAndWithoutKeptRefusalsAgree) {
    ASSERT_TRUE(cluster->ok);
    ASSERT_NE(other, nullptr);
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        fill(rng);
        std::vector<cmStep *> steps;
        for (int i = 0; i < 40; i++) {
            const int count = 1 + static_cast<int>(rng() % 16);
            const bool preferences = rng() % 5 == 0;
            const bool not_shared = rng() % 10 == 0;
            const int per_machine = 1 + static_cast<int>(rng() % 3);
            ClassRec *of = rng() % 8 == 0 ? other : nullptr;
            cmStep *s = cluster->newStep(count, preferences, not_shared, per_machine, of);
            // Now and then a second node requirement: every machine visited.
            if (rng() % 6 == 0) {
                auto *second = new Node;
                const int more = 1 + static_cast<int>(rng() % 4);
                second->instances(more, more);
                second->addTask(new Task(Task::PARALLEL, 1));
                s->addNode(second);
                cluster->build(s);
            }
            steps.push_back(s);
        }
        expectAgree(steps, seed);
    }
}

// Runs of steps of a few kinds, most refused on every machine (a class the
// machines do not run, more tasks a machine than any has free), between
// steps that are placed and given back: the walks a run repeats are given
// kept, and each placement or give-back between them must end that.
TEST_F(KeptRefusalsTest, RefusedWalksGivenKeptAgree) {
    ASSERT_TRUE(cluster->ok);
    ASSERT_NE(other, nullptr);
    for (unsigned seed : {11u, 12u, 13u, 14u, 15u, 16u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        // Most machines nearly full: a step of several tasks a machine is
        // refused on each.
        for (cmMachine *m : cluster->all) {
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            m->tasks_running.setReal(SLOTS - static_cast<int>(rng() % 3));
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        }
        std::vector<cmStep *> steps;
        while (steps.size() < 60) {
            const int kind = static_cast<int>(rng() % 4);
            const int run = 1 + static_cast<int>(rng() % 5);
            for (int i = 0; i < run; i++) {
                switch (kind) {
                    case 0:  // fits on one machine or two
                        steps.push_back(
                            cluster->newStep(1 + static_cast<int>(rng() % 2), false, false, 1));
                        break;
                    case 1:  // a class no machine runs
                        steps.push_back(cluster->newStep(2, false, false, 1, other));
                        break;
                    case 2:  // more tasks a machine than any has free
                        steps.push_back(cluster->newStep(2, false, false, 3));
                        break;
                    default:  // the whole machine, with tasks or not
                        steps.push_back(cluster->newStep(1, false, true, 1));
                        break;
                }
            }
        }
        expectAgree(steps, seed);
    }
}

}  // namespace

// Kept walks pass a run of passed-over machines of one unchanged band in
// one step: on a cluster of several bands, with machines at and around the
// band edges changed between steps (room freed, filled up, generation
// moved), passes with kept refusals and without give every step the same
// outcome, so no passed run goes on into a band that changed.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/cm/cmBenchPlacement.h"
#include "cm/sched/KeptRefusals.h"
#include "cm/sched/MachineCheckGeneration.h"
#include "tests/cm/PassOutcomes.h"

namespace {

// Over two band edges, and a third band left partly filled.
constexpr int MACHINES = 2 * machine_check::BAND + 22;

class KeptRefusalsBandsTest : public PassClusterTest<MACHINES> {
protected:
    void TearDown() override { KeptRefusals::keepForTesting(true); }

    // The machine with free tasks free, its generation moved.
    static void setChanged(cmMachine *m, int free) {
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        m->tasks_running.setReal(SLOTS - free);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        machine_check::changed(m);
    }
};

// Every machine full but a few past each band edge: a fitting step passes
// over full machines of two or three bands before the one it places on,
// and the next step of its kind is given that stretch. Between steps a
// machine just before or after an edge is changed: a passed run of the
// band before it must stop at the edge, and the changed machine visited.
TEST_F(KeptRefusalsBandsTest, PassedRunsStopAtBandEdges) {
    ASSERT_TRUE(cluster->ok);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(cluster->all.size(), static_cast<size_t>(MACHINES));
    constexpr int B = machine_check::BAND;
    for (size_t k = 0; k < cluster->all.size(); k++)
        ASSERT_EQ(machine_check::bandOf(cluster->all[k]), static_cast<int>(k) / B);
    struct Change {
        const char *what;
        std::function<void(cmMachine *)> apply;
    };
    const std::vector<Change> changes = {
        {"room freed", [](cmMachine *m) { setChanged(m, 4); }},
        {"filled up", [](cmMachine *m) { setChanged(m, 0); }},
        {"generation moved", [](cmMachine *m) { machine_check::changed(m); }},
    };
    // The machines changed, at and around the edges, and those with room
    // from the pass's start.
    const std::vector<int> edges = {B - 2, B - 1, B, B + 1, 2 * B - 1, 2 * B, 2 * B + 1};
    const std::vector<int> roomy = {B + 6, B + 30, 2 * B + 4, 2 * B + 12, MACHINES - 1};
    for (const Change &change : changes) {
        for (unsigned seed : {61u, 62u, 63u}) {
            SCOPED_TRACE(std::string(change.what) + ", seed " + std::to_string(seed));
            std::mt19937 rng(seed);
            const std::vector<cmStep *> steps =
                runsOfKinds(*cluster, other, rng,
                            {StepKind::TWO_TASKS, StepKind::TWO_TASKS, StepKind::TWO_MACHINES,
                             StepKind::OTHER_CLASS, StepKind::ONE_TASK},
                            60);
            int crossed = 0;
            const std::vector<PassOutcome> outcomes =
                expectPassesAgree(*cluster, steps, seed, [&](size_t i) {
                    if (i == 0) {
                        for (cmMachine *m : cluster->all) setChanged(m, 0);
                        for (int k : roomy) setChanged(cluster->all[k], SLOTS);
                    }
                    if (i % 3 == 2) change.apply(cluster->all[edges[(i / 3) % edges.size()]]);
                });
            // Placed steps passed over the first band's edge to their machines.
            for (const PassOutcome &o : outcomes)
                for (size_t k = B; k < cluster->all.size(); k++)
                    if (!o.machines.empty() &&
                        o.machines[0].rfind(std::string(cluster->all[k]->name()) + "/", 0) == 0)
                        crossed++;
            EXPECT_GT(crossed, 5);
        }
    }
}

}  // namespace

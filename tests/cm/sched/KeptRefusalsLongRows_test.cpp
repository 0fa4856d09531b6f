// Rows of passed-over machines long enough that their reasons are held as
// runs in several parts (a long run made longer by fewer than half its
// texts): passes with kept refusals and without give every step the same
// machines, reasons and results, whether the runs are given in stretches
// of fitting steps or in walks kept whole for refused ones.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "bench/cm/cmBenchPlacement.h"
#include "cm/sched/KeptRefusals.h"
#include "cm/sched/MachineCheckGeneration.h"
#include "tests/cm/PassOutcomes.h"

namespace {

// Rows of hundreds of machines: past twice the 64 texts added one by one
// after a run.
constexpr int MACHINES = 300;

class KeptRefusalsLongRowsTest : public PassClusterTest<MACHINES> {
protected:
    void TearDown() override { KeptRefusals::keepForTesting(true); }
};

// Each machine has room for one step of two tasks: such steps fill the
// machines in path order, each passing over one more full machine than the
// one before it. Between them, pairs of steps no machine takes (the whole
// machine, a class no machine runs) pass over every machine, the second
// of a pair given the first's walk kept whole.
TEST_F(KeptRefusalsLongRowsTest, RowsHeldInPartsAgree) {
    ASSERT_TRUE(cluster->ok);
    ASSERT_NE(other, nullptr);
    for (StepKind refused : {StepKind::WHOLE_MACHINE, StepKind::OTHER_CLASS}) {
        SCOPED_TRACE(refused == StepKind::WHOLE_MACHINE ? "whole machine" : "other class");
        std::vector<cmStep *> steps;
        while (steps.size() < static_cast<size_t>(MACHINES) * 7 / 4)
            for (int i = 0; i < 10; i++)
                steps.push_back(stepOfKind(*cluster, other, i < 8 ? StepKind::TWO_TASKS : refused));
        const std::vector<PassOutcome> outcomes =
            expectPassesAgree(*cluster, steps, 71, [&](size_t i) {
                if (i != 0) return;
                for (cmMachine *m : cluster->all) {
                    ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
                    m->tasks_running.setReal(SLOTS - 2);
                    ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
                    machine_check::changed(m);
                }
            });
        // Nearly every machine was filled, in path order: the rows grew to
        // nearly the whole cluster.
        std::set<std::string> filled;
        for (const PassOutcome &o : outcomes)
            if (!o.machines.empty()) filled.insert(o.machines[0]);
        EXPECT_GT(filled.size(), static_cast<size_t>(MACHINES) * 9 / 10);
    }
}

}  // namespace

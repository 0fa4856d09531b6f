// A rebalance pass of system priorities over 100,000 held steps whose
// priority has not changed: one SYSPRIO evaluation per step during the scan
// and nothing to re-file.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/step/cmStep.h"
#include "cm/timed/IntervalTimers.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmTestConfig.h"

namespace {

// Times Rebalance::IntervalAction by calling it directly on steps placed in the hold path. Process
// gives each step the priority that calculate_sysprio() returns and keeps a copy in before, which
// is compared after the loop to prove that the passes changed nothing.
constexpr int STEPS = 100000;

struct Process {
    Process() {
        Thread::setup();
        config.read("SYSPRIO = UserQueuedJobs + GroupQueuedJobs + QDate\n");
        for (int n = 0; n < STEPS; n++) {
            auto *s = new cmStep;
            s->get_ref("bench");
            s->id(("rb.1." + std::to_string(n)).c_str());
            s->insertState(STATE_HOLD);
            s->sysprio(s->calculate_sysprio());
            // Kept in the same order as steps, so before[i] belongs to steps[i].
            before.push_back(s->sysprio());
            cm::holdpath.insert_element(s);
            steps.push_back(s);
        }
    }
    cm process;
    cmTestConfig config;
    std::vector<cmStep *> steps;
    std::vector<int> before;
};

void BM_RebalanceUnchanged(benchmark::State &state) {
    // Static, so the 100,000 steps are built once however often the framework calls this function.
    static Process p;
    // Catches a configuration that was not read, since the constructor drops the result of read().
    if (ZvConfig::this_cluster == nullptr || ZvConfig::this_cluster->sysprio_expr() == nullptr) {
        state.SkipWithError("SYSPRIO is not configured");
        return;
    }
    Rebalance rebalance;
    for (auto _ : state) rebalance.IntervalAction();
    for (size_t i = 0; i < p.steps.size(); i++)
        if (p.steps[i]->sysprio() != p.before[i]) state.SkipWithError("a priority changed");
    state.SetItemsProcessed(state.iterations() * STEPS);
}
BENCHMARK(BM_RebalanceUnchanged)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

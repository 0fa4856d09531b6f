// The central manager's step: insertion and removal in the waiting order's
// index at 10^5 steps, and the system priority over its fifteen variables
// with the cluster's expression language.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "cm/core/cm.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/step/cmStep.h"
#include "lib/util/BTreeManager.h"
#include "tests/cm/cmTestConfig.h"

namespace {

// Steps with distinct keys in a random order, kept for the whole run, in
// the order as the central manager's indexes keep it (with its order key)
// and in one that compares steps at every search step.
struct PrioFixture {
    explicit PrioFixture(int n)
        : keyed(step_prio_compare, step_prio_key), plain(step_prio_compare) {
        std::mt19937 random(7);
        for (int i = 0; i < n; i++) {
            cmStep *s = new cmStep;
            s->get_ref("bench");
            s->queueSysprio(static_cast<int>(random() % 1000));
            s->adj_q_date = static_cast<int>(1700000000 + random() % 100000);
            s->StepCnt = static_cast<unsigned>(i + 1);
            if (random() % 50 == 0) s->flags(Step::FLAG_ORDERED);
            steps.push_back(s);
            keyed.enqueue(s, nullptr);
            plain.enqueue(s, nullptr);
        }
        std::shuffle(steps.begin(), steps.end(), random);
    }
    cm process;
    std::vector<cmStep *> steps;
    BTreeManager<cmStep, cmStep> keyed;
    BTreeManager<cmStep, cmStep> plain;
};

PrioFixture &prioFixture() {
    static std::unique_ptr<PrioFixture> f;
    if (!f) f = std::make_unique<PrioFixture>(100000);
    return *f;
}

// One step taken out of the index and put back: two operations. Argument
// 1: the index with the order key, 0: compares only.
void BM_StepPrioIndex_RemoveInsert(benchmark::State &state) {
    PrioFixture &f = prioFixture();
    BTreeManager<cmStep, cmStep> &index = state.range(0) != 0 ? f.keyed : f.plain;
    size_t i = 0;
    for (auto _ : state) {
        // The fixture's own reference keeps the step while it is out.
        cmStep *s = f.steps[i];
        benchmark::DoNotOptimize(index.dequeue(s));
        benchmark::DoNotOptimize(index.enqueue(s, nullptr));
        if (++i == f.steps.size()) i = 0;
    }
    state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(BM_StepPrioIndex_RemoveInsert)->Arg(1)->Arg(0);

const char *const SYSPRIO =
    "SYSPRIO = GroupQueuedJobs + GroupRunningJobs + GroupTotalJobs + GroupTotalShares + "
    "GroupUsedShares + GroupUsedHxShares + UserQueuedJobs + UserRunningJobs + UserTotalJobs + "
    "UserTotalShares + UserUsedShares + UserUsedHxShares + JobIsHalvex + QDate + UserHoldTime\n";

void BM_CalculateSysprio(benchmark::State &state) {
    cm process;
    cmTestConfig config;
    if (config.read(SYSPRIO) != 0) {
        state.SkipWithError("the configuration was not read");
        return;
    }
    UserRec user("bench-user");
    GroupRec group("bench-group");
    user.steps_queued = 3;
    user.steps_total = 5;
    group.steps_queued = 4;
    cmStep step;
    step.id("bench.1.0");
    step.user_rec = &user;
    step.group_rec = &group;
    step._qdate = 100;
    // 3 + 5 + 4 + 100: anything else means no evaluation took place.
    if (step.calculate_sysprio() != 112) {
        state.SkipWithError("SYSPRIO was not evaluated: the expression language is not linked");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(step.calculate_sysprio());
}
BENCHMARK(BM_CalculateSysprio);

}  // namespace

BENCHMARK_MAIN();

// Hard::schedule_step at V0 on large clusters of alike machines on the
// server path (one machine group): a 16-machine step on an idle cluster, the
// full walk of a busy one, and a pass over idle steps of 1 to 16 machines
// (a fifth of them with preferences, a tenth not_shared), each step placed
// charged to the timeline before the next is tried, and the same pass once
// ten top dogs are booked within the steps' runs. Baseline in the same run:
// one check_resources of a machine that fits, which a placement makes once
// per machine and node at most.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/cm/cmBenchPlacement.h"
#include "bench/cm/cmBenchSteps.h"
#include "cm/backfill/Hard.h"
#include "cm/backfill/ResourceAllocation.h"
#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/Accumulator.h"
#include "cm/place/SchedStructs.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/sched/KeptRefusals.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "lib/util/BitVector.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/cm/PassLocks.h"
#include "tests/cm/cmTestConfig.h"

namespace {

using Cluster = BenchPlacementCluster;

Cluster &cluster() {
    return heldPlacementCluster<Cluster>();
}

void BM_CheckResourcesBaseline(benchmark::State &state) {
    QuietLog quiet;
    Cluster &c = cluster();
    if (!c.ok) return state.SkipWithError("no cluster");
    cmStep *s = c.newStep(1, false, false);
    Node *node = s->theNode(0);
    cm::thecm->lockQueues("bench");
    for (auto _ : state) {
        auto *alloc = new Machine_Allocation;
        alloc->get_ref("bench");
        alloc->cm_machine = c.all[0];
        benchmark::DoNotOptimize(c.hard.check_resources(node, alloc, false));
        alloc->rel_ref("bench");
    }
    cm::thecm->unlockQueues("bench");
}
BENCHMARK(BM_CheckResourcesBaseline)->Unit(benchmark::kMicrosecond);

void BM_SixteenOnIdleCluster(benchmark::State &state) {
    QuietLog quiet;
    Cluster &c = cluster();
    if (!c.ok) return state.SkipWithError("no cluster");
    cmStep *s = c.newStep(16, false, false);
    for (auto _ : state) {
        Accumulator *acc = c.place(s);
        if (acc == nullptr) return state.SkipWithError("not placed");
        acc->rel_ref("bench");
    }
}
BENCHMARK(BM_SixteenOnIdleCluster)->Unit(benchmark::kMicrosecond);

void BM_WalkOfBusyCluster(benchmark::State &state) {
    QuietLog quiet;
    Cluster &c = cluster();
    if (!c.ok) return state.SkipWithError("no cluster");
    cmStep *s = c.newStep(16, false, false);
    c.setBusy(true);
    for (auto _ : state) {
        Accumulator *acc = c.place(s);
        if (acc != nullptr) return state.SkipWithError("placed on a busy cluster");
    }
    c.setBusy(false);
}
BENCHMARK(BM_WalkOfBusyCluster)->Unit(benchmark::kMillisecond);

// The pass over range(0) idle steps.
void passOfIdleSteps(benchmark::State &state, Cluster &c) {
    std::vector<cmStep *> pass;
    for (int i = 0; i < state.range(0); i++)
        pass.push_back(c.newStep(1 + i % 16, i % 5 == 0, i % 10 == 3));
    int placed = 0;
    for (auto _ : state) {
        std::vector<std::pair<cmStep *, Accumulator *>> charged;
        {
            // As a dispatch pass keeps them.
            KeptRefusals::Pass kept;
            for (cmStep *s : pass) {
                Accumulator *acc = c.place(s);
                if (acc == nullptr) continue;
                c.charge(s, acc);
                charged.emplace_back(s, acc);
            }
        }
        state.PauseTiming();
        placed = static_cast<int>(charged.size());
        for (auto &[s, acc] : charged) {
            c.discharge(s);
            acc->rel_ref("bench");
        }
        state.ResumeTiming();
    }
    state.counters["placed"] = placed;
}

void BM_PassOfIdleSteps(benchmark::State &state) {
    QuietLog quiet;
    Cluster &c = cluster();
    if (!c.ok) return state.SkipWithError("no cluster");
    passOfIdleSteps(state, c);
}
BENCHMARK(BM_PassOfIdleSteps)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Books count steps of 16 machines as top dogs 300 s apart from V0's time,
// as a search's success books one: a space of its own, the step placed
// there, given its machines and charged from there on, the top dog
// recorded. Every later step of a pass runs past all of them.
int bookTopDogs(Cluster &c, int count) {
    VirtualSpaces &vs = virtual_spaces();
    int booked = 0;
    for (int i = 0; i < count; i++) {
        cmStep *s = c.newStep(16, false, false);
        c.process.lockQueues("bench");
        const int k = c.hard.addVirtualSpace(vs.getTimeAtVirtualSpace(0) + 300 * (i + 1));
        c.process.unlockQueues("bench");
        if (k < 0) break;
        vs.setCurrentVirtualSpace(k);
        vs.setLastInterferingVirtualSpace(k);
        Accumulator *acc = c.place(s);
        if (acc != nullptr) {
            vs.setLastInterferingVirtualSpace(c.hard.computeLastInterferingVirtualSpace(s));
            c.charge(s, acc);
            acc->rel_ref("bench");
            auto *td = new TopDog(s);
            td->virtual_space = k;
            td->setStartTime(vs.getTimeAtVirtualSpace(k));
            td->consideredAt(vs.getTimeAtVirtualSpace(0));
            td->recordUsage();
            booked++;
        }
        vs.setCurrentVirtualSpace(0);
        vs.setLastInterferingVirtualSpace(0);
        if (acc == nullptr) break;
    }
    return booked;
}

// Runs last: the top dogs stay booked.
void BM_PassOfIdleStepsWithTenTopDogs(benchmark::State &state) {
    QuietLog quiet;
    Cluster &c = cluster();
    if (!c.ok) return state.SkipWithError("no cluster");
    static const int booked = bookTopDogs(c, 10);
    if (booked != 10) return state.SkipWithError("top dogs not booked");
    passOfIdleSteps(state, c);
}
BENCHMARK(BM_PassOfIdleStepsWithTenTopDogs)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

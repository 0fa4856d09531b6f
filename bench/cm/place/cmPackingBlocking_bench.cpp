// Packing and blocking placement through Hard::schedule_step at V0, on a
// cluster of alike machines (16 tasks each, one machine group) on the
// server path, as a dispatch pass asks it (within one pass, each placement
// charged and given back before the next). Baseline in the same run: node
// placement of a step of the same tasks on the same cluster (tasks/factor
// machines of factor tasks each; for packing, machines of 16 tasks). Two
// more rows for blocking: the slots a call makes (one allocation per
// machine index) made and given back alone, and the fabric stage with 1 and
// 4 fabrics when no attempt completes the step; and the small steps with
// the step's schedule result, as the pass has it. The size comes from
// ZVBENCH_PLACEMENT_MACHINES (10,000 when unset).
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/cm/cmBenchPlacement.h"
#include "bench/cm/cmBenchSteps.h"
#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/place/Accumulator.h"
#include "cm/place/SchedStructs.h"
#include "cm/sched/KeptRefusals.h"
#include "cm/step/cmStep.h"
#include "lib/job/Node.h"
#include "lib/job/StepScheduleResult.h"
#include "lib/job/Task.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"
#include "tests/cm/PassLocks.h"

namespace {

using Cluster = BenchPlacementCluster;

Cluster &cluster() {
    return heldPlacementCluster<Cluster>();
}

void blocking(cmStep *s, Bound<int>::bound_type type, int value) {
    s->stepVars().insert(ZV_VarStepVarsBlockingType, Element::allocate_int(type));
    s->stepVars().insert(ZV_VarStepVarsBlockingValue, Element::allocate_int(value));
}

// One step per shape, made once: machines of per tasks each, or (per 0) a
// total of tasks in blocks of factor (factor 0: packed).
cmStep *stepOf(Cluster &c, int machines, int per, int tasks, int factor) {
    static std::map<std::vector<int>, cmStep *> made;
    cmStep *&s = made[{machines, per, tasks, factor}];
    if (s != nullptr) return s;
    if (per > 0) {
        s = c.newStep(machines, false, false, per);
    } else {
        s = c.newStep(tasks, false, false);
        blocking(s, factor > 0 ? Bound<int>::VALUE : Bound<int>::UNLIMITED, factor);
        c.build(s);
    }
    return s;
}

// As a dispatch pass places steps: within one pass, each placement charged
// to the timeline and given back (untimed) before the next, so that the
// machines it took are checked again; with result, each with the step's
// schedule result set up before and handed to the step after.
void placeEach(benchmark::State &state, Cluster &c, cmStep *s, bool result = false) {
    KeptRefusals::Pass pass;
    for (auto _ : state) {
        if (result) StepScheduleResult::setupScheduleResult(s);
        Accumulator *acc = c.place(s);
        if (result) {
            ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
            StepScheduleResult::transferScheduleResult(s);
            ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        }
        if (acc == nullptr) return state.SkipWithError("not placed");
        state.PauseTiming();
        c.charge(s, acc);
        c.discharge(s);
        acc->rel_ref("bench");
        state.ResumeTiming();
    }
}

// Args: tasks, blocking factor.
void BM_NodesOfTheSameTasks(benchmark::State &state) {
    QuietLog quiet;
    Cluster &c = cluster();
    if (!c.ok) return state.SkipWithError("no cluster");
    const int tasks = static_cast<int>(state.range(0));
    const int factor = static_cast<int>(state.range(1));
    placeEach(state, c, stepOf(c, tasks / factor, factor, 0, 0));
}
BENCHMARK(BM_NodesOfTheSameTasks)
    ->Args({64, 4})
    ->Args({4096, 4})
    ->Args({64, 16})
    ->Args({4096, 16})
    ->Unit(benchmark::kMillisecond);

void BM_Blocking(benchmark::State &state) {
    QuietLog quiet;
    Cluster &c = cluster();
    if (!c.ok) return state.SkipWithError("no cluster");
    const int tasks = static_cast<int>(state.range(0));
    const int factor = static_cast<int>(state.range(1));
    cmStep *s = stepOf(c, 0, 0, tasks, factor);
    placeEach(state, c, s);
    state.counters["slots"] = s->step_vector[0]->count();
}
BENCHMARK(BM_Blocking)
    ->Args({64, 4})
    ->Args({4096, 4})
    ->Args({64, 16})
    ->Args({4096, 16})
    ->Unit(benchmark::kMillisecond);

// What the slots of one call cost alone: one per machine the walk looks
// at, every machine here.
void BM_BlockingSlotsAlone(benchmark::State &state) {
    Cluster &c = cluster();
    if (!c.ok) return state.SkipWithError("no cluster");
    std::vector<Machine_Allocation *> slots(c.all.size());
    for (auto _ : state) {
        for (Machine_Allocation *&slot : slots) {
            slot = new Machine_Allocation;
            slot->num_tasks = 0;
            slot->get_ref("initial");
        }
        for (Machine_Allocation *slot : slots) slot->rel_ref("out");
    }
    state.counters["slots"] = static_cast<double>(slots.size());
}
BENCHMARK(BM_BlockingSlotsAlone)->Unit(benchmark::kMillisecond);

// The fabric stage over range(0) fabrics, each attempt one task short (the
// step's task bound below its tasks), so every fabric is tried: the first
// with full checks, the others on the caches it leaves.
void BM_BlockingOverFabrics(benchmark::State &state) {
    QuietLog quiet;
    Cluster &c = cluster();
    if (!c.ok) return state.SkipWithError("no cluster");
    const int fabrics = static_cast<int>(state.range(0));
    cmStep *s = stepOf(c, 0, 0, 4096, 16);
    Vector<int64_t> networks(0, 5);
    for (int i = 0; i < fabrics; i++) networks[i] = i + 1;
    using namespace std::placeholders;
    const Hard::Strategy strategy = std::bind(&Hard::schedule_by_blocking, &c.hard, _1, _2, _3, _4);
    KeptRefusals::Pass pass;
    for (auto _ : state) {
        ZV_LOCK_READ(c.process.serverpath.lock, "serverpath");
        cm::thecm->lockQueues("pass");
        ZV_STEP_LOCK_READ_PROMOTABLE(s->stepLock(), s->id());
        s->max_cluster_tasks_virtual = 4095;
        Accumulator *acc =
            c.hard.tryFabrics(s, 0, networks, fabrics, strategy, "schedule_by_blocking");
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        cm::thecm->unlockQueues("pass");
        ZV_LOCK_RELEASE(c.process.serverpath.lock, "serverpath");
        if (acc != nullptr) return state.SkipWithError("placed one task short");
    }
    state.counters["fabrics"] = fabrics;
}
BENCHMARK(BM_BlockingOverFabrics)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// Args: tasks; baseline machines of 16 tasks.
void BM_NodesOfSixteenTasks(benchmark::State &state) {
    QuietLog quiet;
    Cluster &c = cluster();
    if (!c.ok) return state.SkipWithError("no cluster");
    const int tasks = static_cast<int>(state.range(0));
    placeEach(state, c, stepOf(c, tasks / SLOTS, SLOTS, 0, 0));
}
BENCHMARK(BM_NodesOfSixteenTasks)->Arg(64)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_Packing(benchmark::State &state) {
    QuietLog quiet;
    Cluster &c = cluster();
    if (!c.ok) return state.SkipWithError("no cluster");
    placeEach(state, c, stepOf(c, 0, 0, static_cast<int>(state.range(0)), 0));
}
BENCHMARK(BM_Packing)->Arg(64)->Arg(4096)->Unit(benchmark::kMillisecond);

// The small steps with the step's schedule result, as the dispatch pass
// places them: each machine a placement looks at takes an entry. Arg:
// 0 nodes, 4 machines of 16 tasks (the baseline); 1 packing, 64 tasks;
// 2 blocking, 64 tasks by 4.
void BM_WithScheduleResult(benchmark::State &state) {
    QuietLog quiet;
    Cluster &c = cluster();
    if (!c.ok) return state.SkipWithError("no cluster");
    const int kind = static_cast<int>(state.range(0));
    cmStep *s = kind == 0   ? stepOf(c, 64 / SLOTS, SLOTS, 0, 0)
                : kind == 1 ? stepOf(c, 0, 0, 64, 0)
                            : stepOf(c, 0, 0, 64, 4);
    placeEach(state, c, s, true);
}
BENCHMARK(BM_WithScheduleResult)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

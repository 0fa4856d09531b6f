// The machine check cache of a placement under the backfill scheduler: a
// machine refused from the cache (examined before for the node requirement
// and not good), and a first full check (the cache's first look, then
// check_resources of a machine that takes the step, marked reusable).
// Baselines in the same run: an empty virtual call of the scheduler, and
// check_resources alone on the same machine and step.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/cm/sched/cmMachineCheckWorld.h"
#include "cm/backfill/Hard.h"
#include "cm/place/Accumulator.h"
#include "cm/sched/SchedulingReasons.h"
#include "lib/util/BitVector.h"

namespace {

struct CacheWorld {
    CacheWorld() : w(machineCheckWorld()), acc(1) {
        if (!w.ready) return;
        const int bits = w.fits->index_number + 1;
        acc.stepVector_checkHistory[0] = new BitVector(bits);
        acc.stepVector_reusable[0] = new BitVector(bits);
        acc.stepVector_unusable = new BitVector(bits);
        ready = true;
    }
    MachineCheckWorld &w;
    Hard hard;
    Accumulator acc;
    bool ready = false;
};

CacheWorld &cacheWorld() {
    static CacheWorld *c = new CacheWorld;  // kept to the end of the process
    return *c;
}

void skipUnlessTaken(benchmark::State &state, int rc) {
    if (rc == 0) return;
    string report;
    SchedulingReasons::getReport(report);
    state.SkipWithError(
        ("the machine did not take the step: " + std::to_string(rc) + " " + report.c_str())
            .c_str());
}

void BM_EmptyVirtualCall(benchmark::State &state) {
    CacheWorld &c = cacheWorld();
    if (!c.ready) return state.SkipWithError("no configuration");
    Scheduler &s = c.w.sched;
    for (auto _ : state) benchmark::DoNotOptimize(s.checkStartClass(c.w.step, c.w.fits, false));
}
BENCHMARK(BM_EmptyVirtualCall);

void BM_RefusedFromTheCache(benchmark::State &state) {
    CacheWorld &c = cacheWorld();
    if (!c.ready) return state.SkipWithError("no configuration");
    const int bit = c.w.fits->index_number;
    c.acc.stepVector_checkHistory[0]->set(bit);
    c.acc.stepVector_reusable[0]->clear(bit);
    int rc = 0;
    for (auto _ : state) {
        rc = c.hard.reuse_check(c.w.step, &c.acc, 0, c.w.fits);
        benchmark::DoNotOptimize(rc);
    }
    if (rc != -1) state.SkipWithError("the cache did not refuse the machine");
}
BENCHMARK(BM_RefusedFromTheCache);

void BM_CheckResourcesAlone(benchmark::State &state) {
    CacheWorld &c = cacheWorld();
    if (!c.ready) return state.SkipWithError("no configuration");
    int rc = 0;
    for (auto _ : state) {
        c.w.fits->getResourceList().initResolveResources();
        rc = c.hard.check_resources(c.w.node, &c.w.candidate, false);
        benchmark::DoNotOptimize(rc);
    }
    skipUnlessTaken(state, rc);
}
BENCHMARK(BM_CheckResourcesAlone);

void BM_FirstFullCheck(benchmark::State &state) {
    CacheWorld &c = cacheWorld();
    if (!c.ready) return state.SkipWithError("no configuration");
    const int bit = c.w.fits->index_number;
    int rc = 0;
    for (auto _ : state) {
        // A machine not seen yet in this placement.
        c.acc.stepVector_checkHistory[0]->clear(bit);
        c.w.fits->getResourceList().initResolveResources();
        rc = c.hard.reuse_check(c.w.step, &c.acc, 0, c.w.fits);
        if (rc == 0) rc = c.hard.check_resources(c.w.node, &c.w.candidate, false);
        if (rc == 0) c.acc.stepVector_reusable[0]->set(bit);
        benchmark::DoNotOptimize(rc);
    }
    skipUnlessTaken(state, rc);
}
BENCHMARK(BM_FirstFullCheck);

}  // namespace

BENCHMARK_MAIN();

// The machine checks of one step on one machine: a first resource check of a
// machine that takes the step (its machine check, starters, class slots and
// one instance's consumable resources resolved, from a machine on which
// nothing was resolved yet), and a machine check refused
// at its first refusing test (the machine has left the server path). Each
// beside a baseline of the same run: an empty virtual call of the scheduler,
// the machine check of adapters alone on a step that asks for none, and the
// refusal's reason alone.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/cm/sched/cmMachineCheckWorld.h"
#include "cm/backfill/ResourceAllocation.h"
#include "cm/sched/Scheduler.h"
#include "cm/sched/SchedulingReasons.h"
#include "lib/fwork/Debug.h"

namespace {

void BM_EmptyVirtualCall(benchmark::State &state) {
    MachineCheckWorld &w = machineCheckWorld();
    if (!w.ready) return state.SkipWithError("no configuration");
    Scheduler &s = w.sched;
    for (auto _ : state) benchmark::DoNotOptimize(s.checkStartClass(w.step, w.fits, false));
}
BENCHMARK(BM_EmptyVirtualCall);

void BM_FirstCheckResources(benchmark::State &state) {
    MachineCheckWorld &w = machineCheckWorld();
    if (!w.ready) return state.SkipWithError("no configuration");
    int rc = 0;
    for (auto _ : state) {
        // A first check: nothing of the placement resolved on the machine yet.
        w.fits->getResourceList().initResolveResources();
        rc = w.sched.check_resources(w.node, &w.candidate, false);
        benchmark::DoNotOptimize(rc);
    }
    if (rc != 0) {
        string report;
        SchedulingReasons::getReport(report);
        state.SkipWithError(
            ("the machine did not take the step: " + std::to_string(rc) + " " + report.c_str())
                .c_str());
    }
}
BENCHMARK(BM_FirstCheckResources);

void BM_AdaptersAloneOfNone(benchmark::State &state) {
    MachineCheckWorld &w = machineCheckWorld();
    if (!w.ready) return state.SkipWithError("no configuration");
    for (auto _ : state) benchmark::DoNotOptimize(w.sched.check_machine(w.step, w.gone, true));
}
BENCHMARK(BM_AdaptersAloneOfNone);

void BM_RefusedAtTheFirstTest(benchmark::State &state) {
    MachineCheckWorld &w = machineCheckWorld();
    if (!w.ready) return state.SkipWithError("no configuration");
    int rc = 0;
    for (auto _ : state) {
        rc = w.sched.check_machine(w.step, w.gone, false);
        benchmark::DoNotOptimize(rc);
    }
    if (rc != -1) state.SkipWithError("the machine was not refused");
    string report;
    SchedulingReasons::getReport(report);
}
BENCHMARK(BM_RefusedAtTheFirstTest);

// What the refusal's reason costs alone: its text formatted and collected.
void BM_TheRefusalsReasonAlone(benchmark::State &state) {
    MachineCheckWorld &w = machineCheckWorld();
    if (!w.ready) return state.SkipWithError("no configuration");
    for (auto _ : state) {
        string reason;
        SchedulingReasons::addReason(
            dprintfToBuf(reason, "Machine %s is no longer available.\n", w.gone->name()));
    }
    string report;
    SchedulingReasons::getReport(report);
}
BENCHMARK(BM_TheRefusalsReasonAlone);

}  // namespace

BENCHMARK_MAIN();

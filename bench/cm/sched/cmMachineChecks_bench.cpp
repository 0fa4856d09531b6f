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

#include "cm/backfill/ResourceAllocation.h"
#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/SchedStructs.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmTestConfig.h"

namespace {

// Numeric names resolve without a name service.
const char *const FITS = "10.0.0.1";
const char *const GONE = "10.0.0.2";

struct World {
    World() {
        Thread::setup();
        process = new cm;
        std::string text = "SCHEDULE_BY_RESOURCES = ConsumableMemory\nclass batch {\n}\n";
        text += std::string("machine ") + FITS + " {\n}\nmachine " + GONE + " {\n}\n";
        if (config.read(text) != 0) return;
        fits = dynamic_cast<cmMachine *>(Machine::find_machine(FITS, 0));
        gone = dynamic_cast<cmMachine *>(Machine::find_machine(GONE, 0));
        ClassRec *cls = process->classpath.do_get("batch");
        if (fits == nullptr || gone == nullptr || cls == nullptr) return;
        fits->getResourceList().addResource("ConsumableMemory", 100);
        fits->get_runclass(cls)->max_count = 4;
        fits->max_starters = 8;
        gone->machine_flags |= SERVERPATH_CHANGE;
        step = new cmStep;
        step->get_ref("bench");
        step->id("10.0.0.1.1.0");
        step->insertState(STATE_IDLE);
        step->class_rec = cls;
        step->stepVars().jobClass("batch");
        node = new Node;
        auto *task = new Task(Task::PARALLEL, 1);
        task->addResourceReq(new ZvResourceReq("ConsumableMemory", 10));
        node->addTask(task);
        step->addNode(node);
        candidate.cm_machine = fits;
        ready = true;
    }
    cm *process = nullptr;
    cmTestConfig config;
    HoldandDefer sched;
    cmMachine *fits = nullptr;
    cmMachine *gone = nullptr;
    cmStep *step = nullptr;
    Node *node = nullptr;
    Machine_Allocation candidate;
    bool ready = false;
};

World &world() {
    static World *w = new World;  // kept to the end of the process
    return *w;
}

void BM_EmptyVirtualCall(benchmark::State &state) {
    World &w = world();
    if (!w.ready) return state.SkipWithError("no configuration");
    Scheduler &s = w.sched;
    for (auto _ : state) benchmark::DoNotOptimize(s.checkStartClass(w.step, w.fits, false));
}
BENCHMARK(BM_EmptyVirtualCall);

void BM_FirstCheckResources(benchmark::State &state) {
    World &w = world();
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
    World &w = world();
    if (!w.ready) return state.SkipWithError("no configuration");
    for (auto _ : state) benchmark::DoNotOptimize(w.sched.check_machine(w.step, w.gone, true));
}
BENCHMARK(BM_AdaptersAloneOfNone);

void BM_RefusedAtTheFirstTest(benchmark::State &state) {
    World &w = world();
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
    World &w = world();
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

// Hard::schedule_by_serverpath over 10,000 machines on the server path, no
// log category on: a walk of every machine busy (each refused by its
// check), and a step of one node of 16 machines on the idle cluster. Each
// has its baseline in the same run: Scheduler::check_resources alone on the
// same machines, as many times as the walk checks.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/cm/cmBenchCluster.h"
#include "bench/cm/cmBenchSteps.h"
#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/Accumulator.h"
#include "cm/place/SchedStructs.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "lib/util/BitVector.h"
#include "tests/cm/cmTestConfig.h"

namespace {

constexpr int MACHINES = 10000;
// The node's instances, workers_needed in walk() and the idle baseline's count of checks all come
// from this value, so a walk and its baseline stay comparable when it changes.
constexpr int WANTED = 16;

struct World {
    // An early return leaves step null and ok false. ok is set last, and the benchmarks test it
    // before they touch the machines or the step.
    World() {
        Thread::setup();
        std::string text = "class walk {\n}\n";
        text += benchMachineStanzas("10.4.", MACHINES);
        if (config.read(text) != 0) return;
        scheduler.internal_scheduler = HARD_ALGO;
        ZV_LOCK_WRITE(process.classpath.lock, "classpath");
        ClassRec *cls = process.classpath.do_get("walk");
        ZV_LOCK_RELEASE(process.classpath.lock, "classpath");
        machines = enqueueBenchMachines(process, "10.4.", MACHINES, cls, 4);
        // A bit vector indexed by index_number needs the highest number plus one: with 9,999 as
        // the highest, bits is 10,000. This has to be settled before everyone and the vectors of
        // walk() are made.
        for (cmMachine *m : machines)
            if (m->index_number >= bits) bits = m->index_number + 1;
        scheduler.NumberOfBits = bits;
        everyone = BitVector(bits);
        for (cmMachine *m : machines) everyone.set(m->index_number);
        step = new cmStep;
        step->get_ref("bench");
        step->id("10.4.0.1.1.0");
        step->class_rec = cls;
        step->stepVars().jobClass("walk");
        node = new Node;
        node->instances(WANTED, WANTED);
        node->addTask(new Task(Task::UNSPECIFIED, 1));
        step->addNode(node);
        step->step_vector[0] = new BitVector(everyone);
        step->max_cluster_tasks_virtual = MACHINES;
        ok = static_cast<int>(machines.size()) == MACHINES;
    }
    ~World() {
        // This runs before any member is destroyed, so the step is let go while process and config
        // still exist.
        if (step != nullptr) step->rel_ref("bench");
    }
    // A copy would hold the same step pointer and release its one reference twice.
    World(const World &) = delete;
    World &operator=(const World &) = delete;

    // Repeating a call changes nothing: a machine already in use is not raised again, and going
    // idle takes back exactly the count found. With max_starters 4, two calls with true give 4,
    // not 8, and one with false returns to 0.
    void setBusy(bool busy) {
        for (cmMachine *m : machines) {
            const int v = m->tasks_running.getVirtual();
            if (busy && v == 0) m->tasks_running.increaseVirtual(m->max_starters);
            if (!busy && v != 0) m->tasks_running.decreaseVirtual(v);
        }
    }
    // One placement's walk with fresh caches; its result.
    int walk() {
        auto *acc = new Accumulator(1);
        acc->get_ref("bench");
        acc->workers_needed = WANTED;
        // The vectors are made anew for each call, so that no verdict kept from one walk spares
        // the next its checks.
        acc->stepVector_checkHistory[0] = new BitVector(bits);
        acc->stepVector_reusable[0] = new BitVector(bits);
        acc->stepVector_unusable = new BitVector(bits);
        int rc = scheduler.schedule_by_serverpath(step, acc, acc, &process.serverpath, everyone, 0,
                                                  0, nullptr, nullptr);
        acc->rel_ref("bench");
        forgetReasons();
        return rc;
    }
    // The check alone on the first count machines of the path.
    int checks(int count) {
        // count must not exceed the number of machines, as the index is not checked. Making and
        // releasing the candidate and taking the machine's lock are part of the measured cost.
        int fits = 0;
        for (int i = 0; i < count; i++) {
            auto *a = new Machine_Allocation;
            a->cm_machine = machines[i];
            a->get_ref("bench");
            ZV_MACHINE_LOCK_READ(machines[i]->machineLock(), machines[i]->name());
            if (scheduler.check_resources(node, a, false) == 0) fits++;
            ZV_MACHINE_LOCK_RELEASE(machines[i]->machineLock(), machines[i]->name());
            a->rel_ref("bench");
        }
        forgetReasons();
        return fits;
    }
    // As a placement does at its start.
    static void forgetReasons() {
        // The text is thrown away. walk() and checks() both make this call, so its cost falls on
        // both sides of the comparison.
        string ignored;
        SchedulingReasons::getReport(ignored);
    }

    cm process;
    cmTestConfig config;
    Hard scheduler;
    std::vector<cmMachine *> machines;
    cmStep *step = nullptr;
    Node *node = nullptr;
    int bits = 0;
    BitVector everyone;
    bool ok = false;
};

World &world() {
    // Built at the first call, ahead of the timed loop, and shared by the benchmarks here. Busy or
    // idle therefore carries over from one to the next, and each sets the state it needs first.
    static World w;
    return w;
}

void BM_BusyChecksAlone(benchmark::State &state) {
    QuietLog quiet;
    World &w = world();
    if (!w.ok) return state.SkipWithError("no world");
    w.setBusy(true);
    for (auto _ : state)
        if (w.checks(MACHINES) != 0) return state.SkipWithError("a busy machine fits");
}
BENCHMARK(BM_BusyChecksAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BusyWalk(benchmark::State &state) {
    QuietLog quiet;
    World &w = world();
    if (!w.ok) return state.SkipWithError("no world");
    w.setBusy(true);
    for (auto _ : state)
        if (w.walk() != -1) return state.SkipWithError("a busy machine was placed");
}
BENCHMARK(BM_BusyWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IdleChecksAlone(benchmark::State &state) {
    QuietLog quiet;
    World &w = world();
    if (!w.ok) return state.SkipWithError("no world");
    w.setBusy(false);
    // The first 16 machines of the path must all fit, which matches a walk that takes one machine
    // for each of the node's 16 instances.
    for (auto _ : state)
        if (w.checks(WANTED) != WANTED) return state.SkipWithError("an idle machine is refused");
}
BENCHMARK(BM_IdleChecksAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_IdleWalkOf16(benchmark::State &state) {
    QuietLog quiet;
    World &w = world();
    if (!w.ok) return state.SkipWithError("no world");
    w.setBusy(false);
    for (auto _ : state)
        if (w.walk() != 1) return state.SkipWithError("the step is not placed");
}
BENCHMARK(BM_IdleWalkOf16)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

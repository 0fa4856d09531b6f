// Hard::schedule_step at V0 on large clusters of alike machines on the
// server path (one machine group): a 16-machine step on an idle cluster, the
// full walk of a busy one, and a pass over idle steps of 1 to 16 machines
// (a fifth of them with preferences, a tenth not_shared), each step placed
// charged to the timeline before the next is tried. Baseline in the same run:
// one check_resources of a machine that fits, which a placement makes once
// per machine and node at most.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/cm/cmBenchCluster.h"
#include "bench/cm/cmBenchSteps.h"
#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/Accumulator.h"
#include "cm/place/SchedStructs.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "lib/util/BitVector.h"
#include "tests/cm/PassLocks.h"
#include "tests/cm/cmTestConfig.h"

namespace {

constexpr int SLOTS = 16;  // tasks a machine takes

struct Cluster {
    explicit Cluster(int machines) {
        Thread::setup();
        std::string text = "user default {\n}\ngroup default {\n}\nclass default {\n}\n";
        text += benchMachineStanzas("10.4.", machines);
        if (config.read(text) != 0) return;
        hard.internal_scheduler = HARD_ALGO;
        hard.NumberOfBits = machines;
        cm::thecm->lockQueues("bench");
        user = cm::do_get_user("u1");
        group = cm::do_get_group("g1");
        ZV_LOCK_WRITE(process.classpath.lock, "classpath");
        cls = process.classpath.do_get("default");
        ZV_LOCK_RELEASE(process.classpath.lock, "classpath");
        cm::thecm->unlockQueues("bench");
        all = enqueueBenchMachines(process, "10.4.", machines, cls, SLOTS);
        for (cmMachine *m : all) hard.groupMachine(m);
        // What a backfill cycle's start counts (the cycle is not built yet).
        cls->num_node_avail.setReal(machines);
        cls->num_init_avail.setReal(machines * SLOTS);
        hard.num_idle_machines_avail.setReal(machines);
        ok = static_cast<int>(all.size()) == machines;
    }
    ~Cluster() {
        for (cmStep *s : steps) s->rel_ref("bench");
    }
    Cluster(const Cluster &) = delete;
    Cluster &operator=(const Cluster &) = delete;

    // An idle step of one node requirement of count machines, one task each.
    cmStep *newStep(int count, bool preferences, bool not_shared) {
        auto *s = new cmStep;
        s->get_ref("bench");
        s->id(("10.4.0.1." + std::to_string(steps.size() + 1) + ".0").c_str());
        s->insertState(STATE_IDLE);
        s->user_rec = user;
        s->group_rec = group;
        s->class_rec = cls;
        s->uclass_rec = user->get_uclass(cls);
        s->gclass_rec = group->get_gclass(cls);
        if (not_shared) s->nodeUsage(Step::NOT_SHARED);
        s->stepVars().wallClockLimit().hard(3600);
        auto *node = new Node;
        node->instances(count, count);
        node->addTask(new Task(Task::PARALLEL, 1));
        if (preferences) node->preferences(string("LoadAvg < 2"));
        s->addNode(node);
        steps.push_back(s);
        build(s);
        return s;
    }
    void build(cmStep *s) { buildMapAsAPass(hard, s); }
    // The placement as the dispatch pass asks it: serverpath, the queues
    // lock and the step's promotable read lock held.
    Accumulator *place(cmStep *s) { return placeAsAPass(hard, s); }
    // Gives the placement to the step and takes it from the timeline, or
    // back.
    void charge(cmStep *s, Accumulator *acc) {
        cm::thecm->lockQueues("bench");
        ZV_STEP_LOCK_READ_PROMOTABLE(s->stepLock(), s->id());
        hard.virtual_assign_single_step(s, acc);
        PreemptResourcesTracker::lockMachinesOf(s, nullptr, false);
        PreemptResourcesTracker::decreaseVirtualResourcesBy(s, TERMINATE, false);
        PreemptResourcesTracker::unlockMachinesOf(s);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        cm::thecm->unlockQueues("bench");
    }
    void discharge(cmStep *s) {
        cm::thecm->lockQueues("bench");
        ZV_STEP_LOCK_READ_PROMOTABLE(s->stepLock(), s->id());
        PreemptResourcesTracker::lockMachinesOf(s, nullptr, false);
        PreemptResourcesTracker::increaseVirtualResourcesBy(s, TERMINATE, false);
        PreemptResourcesTracker::unlockMachinesOf(s);
        ZV_STEP_LOCK_PROMOTE(s->stepLock(), s->id());
        hard.virtual_unassign_single_step(s);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        cm::thecm->unlockQueues("bench");
    }
    void setBusy(bool busy) {
        for (cmMachine *m : all) {
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            m->tasks_running.setReal(busy ? SLOTS : 0);
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        }
    }

    cmTestConfig config;
    cm process;
    Hard hard;
    std::vector<cmMachine *> all;
    std::vector<cmStep *> steps;
    UserRec *user = nullptr;
    GroupRec *group = nullptr;
    ClassRec *cls = nullptr;
    bool ok = false;
};

// One cluster per run, as the process object is one: its size comes from
// ZVBENCH_PLACEMENT_MACHINES (10,000 when unset); a run at twice the size
// shows how a placement grows with the cluster.
int clusterSize() {
    const char *text = std::getenv("ZVBENCH_PLACEMENT_MACHINES");
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : 10000;
}
Cluster &cluster() {
    static Cluster held(clusterSize());
    return held;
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

// range(0) steps.
void BM_PassOfIdleSteps(benchmark::State &state) {
    QuietLog quiet;
    Cluster &c = cluster();
    if (!c.ok) return state.SkipWithError("no cluster");
    std::vector<cmStep *> pass;
    for (int i = 0; i < state.range(0); i++)
        pass.push_back(c.newStep(1 + i % 16, i % 5 == 0, i % 10 == 3));
    int placed = 0;
    for (auto _ : state) {
        std::vector<std::pair<cmStep *, Accumulator *>> charged;
        for (cmStep *s : pass) {
            Accumulator *acc = c.place(s);
            if (acc == nullptr) continue;
            c.charge(s, acc);
            charged.emplace_back(s, acc);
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
BENCHMARK(BM_PassOfIdleSteps)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

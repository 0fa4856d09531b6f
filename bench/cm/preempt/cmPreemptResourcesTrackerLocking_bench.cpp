// The copy of one virtual space into the next over clusters of 2,500 and
// 5,000 machines on the server path (two run classes each, one user, group
// and class), as the timeline makes it for every space it adds. Baseline
// in the same run: a std::copy of each of the same amounts' value into the
// next space, from a vector of the amounts made beforehand. The copy should
// stay within 4 times the baseline, and doubling the machines should at
// most double it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bench/cm/cmBenchCluster.h"
#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/queue/UserRec.h"
#include "lib/thread/Thread.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/cm/cmTestConfig.h"

namespace {

constexpr int SPACES = 16;
constexpr int SPACE = 8;  // the space copied into
constexpr int MACHINES = 5000;

// Built once for the process: the benchmark library runs each case more
// than once, and the machines' registry outlives a cluster.
struct Cluster {
    Cluster() {
        Thread::setup();
        std::string text =
            "user default {\n}\ngroup default {\n}\nclass default {\n}\n"
            "class other {\n}\n";
        text += benchMachineStanzas("10.6.", MACHINES);
        if (config.read(text) != 0) return;
        VirtualSpaces &vs = virtual_spaces();
        vs.resetForTesting();
        vs.setNumberVirtualSpaces(SPACES);
        vs.setCurrentVirtualSpace(0);
        vs.setLastInterferingVirtualSpace(SPACES - 1);
        cm::thecm->lockQueues("bench");
        UserRec *user = cm::do_get_user("u1");
        GroupRec *group = cm::do_get_group("g1");
        ZV_LOCK_WRITE(process.classpath.lock, "classpath");
        ClassRec *cls = process.classpath.do_get("default");
        ClassRec *other = process.classpath.do_get("other");
        ZV_LOCK_RELEASE(process.classpath.lock, "classpath");
        AuxClassRec *uclass = user->get_uclass(cls);
        cm::thecm->unlockQueues("bench");
        machines = enqueueBenchMachines(process, "10.6.", MACHINES, cls, 8);
        for (cmMachine *m : machines) {
            m->get_runclass(other)->max_count = 8;
            for (ResourceAmount<int> *a :
                 {&m->tasks_running, &m->dstg_tasks_running, &m->exclusive_use,
                  &m->runningStepCount(), &m->get_runclass(cls)->_count,
                  &m->get_runclass(other)->_count})
                machineAmounts.push_back(a);
        }
        for (ClassRec *c : {cls, other})
            for (ResourceAmount<int> *a :
                 {&c->steps_running, &c->cur_total_tasks, &c->num_node_avail, &c->num_init_avail})
                recordAmounts.push_back(a);
        for (ResourceAmount<int> *a :
             {&user->steps_running, &user->cur_total_tasks, &group->steps_running,
              &group->cur_total_tasks, &uclass->steps_running, &uclass->cur_total_tasks})
            recordAmounts.push_back(a);
        // Every amount holds a value at each space.
        for (auto *list : {&machineAmounts, &recordAmounts})
            for (ResourceAmount<int> *a : *list) a->setReal(1, SPACES - 1);
        onPath = static_cast<int>(machines.size());
        ok = onPath == MACHINES;
    }
    Cluster(const Cluster &) = delete;
    Cluster &operator=(const Cluster &) = delete;

    // The first n machines on the server path; their amounts and the
    // records' for the baseline.
    std::vector<ResourceAmount<int> *> use(int n) {
        ZV_LOCK_WRITE(process.serverpath.lock, "serverpath");
        for (; onPath > n; onPath--) process.dequeue_serverpath(machines[onPath - 1]);
        for (; onPath < n; onPath++) process.enqueue_serverpath(machines[onPath]);
        ZV_LOCK_RELEASE(process.serverpath.lock, "serverpath");
        std::vector<ResourceAmount<int> *> amounts(machineAmounts.begin(),
                                                   machineAmounts.begin() + 6 * n);
        amounts.insert(amounts.end(), recordAmounts.begin(), recordAmounts.end());
        return amounts;
    }

    cmTestConfig config;
    cm process;
    std::vector<cmMachine *> machines;
    std::vector<ResourceAmount<int> *> machineAmounts, recordAmounts;
    int onPath = 0;
    bool ok = false;
};

Cluster &cluster() {
    static Cluster *c = new Cluster;
    return *c;
}

void BM_CopyBaseline(benchmark::State &state) {
    Cluster &c = cluster();
    if (!c.ok) {
        state.SkipWithError("the cluster was not built");
        return;
    }
    const std::vector<ResourceAmount<int> *> amounts = c.use(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (ResourceAmount<int> *a : amounts) {
            int *stored = a->storedInOrder(SPACE - 1, SPACE);
            std::copy(stored, stored + 1, stored + 1);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(amounts.size()));
}
BENCHMARK(BM_CopyBaseline)->Arg(2500)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_InitializeFromVirtualSpace(benchmark::State &state) {
    Cluster &c = cluster();
    if (!c.ok) {
        state.SkipWithError("the cluster was not built");
        return;
    }
    const size_t amounts = c.use(static_cast<int>(state.range(0))).size();
    for (auto _ : state) {
        PreemptResourcesTracker::initializeVirtualResourcesFromVirtualSpace(SPACE);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(amounts));
}
BENCHMARK(BM_InitializeFromVirtualSpace)->Arg(2500)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// Node placement by islands and by topology groups against the plain walk:
// Hard::schedule_step at V0 on the cluster of bench/cm/cmBenchPlacement.h,
// its machines split, in server-path order, into islands of 1,000 machines
// and the same sectors and super nodes (twice the machines, twice the
// islands). The baseline, in the same run, is a step of
// the same size placed by one walk of the whole cluster ("none").
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/cm/cmBenchPlacement.h"
#include "bench/cm/cmBenchSteps.h"
#include "cm/core/cmIsland.h"
#include "cm/place/SchedStructs.h"
#include "cm/sched/SchedulingReasons.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"

namespace {

constexpr int PER_GROUP = 1000;

// The cluster of one run, sized by ZVBENCH_PLACEMENT_MACHINES (10,000 when
// unset); a run at twice the size shows how each search grows.
struct Cluster : BenchPlacementCluster {
    explicit Cluster(int machines) : BenchPlacementCluster(machines) {
        if (!ok) return;
        const int per_group = PER_GROUP;
        ZV_LOCK_WRITE(process.serverpath.lock, "serverpath");
        ZV_LOCK_WRITE(process.globalTopologyPath_lock, "globalTopologyPath_lock");
        for (int g = 0; g < machines / per_group; g++) {
            auto *island = new cmIsland(string(("isle" + std::to_string(g)).c_str()));
            process.island_list.insert(island);
            auto *sector = new cm::MachinePath(machine_prio_compare);
            auto *super_node = new cm::MachinePath(machine_prio_compare);
            for (int i = g * per_group; i < (g + 1) * per_group; i++) {
                cmMachine *m = all[i];
                m->cm_island = island;
                island->_island_serverpath.enqueue(m, m);
                island->_num_idle_machines_avail.increaseVirtual(1, 0, 0);
                sector->do_enqueue(m, nullptr);
                super_node->do_enqueue(m, nullptr);
            }
            process.globalSectorPath.insert(g, sector, 1);
            process.globalSuperNodePath.insert(g, super_node, 1);
        }
        ZV_LOCK_RELEASE(process.globalTopologyPath_lock, "globalTopologyPath_lock");
        ZV_LOCK_RELEASE(process.serverpath.lock, "serverpath");
        ZvConfig::this_cluster->setTopologyScheduling(1);
    }
    // A step of count machines, one task each, by the topology and island
    // count given.
    cmStep *topologyStep(int count, const char *topology, std::vector<int> islands = {}) {
        cmStep *s = newStep(count, false, false);
        s->nodeTopology(topology);
        s->numIslands(islands);
        s->max_cluster_tasks_virtual = count;
        return s;
    }
};

Cluster &cluster() {
    return heldPlacementCluster<Cluster>();
}

// One placement per iteration; a step that is not placed is an error.
void placeEach(benchmark::State &state, const char *topology, std::vector<int> islands = {}) {
    QuietLog quiet;
    Cluster &c = cluster();
    if (!c.ok) return state.SkipWithError("no cluster");
    cmStep *s = c.topologyStep(static_cast<int>(state.range(0)), topology, islands);
    for (auto _ : state) {
        Accumulator *acc = c.place(s);
        if (acc == nullptr) return state.SkipWithError("the step is not placed");
        acc->rel_ref("bench");
    }
}

void BM_NodesBaseline(benchmark::State &state) {
    placeEach(state, "none");
}
BENCHMARK(BM_NodesBaseline)->Arg(64)->Arg(800)->Arg(1500)->Unit(benchmark::kMicrosecond);

void BM_IslandOne(benchmark::State &state) {
    placeEach(state, "island", {1});
}
BENCHMARK(BM_IslandOne)->Arg(64)->Arg(800)->Unit(benchmark::kMicrosecond);

void BM_IslandSpreadOverTwo(benchmark::State &state) {
    placeEach(state, "island", {2});
}
BENCHMARK(BM_IslandSpreadOverTwo)->Arg(64)->Arg(800)->Arg(1500)->Unit(benchmark::kMicrosecond);

void BM_SectorRequired(benchmark::State &state) {
    placeEach(state, "sector_req");
}
BENCHMARK(BM_SectorRequired)->Arg(64)->Arg(800)->Unit(benchmark::kMicrosecond);

// More than one sector holds: the sectors are gathered, the cluster walked.
void BM_SectorPreferredFallback(benchmark::State &state) {
    placeEach(state, "sector_pref");
}
BENCHMARK(BM_SectorPreferredFallback)->Arg(1500)->Unit(benchmark::kMicrosecond);

// More than one super node holds: the step is packed into two.
void BM_PackingSupernodes(benchmark::State &state) {
    placeEach(state, "packing_sn");
}
BENCHMARK(BM_PackingSupernodes)->Arg(1500)->Unit(benchmark::kMicrosecond);

// What a search that walks every group cannot leave out: the machine check
// of node placement (the baseline's too) on every machine in server-path
// order, each under its lock, with a candidate made for it and let go;
// none of the walk's bookkeeping. The argument is the machines checked
// (0 for the whole cluster).
void BM_ChecksOnly(benchmark::State &state) {
    QuietLog quiet;
    Cluster &c = cluster();
    if (!c.ok) return state.SkipWithError("no cluster");
    const size_t count = state.range(0) == 0 ? c.all.size() : static_cast<size_t>(state.range(0));
    cmStep *s = c.topologyStep(static_cast<int>(count), "none");
    UiList<Node>::cursor_t nc = nullptr;
    Node *node = s->getFirstNode(nc);
    std::vector<cmMachine *> order;
    BT_Path::Level level;
    ZV_LOCK_READ(c.process.serverpath.lock, "serverpath");
    for (cmMachine *m = c.process.serverpath.first(level); m != nullptr && order.size() < count;
         m = c.process.serverpath.next(level))
        order.push_back(m);
    cm::thecm->lockQueues("bench");
    ZV_STEP_LOCK_READ_PROMOTABLE(s->stepLock(), s->id());
    int refused = 0;
    for (auto _ : state) {
        for (cmMachine *m : order) {
            ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
            auto *a = new Machine_Allocation;
            a->cm_machine = m;
            a->get_ref("bench");
            if (c.hard.check_resources(node, a, false) != 0) refused++;
            a->rel_ref("bench");
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        }
    }
    ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
    cm::thecm->unlockQueues("bench");
    ZV_LOCK_RELEASE(c.process.serverpath.lock, "serverpath");
    string ignored;
    SchedulingReasons::getReport(ignored);
    if (refused != 0) state.SkipWithError("a machine refused the step");
}
BENCHMARK(BM_ChecksOnly)->Arg(1500)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

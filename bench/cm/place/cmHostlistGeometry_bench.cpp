// Hard::schedule_step at V0 for host-list and task-geometry steps on a
// cluster of alike machines on the server path, idle: a host list of 16
// machines spread over the path, and task geometries of 16 and 128 rows
// (one machine each). Baseline in the same run: node placement of a step of
// the same size (one node requirement of as many machines) on the same
// cluster. The size comes from ZVBENCH_PLACEMENT_MACHINES (10,000 when
// unset): a run at twice the size shows how each grows with the cluster.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/cm/cmBenchPlacement.h"
#include "bench/cm/cmBenchSteps.h"
#include "cm/place/Accumulator.h"

namespace {

using Cluster = BenchPlacementCluster;

Cluster &cluster() {
    return heldPlacementCluster<Cluster>();
}

// A step of nodes node requirements of one machine and one task each, its
// map built again once shape has made it what it is.
template <typename Shape>
cmStep *stepOfNodes(Cluster &c, int nodes, Shape shape) {
    cmStep *s = c.newStep(1, false, false);
    ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
    for (int i = 1; i < nodes; i++) {
        auto *node = new Node;
        node->instances(1, 1);
        node->addTask(new Task(Task::PARALLEL, 1));
        s->addNode(node);
    }
    shape(s);
    s->resetMaxNodes();
    s->recreate_step_vector = 1;
    ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
    c.build(s);
    return s;
}

// Sixteen hosts, one every size/16 machines of the path.
cmStep *hostListStep(Cluster &c) {
    return stepOfNodes(c, 16, [&c](cmStep *s) {
        const int stride = static_cast<int>(c.all.size()) / 16;
        UiList<Node>::cursor_t nc = nullptr;
        int i = 0;
        for (Node *n = s->getFirstNode(nc); n != nullptr; n = s->getNextNode(nc), i++) {
            s->addHostList(c.all[i * stride + stride / 2]->name());
            n->hostListIndex(i);
        }
        s->buildHostmap();
    });
}

cmStep *geometryStep(Cluster &c, int rows) {
    return stepOfNodes(c, rows, [rows](cmStep *s) {
        s->taskGeometry("{(0)}");
        for (int r = 0; r < rows; r++) s->task_ordering.insert(r);
    });
}

void placeEach(benchmark::State &state, Cluster &c, cmStep *s) {
    for (auto _ : state) {
        Accumulator *acc = c.place(s);
        if (acc == nullptr) return state.SkipWithError("not placed");
        acc->rel_ref("bench");
    }
}

void BM_NodesBaseline(benchmark::State &state) {
    QuietLog quiet;
    Cluster &c = cluster();
    if (!c.ok) return state.SkipWithError("no cluster");
    placeEach(state, c, c.newStep(static_cast<int>(state.range(0)), false, false));
}
BENCHMARK(BM_NodesBaseline)->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);

void BM_HostListOf16(benchmark::State &state) {
    QuietLog quiet;
    Cluster &c = cluster();
    if (!c.ok) return state.SkipWithError("no cluster");
    placeEach(state, c, hostListStep(c));
}
BENCHMARK(BM_HostListOf16)->Unit(benchmark::kMicrosecond);

void BM_TaskGeometry(benchmark::State &state) {
    QuietLog quiet;
    Cluster &c = cluster();
    if (!c.ok) return state.SkipWithError("no cluster");
    placeEach(state, c, geometryStep(c, static_cast<int>(state.range(0))));
}
BENCHMARK(BM_TaskGeometry)->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

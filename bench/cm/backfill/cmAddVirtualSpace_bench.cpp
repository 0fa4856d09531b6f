// Hard::addVirtualSpace on a cluster of alike machines: the new space takes
// its predecessor's value in every per-space amount the planning keeps, then
// the empty availability space brings it to its time. Each iteration adds a
// space between V0 and the end of time and removes it again (the removal
// swaps two slots). Baseline in the same run: std::copy of as many ints as
// the add copies, and the add on one pool thread; then the add beside a
// long timeline.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/cm/cmBenchCluster.h"
#include "bench/cm/cmBenchSteps.h"
#include "cm/backfill/ClusterAvailabilitySpace.h"
#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/queue/ClassRec.h"
#include "lib/thread/Thread.h"
#include "lib/thread/ThreadPool.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/cm/cmTestConfig.h"

namespace {

constexpr long NOW = 1000000;

struct Cluster {
    explicit Cluster(int machines) {
        Thread::setup();
        std::string text = "user default {\n}\ngroup default {\n}\nclass default {\n}\n";
        text += benchMachineStanzas("10.5.", machines);
        if (config.read(text) != 0) return;
        ZV_LOCK_WRITE(process.classpath.lock, "classpath");
        ClassRec *cls = process.classpath.do_get("default");
        ZV_LOCK_RELEASE(process.classpath.lock, "classpath");
        all = enqueueBenchMachines(process, "10.5.", machines, cls, 16);
        process.the_scheduler = &hard;
        // A cycle's start: V0 now, V1 the end of time.
        VirtualSpaces &vs = virtual_spaces();
        vs.initialize();
        vs.setNumberVirtualSpaces(2);
        vs.setTimeAtVirtualSpace(0, NOW);
        vs.setTimeAtVirtualSpace(1, INT32_MAX);
        vs.setCurrentVirtualSpace(0);
        vs.setLastInterferingVirtualSpace(0);
        // No running step: the space holds no container.
        process._cas = new ClusterAvailabilityVSpace(nullptr, &hard);
        ok = static_cast<int>(all.size()) == machines;
    }
    ~Cluster() {
        delete process._cas;
        process._cas = nullptr;
        process.the_scheduler = nullptr;
    }
    Cluster(const Cluster &) = delete;
    Cluster &operator=(const Cluster &) = delete;

    cmTestConfig config;
    cm process;
    Hard hard;
    std::vector<cmMachine *> all;
    bool ok = false;
};

// One cluster per run, as the process object is one: its size comes from
// ZVBENCH_TIMELINE_MACHINES (10,000 when unset); a run at twice the size
// shows how the add grows with the cluster.
int clusterSize() {
    const char *text = std::getenv("ZVBENCH_TIMELINE_MACHINES");
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : 10000;
}
// Never destroyed: the process object's destructor takes locks, and at the
// process's exit the main thread's lock records are gone before the statics
// are.
Cluster &cluster() {
    static Cluster *held = new Cluster(clusterSize());
    return *held;
}

// The per-space amounts of one machine the add copies: tasks running,
// data-staging tasks running, exclusive use, running steps, one run class.
constexpr int VALUES_PER_MACHINE = 5;

void BM_CopyBaseline(benchmark::State &state) {
    Cluster &c = cluster();
    if (!c.ok) return state.SkipWithError("no cluster");
    std::vector<int> from(c.all.size() * VALUES_PER_MACHINE, 1), to(from.size());
    for (auto _ : state) {
        std::copy(from.begin(), from.end(), to.begin());
        benchmark::ClobberMemory();
    }
    state.counters["values"] = static_cast<double>(from.size());
}
BENCHMARK(BM_CopyBaseline)->Unit(benchmark::kMicrosecond);

// A space added at V1 and removed, each iteration, on a pool of the
// argument's threads, the machines' copy cut into as many slices.
void timeAdds(benchmark::State &state, Cluster &c) {
    c.process.cm_thread_pool = new ThreadPool(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const int i = c.hard.addVirtualSpace(NOW + 100);
        if (i != 1) {
            state.SkipWithError("not added at V1");
            break;
        }
        c.hard.removeVirtualSpace(i);
    }
    delete c.process.cm_thread_pool;
    c.process.cm_thread_pool = nullptr;
    state.counters["machines"] = static_cast<double>(c.all.size());
}

// The argument is the pool's threads.
void BM_AddVirtualSpace(benchmark::State &state) {
    QuietLog quiet;
    Cluster &c = cluster();
    if (!c.ok) return state.SkipWithError("no cluster");
    timeAdds(state, c);
}
BENCHMARK(BM_AddVirtualSpace)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);

// The same add with a timeline of the spaces a top dogs' cycle with
// staging windows holds (110 after V0): every amount keeps its values on
// the heap, apart from the amount, and the new space's slot and its
// predecessor's lie apart. The argument is the pool's threads.
constexpr int LONG_TIMELINE = 110;

void BM_AddVirtualSpaceLongTimeline(benchmark::State &state) {
    QuietLog quiet;
    Cluster &c = cluster();
    if (!c.ok) return state.SkipWithError("no cluster");
    VirtualSpaces &vs = virtual_spaces();
    vs.setNumberVirtualSpaces(LONG_TIMELINE + 1);
    for (int i = 1; i <= LONG_TIMELINE; i++) vs.setTimeAtVirtualSpace(i, NOW + 1000 + 10 * i);
    for (int i = 1; i <= LONG_TIMELINE; i++)
        PreemptResourcesTracker::initializeVirtualResourcesFromVirtualSpace(i);
    timeAdds(state, c);
    vs.setNumberVirtualSpaces(2);
    vs.setTimeAtVirtualSpace(1, INT32_MAX);
    state.counters["spaces"] = LONG_TIMELINE + 2;
}
BENCHMARK(BM_AddVirtualSpaceLongTimeline)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

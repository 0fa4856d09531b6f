// Scheduler::create_vector_map of a step of 4 node requirements over 5,000
// machines on the server list, under the backfill kind: a full build (every
// machine tested), a build with nothing changed since the last, and a full
// build with the machines in 50 groups of 100 alike, each group tested once.
// The last is to be compared with the first in the same run.
#include <benchmark/benchmark.h>

#include <ctime>
#include <string>
#include <vector>

#include "bench/cm/cmBenchCluster.h"
#include "bench/cm/cmBenchSteps.h"
#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/machine/cmMachineGroup.h"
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

// Measures repeated calls of build() on one World that the three benchmarks share through world()
// and that is made once. A full build is had by setting the step's map_create_time to 0 before the
// call; leaving it alone gives the build with nothing changed. After its loop each benchmark asks
// complete() whether the last map holds all machines, so a fast but short build ends as an error.
// The machine groups exist only between group() and ungroup(), within the third benchmark.
constexpr int MACHINES = 5000;
constexpr int NODES = 4;
constexpr int GROUPS = 50;

struct World {
    World() {
        Thread::setup();
        std::string text = "class vm {\n}\n";
        text += benchMachineStanzas("10.2.", MACHINES);
        // On a failed read ok stays false and step null; the benchmarks test ok before they touch
        // anything else here.
        if (config.read(text) != 0) return;
        scheduler.internal_scheduler = HARD_ALGO;
        scheduler.NumberOfBits = 32;
        ZV_LOCK_WRITE(process.classpath.lock, "classpath");
        ClassRec *cls = process.classpath.do_get("vm");
        ZV_LOCK_RELEASE(process.classpath.lock, "classpath");
        machines = enqueueBenchMachines(process, "10.2.", MACHINES, cls, 8, false);
        step = new cmStep;
        step->get_ref("bench");
        step->id("10.2.0.1.1.0");
        step->class_rec = cls;
        for (int n = 0; n < NODES; n++) {
            auto *node = new Node;
            // The second argument runs 1, 2, 1, 2 over the four nodes, so neighbouring
            // requirements differ.
            node->addTask(new Task(Task::UNSPECIFIED, 1 + n % 2));
            step->addNode(node);
        }
        ok = static_cast<int>(machines.size()) == MACHINES;
    }
    ~World() {
        // Does nothing after a normal run, as the grouped benchmark has already emptied the list.
        // The body runs before the members are destroyed, so process and the machines are still
        // there.
        ungroup();
        if (step != nullptr) step->rel_ref("bench");
    }
    // A copy would give back the same step and group references a second time.
    World(const World &) = delete;
    World &operator=(const World &) = delete;

    void build() { buildMapAsAPass(scheduler, step); }
    // Every machine in every vector, each taking 8 tasks.
    bool complete() const {
        for (int v = 0; v < NODES; v++)
            if (step->step_vector[v]->count() != MACHINES) return false;
        return step->machine_usable == MACHINES;
    }

    // Cuts the machine list into consecutive slices: with 100 per group, group 3 is set up from
    // machine 300 and holds 300 to 399. MACHINES must be a multiple of GROUPS, or the remainder
    // stays in no group.
    void group() {
        for (int g = 0; g < GROUPS; g++) {
            auto *grp = new cmMachineGroup;
            grp->get_ref("bench");
            const int per = MACHINES / GROUPS;
            grp->init(*machines[g * per]);
            for (int i = g * per; i < (g + 1) * per; i++) grp->addMachine(machines[i]);
            groups.push_back(grp);
        }
    }
    void ungroup() {
        for (cmMachineGroup *g : groups) {
            auto it = g->htMachines.begin();
            // The members are collected first, so that no machine is removed while the iterator is
            // still walking the group's table.
            std::vector<cmMachine *> members;
            for (cmMachine *m = g->getFirstMachine(it); m != nullptr; m = g->getNextMachine(it))
                members.push_back(m);
            for (cmMachine *m : members) g->delMachine(m);
            g->rel_ref("bench");
        }
        groups.clear();
    }

    // Declared first, hence constructed before the configuration and scheduler and destroyed after
    // them.
    cm process;
    cmTestConfig config;
    Hard scheduler;
    std::vector<cmMachine *> machines;
    std::vector<cmMachineGroup *> groups;
    cmStep *step = nullptr;
    bool ok = false;
};

World &world() {
    // Built on the first call, which each benchmark makes ahead of its timed loop, and reused when
    // the framework calls a benchmark again.
    static World w;
    return w;
}

void BM_FullBuild(benchmark::State &state) {
    QuietLog quiet;
    World &w = world();
    if (!w.ok) {
        state.SkipWithError("no world");
        return;
    }
    for (auto _ : state) {
        w.step->map_create_time = 0;
        w.build();
    }
    if (!w.complete()) state.SkipWithError("a machine is missing from the map");
}
BENCHMARK(BM_FullBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnchangedBuild(benchmark::State &state) {
    QuietLog quiet;
    World &w = world();
    if (!w.ok) {
        state.SkipWithError("no world");
        return;
    }
    // One untimed full build, so that the first timed build already finds a current map.
    w.step->map_create_time = 0;
    w.build();
    for (auto _ : state) w.build();
    if (!w.complete()) state.SkipWithError("a machine is missing from the map");
}
BENCHMARK(BM_UnchangedBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FullBuildInGroups(benchmark::State &state) {
    QuietLog quiet;
    World &w = world();
    if (!w.ok) {
        state.SkipWithError("no world");
        return;
    }
    w.group();
    for (auto _ : state) {
        w.step->map_create_time = 0;
        w.build();
    }
    if (!w.complete()) state.SkipWithError("a machine is missing from the map");
    // Leaves the machines ungrouped for whichever benchmark, or repeat of this one, uses the
    // shared World next.
    w.ungroup();
}
BENCHMARK(BM_FullBuildInGroups)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

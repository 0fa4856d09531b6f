// The planner's requirement operations over 5,000 machines, each with 10
// run classes (and, for comparison, none), over 100 virtual spaces: every machine uses a step's
// pending requirement and gives it back, as a backfill pass does for every machine a step touches.
// A machine call (counters, idle counts and all 10 classes) should stay under 2 us; the working
// vectors are kept per thread.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "lib/thread/Thread.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/cm/cmTestConfig.h"

namespace {

constexpr int MACHINES = 5000;
constexpr int SPACES = 100;

// The argument is the run classes per machine: 10, and 0 for the machine's
// own share of the figure.
void machineVirtualByRequirements(benchmark::State &state) {
    const int classes_per_machine = static_cast<int>(state.range(0));
    Thread::setup();
    cmTestConfig config;
    if (config.read("class default {\n}\n") != 0) {
        state.SkipWithError("the configuration was not read");
        return;
    }
    VirtualSpaces &vs = virtual_spaces();
    vs.resetForTesting();
    vs.setNumberVirtualSpaces(SPACES);
    vs.setCurrentVirtualSpace(0);
    vs.setLastInterferingVirtualSpace(SPACES - 1);

    // The classes outlive the process object, whose end frees the machines
    // and their records.
    std::vector<std::unique_ptr<ClassRec>> classes;
    for (int c = 0; c < classes_per_machine; c++)
        classes.push_back(std::make_unique<ClassRec>(("class" + std::to_string(c)).c_str()));
    auto process = std::make_unique<cm>();
    std::vector<cmMachine *> machines;
    for (int i = 0; i < MACHINES; i++) {
        cmMachine *m = new cmMachine;
        m->max_starters = 8;
        m->machine_flags = ON_SERVERPATH;
        // Some spaces busy, so that positions both cross idleness and not.
        for (int p = i % 7; p < SPACES; p += 7) m->tasks_running.increaseVirtual(1, p, p);
        m->tasks_running.increaseRequirement(2);
        m->runningStepCount().increaseRequirement(1);
        for (auto &cls : classes) {
            RunClassRec *rec = m->get_runclass(cls.get());
            rec->max_count = 4;
            rec->_count.increaseRequirement(1);
        }
        machines.push_back(m);
    }

    std::vector<int> idle;
    cmMachine::IslandIdleMap islands;
    ClassAvailMap nodes, inits;
    for (auto _ : state) {
        for (cmMachine *m : machines) {
            m->decreaseVirtualResourcesByRequirements(cmMachine::EXEC_MACHINE, &idle, &islands,
                                                      &nodes, &inits);
            m->increaseVirtualResourcesByRequirements(cmMachine::EXEC_MACHINE, &idle, &islands,
                                                      &nodes, &inits);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * MACHINES * 2);
    process.reset();
    vs.resetForTesting();
}
BENCHMARK(machineVirtualByRequirements)->Arg(10)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

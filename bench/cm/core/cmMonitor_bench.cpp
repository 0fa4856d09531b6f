// One pass of the machine monitor over 10^4 current machines, none silent
// or down: the survey under shared locks and nothing else. A pass should
// stay under 20 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "lib/thread/Clock.h"
#include "lib/thread/Thread.h"

namespace {

constexpr int MACHINES = 10000;
constexpr int INTERVAL = 300;

void monitorMachines(benchmark::State &state) {
    Thread::setup();
    static std::unique_ptr<cm> process = std::make_unique<cm>();
    int now = static_cast<int>(Clock::current()->now());
    for (int i = 0; i < MACHINES; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "bench%05d", i);
        cmMachine *m = dynamic_cast<cmMachine *>(Machine::add_machine(name));
        if (m == nullptr || !m->isCurrent()) {
            state.SkipWithError("machine not made current");
            return;
        }
        m->machine_flags = SCHEDD_CONNECTED | SCHEDD_UP | STARTD_UP;
        m->set_time_stamp(now);
        m->rel_ref(nullptr);
    }
    for (auto _ : state) process->monitor_machines(INTERVAL);
    state.SetItemsProcessed(state.iterations() * MACHINES);
}
BENCHMARK(monitorMachines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// One machine's CPU by-requirements operation over the backfill timeline:
// the requirement of suspended steps added to and taken out of every space
// from the current to the last interfering one, as the planner does for
// each machine in each pass. A call per machine should stay under 2 us.
#include <benchmark/benchmark.h>

#include "cm/machine/cmProcessors.h"
#include "lib/util/VirtualSpaces.h"

namespace {

constexpr int SPACES = 100;
constexpr int CPUS = 64;

void cpuVirtualByRequirements(benchmark::State &state) {
    VirtualSpaces &vs = virtual_spaces();
    vs.resetForTesting();
    vs.setNumberVirtualSpaces(SPACES);
    vs.setCurrentVirtualSpace(0);
    vs.setLastInterferingVirtualSpace(SPACES - 1);

    cmCpuManager cpus;
    cpus.setCpus(CPUS);
    BitArray taken(CPUS, 0), required(CPUS, 0);
    for (int c = 0; c < CPUS; c += 3) taken.set(c);
    for (int c = 1; c < CPUS; c += 4) required.set(c);
    CpuUsage in_use(taken), suspended(required);
    cpus.decreaseRealResources(&in_use);
    for (int p = 0; p < SPACES; ++p) cpus.initializeVirtualResources(p);
    cpus.increaseRequirementsOnResources(&suspended);

    for (auto _ : state) {
        cpus.decreaseVirtualResourcesByRequirements();
        cpus.increaseVirtualResourcesByRequirements();
        benchmark::ClobberMemory();
    }
    // Two calls per iteration.
    state.SetItemsProcessed(state.iterations() * 2);
    vs.resetForTesting();
}
BENCHMARK(cpuVirtualByRequirements);

}  // namespace

BENCHMARK_MAIN();

// The run-class by-requirements operations of one machine: each of its 10
// run classes turns a change of its running count over 100 virtual spaces
// into node and initiator changes, as the planner does for every machine it
// considers in each pass. A call per machine (all 10 classes) should stay
// under 2 us.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/cm/cmTestConfig.h"

namespace {

constexpr int SPACES = 100;
constexpr int CLASSES = 10;

struct Machine {
    std::vector<std::unique_ptr<ClassRec>> classes;
    std::vector<std::unique_ptr<RunClassRec>> records;
    std::vector<int> free_before, free_after;
    ClassAvailMap nodes, inits;
};

// Records with mixed counts, so that some positions cross the last usable
// starter and others do not.
bool build(benchmark::State &state, cmTestConfig &config, Machine &m, int positions) {
    if (config.read("class default {\n}\n") != 0) {
        state.SkipWithError("the configuration was not read");
        return false;
    }
    VirtualSpaces &vs = virtual_spaces();
    vs.resetForTesting();
    vs.setNumberVirtualSpaces(SPACES);
    vs.setCurrentVirtualSpace(0);
    vs.setLastInterferingVirtualSpace(SPACES - 1);
    for (int c = 0; c < CLASSES; c++) {
        m.classes.push_back(std::make_unique<ClassRec>(("class" + std::to_string(c)).c_str()));
        auto rec = std::make_unique<RunClassRec>(m.classes.back().get());
        rec->max_count = 1 + c % 4;
        rec->_count.setReal(c % 3);
        for (int p = 0; p < SPACES; p += 7) rec->_count.increaseVirtual(1, p, p);
        rec->_count.increaseRequirement(1);
        m.records.push_back(std::move(rec));
    }
    for (int p = 0; p < positions; p++) {
        m.free_before.push_back(p % 5);
        m.free_after.push_back(p % 5 > 0 ? p % 5 - 1 : 0);
    }
    return true;
}

void runclassVirtualByRequirements(benchmark::State &state) {
    cmTestConfig config;
    Machine m;
    if (!build(state, config, m, SPACES)) return;
    for (auto _ : state) {
        for (auto &rec : m.records)
            rec->decreaseVirtualResourcesByRequirements(m.free_before, m.free_after, m.nodes,
                                                        m.inits);
        for (auto &rec : m.records)
            rec->increaseVirtualResourcesByRequirements(m.free_after, m.free_before, m.nodes,
                                                        m.inits);
        benchmark::ClobberMemory();
    }
    // Two machine calls per iteration.
    state.SetItemsProcessed(state.iterations() * 2);
    virtual_spaces().resetForTesting();
}
BENCHMARK(runclassVirtualByRequirements);

void runclassRealByRequirements(benchmark::State &state) {
    cmTestConfig config;
    Machine m;
    if (!build(state, config, m, SPACES + 1)) return;
    for (auto _ : state) {
        for (auto &rec : m.records)
            rec->decreaseRealResourcesByRequirements(m.free_before, m.free_after, m.nodes, m.inits);
        // Back to where it was; measured too, so the figure is an upper bound.
        for (auto &rec : m.records) rec->_count.increaseRealResourcesByRequirements();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    virtual_spaces().resetForTesting();
}
BENCHMARK(runclassRealByRequirements);

// The share of the running count's own change in the virtual figure.
void runningCountChangeAlone(benchmark::State &state) {
    cmTestConfig config;
    Machine m;
    if (!build(state, config, m, SPACES)) return;
    for (auto _ : state) {
        for (auto &rec : m.records) rec->_count.decreaseVirtualResourcesByRequirements();
        for (auto &rec : m.records) rec->_count.increaseVirtualResourcesByRequirements();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 2);
    virtual_spaces().resetForTesting();
}
BENCHMARK(runningCountChangeAlone);

}  // namespace

BENCHMARK_MAIN();

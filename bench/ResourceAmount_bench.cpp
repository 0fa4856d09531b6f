// testVirtual walks every position from the current to the last interfering
// one; the request fits everywhere, so the whole range is read.
#include <benchmark/benchmark.h>

#include "lib/util/ResourceAmount.h"

namespace {

constexpr int SPACES = 1000;

void testVirtualOverAllSpaces(benchmark::State &state, _amount_connotation connotation) {
    VirtualSpaces &vs = virtual_spaces();
    vs.resetForTesting();
    vs.setNumberVirtualSpaces(SPACES);
    vs.setCurrentVirtualSpace(0);
    vs.setLastInterferingVirtualSpace(SPACES - 1);

    ResourceAmount<int> amount(connotation);
    amount.setReal(500, -1);
    for (int p = 0; p < SPACES; ++p) {
        amount.resetVirtual(p);
        amount.increaseVirtual(p % 7, p, p);
    }
    int limit = connotation == FREE_CONNOTATION ? 0 : 1000;
    for (auto _ : state) {
        int failed;
        benchmark::DoNotOptimize(amount.testVirtual(10, limit, failed));
        benchmark::DoNotOptimize(failed);
    }
    state.SetItemsProcessed(state.iterations() * SPACES);
    vs.resetForTesting();
}

void BM_TestVirtualUsed(benchmark::State &state) {
    testVirtualOverAllSpaces(state, USED_CONNOTATION);
}
void BM_TestVirtualFree(benchmark::State &state) {
    testVirtualOverAllSpaces(state, FREE_CONNOTATION);
}

}  // namespace

BENCHMARK(BM_TestVirtualUsed);
BENCHMARK(BM_TestVirtualFree);
BENCHMARK_MAIN();

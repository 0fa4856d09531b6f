// The read path of the product lock: one read lock and its release per
// iteration, on one lock shared by 1 and 4 threads.
#include <benchmark/benchmark.h>

#include "lib/thread/Semaphore.h"

namespace {

Semaphore shared_lock;

void BM_Semaphore_ReadLockRelease(benchmark::State &state) {
    for (auto _ : state) {
        shared_lock.pr();
        shared_lock.v();
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_Semaphore_ReadLockRelease)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK_MAIN();

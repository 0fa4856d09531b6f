// Start orders to one job-queue daemon on loopback (bench/cm/cmBenchStartOrders.h),
// reported as orders per second.
#include "bench/cm/cmBenchStartOrders.h"

BENCHMARK(BM_StartOrders)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();

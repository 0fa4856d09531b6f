// Reservation orders to one job-queue daemon on loopback that acknowledges
// each with 1: 2,000 orders, changes (124, the whole reservation) and
// removals (125) in turn, queued through sendReservationData and
// sendReservationRemoveOrder on the owner's send queue and sent one
// connection each. Reported as orders per second; zvbench_cmStartOrder is
// the baseline, run beside it.
#include <benchmark/benchmark.h>

#include "bench/cm/cmBenchStartOrders.h"
#include "cm/reservation/cmReservation.h"
#include "lib/reservation/ReservationCodes.h"

namespace {

constexpr int ORDERS = 2000;

void BM_ReservationOrders(benchmark::State &state) {
    OneScheddBench bench;
    auto *res = new cmReservation(string("node1.1.r"));
    res->get_ref("bench");
    res->scheddHost(string("node1"));
    res->setReservationStatus(RESERVATION_ACTIVE);
    for (auto _ : state) {
        for (int i = 0; i < ORDERS; i += 2) {
            sendReservationData(res);
            sendReservationRemoveOrder(res);
        }
        bench.queue->waitIdle();
    }
    state.SetItemsProcessed(state.iterations() * ORDERS);
    res->rel_ref("bench");
}
BENCHMARK(BM_ReservationOrders)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

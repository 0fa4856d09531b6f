// Reservation orders to one job-queue daemon on loopback that acknowledges
// each with 1: 2,000 orders, changes (124, the whole reservation) and
// removals (125) in turn, queued through sendReservationData and
// sendReservationRemoveOrder on the owner's send queue and sent one
// connection each. Reported as orders per second; zvbench_cmStartOrder is
// the baseline, run beside it.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/cm/cmBenchSteps.h"
#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/reservation/cmReservation.h"
#include "lib/config/Machine.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/peers/WireSchedd.h"

namespace {

constexpr int ORDERS = 2000;

void BM_ReservationOrders(benchmark::State &state) {
    Thread::setup();
    QuietLog quiet;
    cm process;
    cmTestConfig config;
    config.read("class default {\n}\nmachine node1 {\n}\n");
    auto *schedd = dynamic_cast<cmMachine *>(Machine::find_machine("node1", 0));
    WireSchedd daemon(std::vector<int>{});
    MachineQueue queue(schedd, ZV_XactSchedd, "127.0.0.1", daemon.port());
    schedd->setScheddQueue(&queue);
    auto *res = new cmReservation(string("node1.1.r"));
    res->get_ref("bench");
    res->scheddHost(string("node1"));
    res->setReservationStatus(RESERVATION_ACTIVE);
    for (auto _ : state) {
        for (int i = 0; i < ORDERS; i += 2) {
            sendReservationData(res);
            sendReservationRemoveOrder(res);
        }
        queue.waitIdle();
    }
    state.SetItemsProcessed(state.iterations() * ORDERS);
    queue.stop();
    schedd->setScheddQueue(nullptr);
    res->rel_ref("bench");
}
BENCHMARK(BM_ReservationOrders)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

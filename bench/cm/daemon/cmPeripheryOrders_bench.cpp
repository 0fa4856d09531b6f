// Move-job orders (143, answered 1) and fair-share reset orders (155,
// answered 0) to one job-queue daemon on loopback that reads each body,
// 2,000 queued on the daemon's send queue and sent one connection each,
// reported as orders per second beside the start orders (BM_StartOrders) as
// the baseline of the same run. A move-job order carries no steps here: its
// steps matter only when it is given up. In the Dropped cases the daemon
// closes every connection without an answer: the counters give the most
// attempts it saw of an order in a round (4 of a move, the send queue's 6 of
// a fair-share order) and the fewest orders heard in a round.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "bench/cm/cmBenchStartOrders.h"
#include "cm/daemon/FairShareOrder.h"
#include "cm/daemon/MoveJobOrder.h"
#include "lib/FairShare/FairShare.h"
#include "lib/config/ZvMoveJobParms.h"
#include "lib/sdo/Element.h"
#include "tests/peers/BodyPeer.h"

namespace {

constexpr int ORDERS = 2000;

enum class Order { MoveJob, FairShare };

void sendOrders(benchmark::State &state, Order order, int answer) {
    Thread::setup();
    QuietLog quiet;
    cm process;
    cmTestConfig config;
    config.read("machine jq1 {\n}\n");
    auto *schedd = dynamic_cast<cmMachine *>(Machine::find_machine("jq1", 0));
    schedd->machine_flags = SCHEDD_UP;
    std::mutex mtx;
    std::map<std::string, int> attempts;
    int fair_share_attempts = 0;
    BodyPeer daemon(answer, [&](ZvStream &s) {
        if (order == Order::FairShare) {
            int o = -1;
            if (s.route(o) <= 0) return false;
            std::lock_guard<std::mutex> hold(mtx);
            fair_share_attempts++;
            return true;
        }
        ZvMoveJobParms parms;
        Element *into = &parms;
        if (Element::route_decode(s, into) <= 0) return false;
        std::lock_guard<std::mutex> hold(mtx);
        attempts[parms.job_id.c_str()]++;
        return true;
    });
    MachineQueue queue(schedd, ZV_XactSchedd, "127.0.0.1", daemon.port());
    queue.setRetryDelay(0);
    schedd->setScheddQueue(&queue);
    SimpleVector<cmStep *> no_steps(0, 5);
    int most = 0, heard = ORDERS;
    for (auto _ : state) {
        for (int i = 0; i < ORDERS; i++) {
            OutboundTransAction *tx = nullptr;
            if (order == Order::MoveJob) {
                auto *parms = new ZvMoveJobParms;
                parms->job_id = ("jq1." + std::to_string(i)).c_str();
                parms->cluster_name = "west";
                tx = new MoveJobOutboundTransaction(parms, schedd, no_steps);
                tx->origin(ZV_XactCM);
                tx->destination(ZV_XactSchedd);
            } else {
                tx = new FairShareOrderOutboundTransaction(FairShare::FAIR_SHARE_RESET, nullptr);
            }
            tx->get_ref("bench");
            schedd->queueSchedd(tx);
            tx->rel_ref("bench");
        }
        queue.waitIdle();
        std::lock_guard<std::mutex> hold(mtx);
        if (order == Order::MoveJob) {
            for (const auto &a : attempts) most = std::max(most, a.second);
            heard = std::min(heard, static_cast<int>(attempts.size()));
        } else {
            // Orders are sent one after another: the attempts of one are
            // the round's attempts over its orders.
            most = std::max(most, fair_share_attempts / ORDERS);
            heard = std::min(heard, fair_share_attempts > 0 ? ORDERS : 0);
        }
        attempts.clear();
        fair_share_attempts = 0;
    }
    state.SetItemsProcessed(state.iterations() * ORDERS);
    state.counters["orders_heard_in_a_round"] = heard;
    state.counters["most_attempts_of_an_order"] = most;
    queue.stop();
    schedd->setScheddQueue(nullptr);
}

void BM_MoveJobOrders(benchmark::State &state) {
    sendOrders(state, Order::MoveJob, 1);
}
void BM_FairShareOrders(benchmark::State &state) {
    sendOrders(state, Order::FairShare, 0);
}
void BM_DroppedMoveJobOrders(benchmark::State &state) {
    sendOrders(state, Order::MoveJob, BodyPeer::REFUSE_CONNECTION);
}
void BM_DroppedFairShareOrders(benchmark::State &state) {
    sendOrders(state, Order::FairShare, BodyPeer::REFUSE_CONNECTION);
}

}  // namespace

BENCHMARK(BM_StartOrders)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MoveJobOrders)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FairShareOrders)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DroppedMoveJobOrders)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DroppedFairShareOrders)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();

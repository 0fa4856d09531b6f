// The orders of job distribution to one job-queue daemon on loopback that
// reads each body: distribution orders (173, answered 0), duplicate removals
// (148, answered 1) and job maps (108, both maps, answered 1), 2,000 of each
// queued on the daemon's send queue and sent one connection each, reported
// as orders per second beside the start orders (BM_StartOrders) as the
// baseline of the same run. In the Dropped cases the daemon closes every
// connection without an answer: the counters give the attempts it saw of
// each order in a round, at most four (six of a duplicate removal), and
// the fewest orders heard in a round.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bench/cm/cmBenchStartOrders.h"
#include "cm/daemon/DistributeTransactions.h"
#include "cm/daemon/RemoveDuplicateRemoteJob.h"
#include "cm/daemon/SendJobMap.h"
#include "cm/step/cmJob.h"
#include "lib/fwork/NetStream.h"
#include "lib/sdo/Element.h"
#include "tests/peers/BodyPeer.h"

namespace {

constexpr int ORDERS = 2000;

enum class Order { Distribute, RemoveDuplicate, JobMap };

// The job id each order carries, read from its body; the rest of the body
// is read as the daemon would, then dropped.
bool readId(Order order, ZvStream &s, std::string &id) {
    string text;
    if (order == Order::JobMap && s.route(text) <= 0) return false;  // the cluster's name
    if (s.route(text) <= 0) return false;
    id = text.c_str();
    if (order == Order::Distribute) {
        Element *names = nullptr;
        if (!Element::route_decode(s, names) || names == nullptr) return false;
        names->deallocate();
    }
    if (order == Order::JobMap) {
        for (int i = 0; i < 2; i++) {
            int flag = 0;
            if (s.route(flag) <= 0) return false;
            if (flag != 1) continue;
            datum d;
            if (s.route(d) <= 0) return false;
            std::free(d.dptr);
        }
    }
    return true;
}

datum *buffer(const char *bytes) {
    auto *d = new datum;
    d->dsize = static_cast<int>(std::strlen(bytes));
    d->dptr = static_cast<char *>(std::malloc(d->dsize));
    std::memcpy(d->dptr, bytes, d->dsize);
    return d;
}

void sendOrders(benchmark::State &state, Order order, int answer) {
    Thread::setup();
    QuietLog quiet;
    cm process;
    cmTestConfig config;
    config.read(
        "machine jq1 {\n}\ncluster east {\n  LOCAL = true\n  ALLOW_SCALE_ACROSS_JOBS = true\n}\n"
        "cluster main {\n  MAIN_SCALE_ACROSS_CLUSTER = true\n}\n");
    auto *schedd = dynamic_cast<cmMachine *>(Machine::find_machine("jq1", 0));
    schedd->machine_flags = SCHEDD_UP;
    std::mutex mtx;
    std::map<std::string, int> attempts;
    BodyPeer daemon(answer, [&](ZvStream &s) {
        std::string id;
        if (!readId(order, s, id)) return false;
        std::lock_guard<std::mutex> hold(mtx);
        attempts[id]++;
        return true;
    });
    MachineQueue queue(schedd, ZV_XactSchedd, "127.0.0.1", daemon.port());
    queue.setRetryDelay(0);
    schedd->setScheddQueue(&queue);
    // One job per order, so that the daemon tells each order's attempts apart.
    std::vector<cmJob *> jobs;
    for (int i = 0; i < ORDERS; i++) {
        auto *job = new cmJob;
        job->get_ref("bench");
        job->scheddHost("jq1");
        job->number(i);
        job->createId();
        jobs.push_back(job);
    }
    Vector<string> clusters(0, 5);
    clusters.insert(string("east"));
    int most = 0, heard = ORDERS;
    for (auto _ : state) {
        for (cmJob *job : jobs) {
            OutboundTransAction *tx = nullptr;
            switch (order) {
                case Order::Distribute:
                    tx = new DistributeJobOutboundTransaction(job, clusters);
                    break;
                case Order::RemoveDuplicate:
                    tx = new RemoveDuplicateRemoteJobOutboundTransaction(job->id());
                    break;
                case Order::JobMap:
                    tx = new SendJobMapOutboundTransaction(job, buffer("JOB-MAP-BYTES"),
                                                           buffer("CRED-MAP-BYTES"));
                    break;
            }
            tx->get_ref("bench");
            schedd->queueSchedd(tx);
            tx->rel_ref("bench");
        }
        queue.waitIdle();
        // Each round's attempts apart: the rounds send the same job ids.
        std::lock_guard<std::mutex> hold(mtx);
        for (const auto &a : attempts) most = std::max(most, a.second);
        heard = std::min(heard, static_cast<int>(attempts.size()));
        attempts.clear();
    }
    state.SetItemsProcessed(state.iterations() * ORDERS);
    state.counters["orders_heard_in_a_round"] = heard;
    state.counters["most_attempts_of_an_order"] = most;
    queue.stop();
    schedd->setScheddQueue(nullptr);
    for (cmJob *job : jobs) job->rel_ref("bench");
}

void BM_DistributeOrders(benchmark::State &state) {
    sendOrders(state, Order::Distribute, 0);
}
void BM_DuplicateRemovals(benchmark::State &state) {
    sendOrders(state, Order::RemoveDuplicate, 1);
}
void BM_JobMaps(benchmark::State &state) {
    sendOrders(state, Order::JobMap, 1);
}
void BM_DroppedDistributeOrders(benchmark::State &state) {
    sendOrders(state, Order::Distribute, BodyPeer::REFUSE_CONNECTION);
}
void BM_DroppedDuplicateRemovals(benchmark::State &state) {
    sendOrders(state, Order::RemoveDuplicate, BodyPeer::REFUSE_CONNECTION);
}
void BM_DroppedJobMaps(benchmark::State &state) {
    sendOrders(state, Order::JobMap, BodyPeer::REFUSE_CONNECTION);
}

}  // namespace

BENCHMARK(BM_StartOrders)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DistributeOrders)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DuplicateRemovals)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JobMaps)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DroppedDistributeOrders)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DroppedDuplicateRemovals)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DroppedJobMaps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();

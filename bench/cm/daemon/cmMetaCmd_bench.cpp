// Scale-across lists (172) from a local cluster to the main cluster's
// central manager, the scripted one on loopback: 2,000 reports of a step's
// arrival, one list each with its receipt checked, queued on the main
// cluster's send queue and sent one connection each. Reported as lists per
// second, beside the start orders to a job-queue daemon (BM_StartOrders) as
// the baseline of the same run. In the second case the central manager
// refuses every list: the counters give the attempts the central manager
// saw of each list, at most four.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "bench/cm/cmBenchStartOrders.h"
#include "cm/daemon/DistributeTransactions.h"
#include "cm/scaleacross/MetaData.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMCluster.h"
#include "lib/fwork/MachineQueue.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/peers/ScriptedCentralManager.h"

namespace {

constexpr int LISTS = 2000;

void sendLists(benchmark::State &state, int receipt) {
    Thread::setup();
    QuietLog quiet;
    ScriptedCentralManager peer("127.0.0.1");
    peer.setReceipt(receipt);
    cmTestConfig config;
    config.read(
        "cluster main {\n  MAIN_SCALE_ACROSS_CLUSTER = true\n"
        "  CENTRAL_MANAGER_HOST = 127.0.0.1\n  CENTRAL_MANAGER_PORT = " +
        std::to_string(peer.port()) +
        "\n}\ncluster east {\n  LOCAL = true\n  ALLOW_SCALE_ACROSS_JOBS = true\n}\n");
    ZvMCluster::requestRemoteCMContacts();
    ZvMCluster *own = ZvConfig::this_cluster->getMCluster();
    ZvMCluster *main = own->getRemoteCluster("main");
    own->rel_ref("bench");
    main->set_cluster_up(1);
    main->cmQueue()->setRetryDelay(0);
    int round = 0;
    for (auto _ : state) {
        round++;
        for (int i = 0; i < LISTS; i++) {
            auto *tx = new MetaOutboundTransaction;
            tx->get_ref("bench");
            tx->verifyReceipt(true);
            auto *arrived = new MetaResponseStepArrived;
            arrived->setStepId(string(
                ("r" + std::to_string(round) + ".node1." + std::to_string(i) + ".0").c_str()));
            tx->addMetaData(arrived);
            tx->queueCM(main);
            tx->rel_ref("bench");
        }
        main->cmQueue()->waitIdle();
    }
    state.SetItemsProcessed(state.iterations() * LISTS);
    std::map<std::string, int> attempts;
    for (const HeardCM &h : peer.heard())
        for (const MetaItem &item : h.items) attempts[item.step_id]++;
    int most = 0;
    for (const auto &a : attempts) most = std::max(most, a.second);
    state.counters["lists_heard"] = static_cast<double>(attempts.size());
    state.counters["most_attempts_of_a_list"] = most;
    main->cmQueue()->stop();
    main->rel_ref("bench");
}

void BM_MetaLists(benchmark::State &state) {
    sendLists(state, 0);
}

void BM_RefusedMetaLists(benchmark::State &state) {
    sendLists(state, -1);
}

}  // namespace

BENCHMARK(BM_StartOrders)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MetaLists)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RefusedMetaLists)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();

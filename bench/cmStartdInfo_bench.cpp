// Forwarded execution-daemon reports through the thread pool: one batch of
// 10,000 reports, one machine each, decoded and applied by 8 pool threads
// as the forwarded-information thread does. The whole batch should take
// under 1 s.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/ForwardStartdInfo.h"
#include "cm/cm.h"
#include "cm/cmFairShare.h"
#include "cm/cmMachine.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/ThreadPool.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/peers/FakeResourceManager.h"

namespace {

constexpr int MACHINES = 1000;
constexpr int UPDATES = 10000;
constexpr int POOL_THREADS = 8;

// Numeric names: the configuration resolves every machine's name, and
// these need no name service.
std::string machineName(int i) {
    return "10.77." + std::to_string(i / 256) + "." + std::to_string(i % 256);
}

void startdUpdatesThroughThePool(benchmark::State &state) {
    Thread::setup();
    auto process = std::make_unique<cm>();
    process->cm_thread_pool = new ThreadPool(POOL_THREADS);
    cmTestConfig cfg;
    std::string text;
    for (int i = 0; i < MACHINES; i++) text += "machine " + machineName(i) + " {\n  CPUS = 8\n}\n";
    cfg.read(text);
    std::vector<cmMachine *> machines;
    std::vector<std::vector<char>> reports;
    for (int i = 0; i < MACHINES; i++) {
        std::string name = machineName(i);
        machines.push_back(dynamic_cast<cmMachine *>(Machine::find_machine(name.c_str())));
        StartdReport r{name};
        reports.push_back(forwardedReport({{"rack" + std::to_string(i % 16), {r}}}));
    }

    for (auto _ : state) {
        state.PauseTiming();
        ZV_LOCK_WRITE(process->forward_startd_info_work_item_lock, "bench");
        for (int u = 0; u < UPDATES; u++) {
            WorkItem *item = new ForwardStartdInfoWorkItem(machines[u % MACHINES],
                                                           forwardedDatum(reports[u % MACHINES]));
            item->get_ref("bench");
            process->forward_startd_info_work_item_list.insert_last(item);
        }
        ZV_LOCK_RELEASE(process->forward_startd_info_work_item_lock, "bench");
        state.ResumeTiming();
        cm::apply_forward_startd_info_work_items();
    }
    state.SetItemsProcessed(state.iterations() * UPDATES);

    for (cmMachine *m : machines) m->rel_ref("bench");
    delete process->cm_thread_pool;
    delete process->globalCMFairShareHashtable;
}
BENCHMARK(startdUpdatesThroughThePool)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

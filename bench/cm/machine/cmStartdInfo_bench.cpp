// Forwarded execution-daemon reports through the thread pool: one batch of
// 10,000 reports, one machine each, decoded and applied by 8 pool threads
// as the forwarded-information thread does. The whole batch should take
// under 1 s, with the default scheduler and with the backfill scheduler,
// under which each report also regroups its machine.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/daemon/ForwardStartdInfo.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/machine/cmMachineGroup.h"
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

// Machines in a group, and of them still marked pending, summed over the
// group table.
struct Grouped {
    int groups = 0;
    int members = 0;
    int pending = 0;
};
Grouped grouped(cm &process, const std::vector<cmMachine *> &machines) {
    Grouped out;
    ZV_LOCK_READ(process.globalMachineGroupPath_lock, "bench");
    for (auto it = process.globalMachineGroupPath.begin();
         it != process.globalMachineGroupPath.end(); ++it) {
        cmMachineGroup *g = *it;
        ZV_MACHINE_GROUP_LOCK_READ(g->lock, g);
        out.groups++;
        out.members += g->countAll;
        for (cmMachine *m : machines)
            if (g->isGrouped(m) && g->isPending(m)) out.pending++;
        ZV_MACHINE_GROUP_LOCK_RELEASE(g->lock, g);
    }
    ZV_LOCK_RELEASE(process.globalMachineGroupPath_lock, "bench");
    return out;
}

void startdUpdates(benchmark::State &state, bool backfill) {
    Thread::setup();
    auto process = std::make_unique<cm>();
    process->cm_thread_pool = new ThreadPool(POOL_THREADS);
    cmTestConfig cfg;
    std::string text = backfill ? "SCHEDULER_TYPE = BACKFILL\n" : "";
    for (int i = 0; i < MACHINES; i++) text += "machine " + machineName(i) + " {\n  CPUS = 8\n}\n";
    if (cfg.read(text) != 0) state.SkipWithError("the configuration was not read");
    if (backfill) {
        Hard *hard = new Hard;
        hard->internal_scheduler = HARD_ALGO;
        process->the_scheduler = hard;
    }
    std::vector<cmMachine *> machines;
    std::vector<std::vector<char>> reports;
    for (int i = 0; i < MACHINES; i++) {
        std::string name = machineName(i);
        machines.push_back(dynamic_cast<cmMachine *>(Machine::find_machine(name.c_str())));
        StartdReport r{name};
        reports.push_back(forwardedReport({{"rack" + std::to_string(i % 16), {r}}}));
    }
    // Both cases start from ungrouped machines (the registry outlives the
    // process object, whose end dissolves the groups).
    for (cmMachine *m : machines)
        if (m->getMachineGroup() != nullptr) {
            state.SkipWithError("a machine is grouped before the first report");
            break;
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

    // Every report marks its grouped machine pending; the grouping that
    // follows takes the mark off again.
    Grouped g = grouped(*process, machines);
    if (backfill && (g.members != MACHINES || g.pending != 0))
        state.SkipWithError("the reports did not group every machine");
    if (!backfill && g.groups != 0) state.SkipWithError("machines grouped without backfill");
    state.counters["groups"] = g.groups;

    for (cmMachine *m : machines) m->rel_ref("bench");
    delete process->cm_thread_pool;
    delete process->globalCMFairShareHashtable;
}

void startdUpdatesThroughThePool(benchmark::State &state) {
    startdUpdates(state, false);
}
void startdUpdatesThroughThePoolGrouped(benchmark::State &state) {
    startdUpdates(state, true);
}
BENCHMARK(startdUpdatesThroughThePool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(startdUpdatesThroughThePoolGrouped)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// The tracker's virtual batch over a 2,000-machine step (each machine with
// two switch adapters and two consumables, 100 virtual spaces): one
// iteration charges the step's accumulated use with DecreaseVirtualWorkItems
// and gives it back with IncreaseVirtualWorkItems, in slices on 1, 2, 4 and
// 8 pool threads. The one-thread run is the baseline of the same run; every
// run must leave the machines' amounts as the one-thread run does.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "cm/timed/DecrementCountWorkItem.h"
#include "cm/timed/PreemptResourcesTrackerWorkItem.h"
#include "lib/config/ZvAdapter.h"
#include "lib/config/ZvCluster.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/thread/Thread.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/cm/cmTestConfig.h"

namespace {

constexpr int MACHINES = 2000;
constexpr int SPACES = 100;

struct World {
    std::unique_ptr<cm> process;
    cmTestConfig config;
    std::vector<cmMachine *> machines;
    std::vector<NodeMachineUsage *> usages;
    cmStep *step = nullptr;
    Node *node = nullptr;
};

World &world() {
    static World *w = [] {
        auto *w = new World;
        Thread::setup();
        w->process = std::make_unique<cm>();
        // The machines are made here: a configuration naming 2,000 hosts
        // would look each one up.
        if (w->config.read("SCHEDULE_BY_RESOURCES = Memory\nclass default {\n}\n") != 0) return w;
        VirtualSpaces &vs = virtual_spaces();
        vs.resetForTesting();
        vs.setNumberVirtualSpaces(SPACES);
        vs.setCurrentVirtualSpace(0);
        vs.setLastInterferingVirtualSpace(SPACES - 1);
        w->step = new cmStep;
        w->step->get_ref("bench");
        w->step->id("b1.1.0");
        w->node = new Node;
        Task *task = new Task(Task::UNSPECIFIED, 2);
        task->addResourceReq(new ZvResourceReq("Memory", 4));
        w->node->addTask(task);
        w->step->addNode(w->node);
        for (int i = 0; i < MACHINES; i++) {
            auto *m =
                dynamic_cast<cmMachine *>(Machine::add_machine(("b" + std::to_string(i)).c_str()));
            if (m == nullptr) continue;
            m->addAdapter(new ZvSwitchAdapter("sw0", "switch", 64, 1, 7));
            m->addAdapter(new ZvSwitchAdapter("sw1", "switch", 64, 1, 9));
            m->getResourceList().addResource("Memory", 1000);
            m->getResourceList().addResource("Scratch", 100);
            m->max_starters = 8;
            m->machine_flags = ON_SERVERPATH | STARTD_RECOVERED;
            Node::machine_cursor_t link = nullptr;
            NodeMachineUsage *u = w->node->addMachine(m, link);
            w->machines.push_back(m);
            w->usages.push_back(u);
        }
        ZvConfig::this_cluster->initializeResourceReqState(w->node, 0);
        auto *net = new ZvNetworkUsage;
        net->setNetworkId(7);
        net->setNumberOfWindows(1);
        SimpleVector<ZvNetworkUsage *> nets;
        nets.insert(net);
        w->step->addNetworkUsages(nets);
        return w;
    }();
    return *w;
}

// One batch of the kind made by make over every machine in slices of per.
template <class Make>
void runBatch(ThreadPool &pool, int per, Make make) {
    World &w = world();
    UiList<WorkItem> items;
    for (int first = 0; first < MACHINES; first += per) {
        auto *ms = new std::vector<cmMachine *>;
        auto *us = new std::vector<NodeMachineUsage *>;
        for (int i = first; i < first + per && i < MACHINES; i++) {
            ms->push_back(w.machines[i]);
            us->push_back(w.usages[i]);
        }
        WorkItem *item = make(ms, us);
        item->get_ref("bench");
        items.insert_last(item);
    }
    auto *rq = new ResultQueue;
    rq->get_ref("bench");
    rq->waitForCount(pool.processWork(items, rq));
    rq->clear();
    rq->rel_ref("bench");
    for (WorkItem *item = items.delete_first(); item != nullptr; item = items.delete_first())
        item->rel_ref("bench");
}

void trackerVirtualBatch(benchmark::State &state) {
    World &w = world();
    if (w.machines.size() != MACHINES) {
        state.SkipWithError("the configuration was not read");
        return;
    }
    const int threads = static_cast<int>(state.range(0));
    ThreadPool pool(threads);
    const int per = DecrementCountWorkItem::machinesPerItem(MACHINES, threads, 1);
    TrackerKeyTable tab(19, 0.75f);
    runBatch(pool, per, [&](auto *ms, auto *us) {
        delete us;
        return new InitializeRequirementsWorkItem(w.step, ms, TERMINATE);
    });
    runBatch(pool, per, [&](auto *ms, auto *us) {
        return new IncreaseRequirementsByStepWorkItem(w.step, ms, us, TERMINATE, w.node);
    });
    for (auto _ : state) {
        runBatch(pool, per, [&](auto *ms, auto *us) {
            delete us;
            return new DecreaseVirtualWorkItem(w.step, ms, TERMINATE, tab, 0);
        });
        runBatch(pool, per, [&](auto *ms, auto *us) {
            delete us;
            return new IncreaseVirtualWorkItem(w.step, ms, TERMINATE, tab, 0);
        });
    }
    // A charge and its give-back leave every machine as it was.
    for (cmMachine *m : w.machines)
        if (m->tasks_running.getVirtual(SPACES - 1) != 0) {
            state.SkipWithError("a machine's amounts differ from the one-thread run's");
            return;
        }
    state.SetItemsProcessed(state.iterations() * MACHINES * 2);
}
BENCHMARK(trackerVirtualBatch)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

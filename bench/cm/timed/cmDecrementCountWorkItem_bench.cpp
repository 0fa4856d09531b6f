// The release of a leaving 2,000-machine step through the pool's work items
// (cmStep::do_decrement_count_work_items) at 1, 2, 4 and 8 pool threads:
// each machine gives back its run class, task and step counts, two CPUs,
// windows (none) and two consumables. The one-thread run is the baseline;
// every run also checks that the machines end as the one-thread run left
// them ("same_as_one_thread" 1).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/machine/cmProcessors.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/thread/ThreadPool.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/BitArrays.h"

namespace {

constexpr int MACHINES = 2000;
constexpr int TASKS = 2;

// What the release leaves on each machine, machine by machine.
std::vector<int64_t> amounts(const std::vector<cmMachine *> &machines, ClassRec &cls) {
    std::vector<int64_t> out;
    for (cmMachine *m : machines) {
        out.push_back(m->get_runclass(&cls)->_count.getReal());
        out.push_back(m->tasks_running.getReal());
        out.push_back(m->runningStepCount().getReal());
        out.push_back(static_cast<int64_t>(setBits(m->getCpuManager()->usedCpusBArray()).size()));
        for (const char *name : {"licenses", "scratch"})
            out.push_back(static_cast<int64_t>(m->getResource(string(name), 0)->get_used()));
    }
    return out;
}

void releaseOfALargeStep(benchmark::State &state) {
    static std::vector<int64_t> one_thread;
    Thread::setup();
    cm process;
    cmTestConfig cfg;
    std::string text = "class default {\n}\nuser default {\n}\ngroup default {\n}\n";
    // Addresses as names, written as one number each: the reading resolves
    // none through the network, and the node's machine table (whose hash
    // stops at a name's first ".") keeps them apart.
    auto name = [&](int i) {
        return std::to_string(0x0A530000 + static_cast<int>(state.range(0)) * 4096 + i);
    };
    for (int i = 0; i < MACHINES; i++) text += "machine " + name(i) + " {\n  CPUS = 8\n}\n";
    cfg.read(text);
    process.the_scheduler = new HoldandDefer;
    process.the_scheduler->internal_scheduler = HOLD_AND_DEFER_ALGO;
    process.cm_thread_pool = new ThreadPool(static_cast<int>(state.range(0)));
    process.min_machines_per_thread = 1;
    ClassRec cls("small");
    std::vector<cmMachine *> machines;
    for (int i = 0; i < MACHINES; i++) {
        auto *m = dynamic_cast<cmMachine *>(Machine::find_machine(name(i).c_str()));
        m->machine_flags |= STARTD_RECOVERED;
        ZvResourceList &list = m->getResourceList();
        list.addResource(string("licenses"), 8);
        list.addResource(string("scratch"), 8);
        list.getResource(string("scratch"), 0)->resource_type = ZvCluster::PERSISTENT;
        machines.push_back(m);
    }
    bool same = true;
    for (auto _ : state) {
        state.PauseTiming();
        auto *s = new cmStep;
        s->id("bench.1.0");
        s->get_ref("bench");
        s->state(STATE_RUNNING);
        s->class_rec = &cls;
        auto *node = new Node;
        node->addTask(new Task(Task::PARALLEL, TASKS));
        for (cmMachine *m : machines) {
            Node::machine_cursor_t link = nullptr;
            NodeMachineUsage *u = node->addMachine(m, link);
            u->count(1);
            m->get_runclass(&cls)->_count.increaseReal(TASKS);
            m->tasks_running.increaseReal(TASKS);
            m->runningStepCount().increaseReal(1);
            SimpleVector<CpuUsage *> cpus;
            for (int t = 0; t < TASKS; t++) cpus.insert(new CpuUsage(bits(8, {t})));
            u->assignAffinityUsages(cpus);
            dynamic_cast<cmCpuManager *>(m->getCpuManager())
                ->decreaseRealResources(&u->getCombinedCpuUsage());
            for (const char *name : {"licenses", "scratch"})
                m->getResource(string(name), 0)->consume(1, string(s->id()));
        }
        s->addNode(node);
        state.ResumeTiming();

        s->do_decrement_count_work_items(false);

        state.PauseTiming();
        std::vector<int64_t> left = amounts(machines, cls);
        if (state.range(0) == 1 && one_thread.empty()) one_thread = left;
        same = same && left == one_thread;
        s->class_rec = nullptr;
        s->rel_ref("bench");
        state.ResumeTiming();
    }
    state.counters["same_as_one_thread"] = same ? 1 : 0;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * MACHINES);
    delete process.cm_thread_pool;
    process.cm_thread_pool = nullptr;
    for (cmMachine *m : machines) {
        while (RunClassRec *rec = m->runclasspath.locate_first()) {
            m->runclasspath.delete_element();
            delete rec;
        }
    }
    delete process.globalCMFairShareHashtable;
}
BENCHMARK(releaseOfALargeStep)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// The tracker's real charge of a started 4,096-machine step
// (PreemptResourcesTracker::decreaseRealResourcesBy with TERMINATE): four
// nodes of 1,024 machines, two tasks on each machine of 8 starters, eight
// virtual spaces to the last interfering one, at 1, 2, 4 and 8 pool
// threads; and the application alone (decreaseRealResourcesByRequirements,
// the requirements accumulated beforehand). The one-thread run of each is
// its baseline in the same run; every run
// checks that the machines, records and shared counts end as the
// one-thread run left them ("same_as_one_thread" 1), and reports every
// thread's CPU, wait for a processor, sleeps and preemptions per charge. The aim: under 5 ms
// at 8 threads, and at least 5 times the one-thread rate.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/cm/cmBenchCluster.h"
#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/queue/UserRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/thread/Thread.h"
#include "lib/thread/ThreadPool.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/cm/cmTestConfig.h"

namespace {

constexpr int NODES = 4;
constexpr int PER_NODE = 1024;
constexpr int MACHINES = NODES * PER_NODE;
constexpr int TASKS = 2;
constexpr int SPACES = 8;

// Built once for the process: the machines' registry outlives a cluster.
struct Cluster {
    Cluster() {
        Thread::setup();
        std::string text =
            "user default {\n}\ngroup default {\n}\nclass default {\n}\n"
            "class small {\n}\n";
        text += benchMachineStanzas("10.7.", MACHINES);
        if (config.read(text) != 0) return;
        VirtualSpaces &vs = virtual_spaces();
        vs.resetForTesting();
        vs.setNumberVirtualSpaces(SPACES);
        vs.setCurrentVirtualSpace(0);
        vs.setLastInterferingVirtualSpace(SPACES - 1);
        process.the_scheduler = new Hard;
        process.min_machines_per_thread = 1;
        cm::thecm->lockQueues("bench");
        user = cm::do_get_user("ann");
        group = cm::do_get_group("staff");
        ZV_LOCK_WRITE(process.classpath.lock, "classpath");
        cls = process.classpath.do_get("small");
        ZV_LOCK_RELEASE(process.classpath.lock, "classpath");
        uclass = user->get_uclass(cls);
        cm::thecm->unlockQueues("bench");
        machines = enqueueBenchMachines(process, "10.7.", MACHINES, cls, 8);
        for (cmMachine *m : machines) m->machine_flags |= STARTD_RECOVERED;
        ok = static_cast<int>(machines.size()) == MACHINES;
    }
    // Every amount the charge changes back to nothing used, all free.
    void reset() {
        auto used = [](ResourceAmount<int> &a) { a = ResourceAmount<int>(USED_CONNOTATION); };
        for (cmMachine *m : machines) {
            for (ResourceAmount<int> *a : {&m->tasks_running, &m->runningStepCount(),
                                           &m->get_runclass(cls)->_count, &m->steps_scheduled})
                used(*a);
        }
        for (ResourceAmount<int> *a :
             {&user->steps_running, &user->cur_total_tasks, &group->steps_running,
              &group->cur_total_tasks, &uclass->steps_running, &uclass->cur_total_tasks,
              &cls->steps_running, &cls->cur_total_tasks})
            used(*a);
        process.the_scheduler->num_idle_machines_avail.setReal(MACHINES, SPACES - 1);
        cls->num_node_avail.setReal(MACHINES, SPACES - 1);
        cls->num_init_avail.setReal(8 * MACHINES, SPACES - 1);
    }
    // What the charge left, now and at each space.
    std::vector<int64_t> amounts() {
        std::vector<int64_t> out;
        auto add = [&](const ResourceAmount<int> &a) {
            out.push_back(a.getReal());
            for (int v = 0; v < SPACES; v++) out.push_back(a.getVirtual(v));
        };
        for (cmMachine *m : machines) {
            add(m->tasks_running);
            add(m->runningStepCount());
            add(m->get_runclass(cls)->_count);
        }
        for (ResourceAmount<int> *a :
             {&user->steps_running, &user->cur_total_tasks, &uclass->steps_running,
              &cls->cur_total_tasks, &cls->num_init_avail, &cls->num_node_avail,
              &process.the_scheduler->num_idle_machines_avail, &machines[0]->steps_scheduled})
            add(*a);
        return out;
    }
    cmStep *newStep() {
        auto *s = new cmStep;
        s->id("bench.1.0");
        s->get_ref("bench");
        s->state(STATE_RUNNING);
        s->user_rec = user;
        s->group_rec = group;
        s->class_rec = cls;
        s->uclass_rec = uclass;
        machines[0]->get_ref("bench");
        s->cm_machine = machines[0];
        for (int k = 0; k < NODES; k++) {
            auto *node = new Node;
            node->addTask(new Task(Task::PARALLEL, TASKS));
            for (int i = k * PER_NODE; i < (k + 1) * PER_NODE; i++) {
                Node::machine_cursor_t link = nullptr;
                node->addMachine(machines[static_cast<size_t>(i)], link);
            }
            s->addNode(node);
        }
        return s;
    }

    cm process;
    cmTestConfig config;
    std::vector<cmMachine *> machines;
    UserRec *user = nullptr;
    GroupRec *group = nullptr;
    ClassRec *cls = nullptr;
    AuxClassRec *uclass = nullptr;
    bool ok = false;
};

// The CPU time of every thread of the process, in seconds.
double processCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// What the kernel counts for every thread of the process: the time spent
// runnable but waiting for a processor (seconds, the second field of each
// thread's schedstat), and the switches away from a processor the thread
// asked for (a sleep: a wait for work or a lock) and those it did not (a
// preemption). Beside the CPU time they tell a charge short of processors
// from one short of work or held up by a lock; 0 where the kernel keeps none.
struct ThreadWaits {
    double runqueue = 0;
    double sleeps = 0;
    double preemptions = 0;

    static ThreadWaits now() {
        ThreadWaits w;
        std::error_code ec;
        for (const auto &t : std::filesystem::directory_iterator("/proc/self/task", ec)) {
            std::ifstream sched(t.path() / "schedstat");
            double run = 0;
            double wait = 0;
            if (sched >> run >> wait) w.runqueue += wait * 1e-9;
            std::ifstream status(t.path() / "status");
            for (std::string key; status >> key;) {
                double n = 0;
                if (key == "voluntary_ctxt_switches:" && status >> n) w.sleeps += n;
                if (key == "nonvoluntary_ctxt_switches:" && status >> n) w.preemptions += n;
            }
        }
        return w;
    }
    void add(const ThreadWaits &before, const ThreadWaits &after) {
        runqueue += after.runqueue - before.runqueue;
        sleeps += after.sleeps - before.sleeps;
        preemptions += after.preemptions - before.preemptions;
    }
};

Cluster &cluster() {
    static Cluster *c = new Cluster;
    return *c;
}

// whole: the requirements reset and accumulated too; else only their
// application, accumulated beforehand.
void charge(benchmark::State &state, bool whole, std::vector<int64_t> &one_thread) {
    Cluster &c = cluster();
    if (!c.ok) {
        state.SkipWithError("the cluster was not read");
        return;
    }
    c.process.cm_thread_pool = new ThreadPool(static_cast<int>(state.range(0)));
    bool same = true;
    double cpu = 0;
    ThreadWaits waits;
    for (auto _ : state) {
        state.PauseTiming();
        c.reset();
        cmStep *s = c.newStep();
        // The caller's locks of the machines are not the charge's.
        PreemptResourcesTracker::lockMachinesOfStep(s, false);
        if (!whole) {
            PreemptResourcesTracker::initializeRequirementsOnResources(s, TERMINATE, false);
            PreemptResourcesTracker::increaseRequirementsOnResourcesBy(s, TERMINATE, false);
        }
        const ThreadWaits waits_before = ThreadWaits::now();
        state.ResumeTiming();
        const double cpu_before = processCpu();

        if (whole)
            PreemptResourcesTracker::decreaseRealResourcesBy(s, TERMINATE, false);
        else
            PreemptResourcesTracker::decreaseRealResourcesByRequirements(s, TERMINATE, false);

        cpu += processCpu() - cpu_before;
        state.PauseTiming();
        waits.add(waits_before, ThreadWaits::now());
        PreemptResourcesTracker::unlockMachinesOfStep(s, false);
        std::vector<int64_t> left = c.amounts();
        if (state.range(0) == 1 && one_thread.empty()) one_thread = left;
        same = same && left == one_thread;
        s->user_rec = nullptr;
        s->group_rec = nullptr;
        s->class_rec = nullptr;
        s->uclass_rec = nullptr;
        s->rel_ref("bench");
        state.ResumeTiming();
    }
    state.counters["same_as_one_thread"] = same ? 1 : 0;
    // Every thread's CPU per charge, the pool's included: beside the wall
    // time it tells work from waiting.
    state.counters["all_threads_cpu_ms"] = benchmark::Counter(
        cpu * 1e3 / static_cast<double>(std::max<int64_t>(state.iterations(), 1)));
    const double charges = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["runqueue_wait_ms"] = benchmark::Counter(waits.runqueue * 1e3 / charges);
    state.counters["sleeps"] = benchmark::Counter(waits.sleeps / charges);
    state.counters["preemptions"] = benchmark::Counter(waits.preemptions / charges);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * MACHINES);
    delete c.process.cm_thread_pool;
    c.process.cm_thread_pool = nullptr;
}
void realChargeOfALargeStep(benchmark::State &state) {
    static std::vector<int64_t> one_thread;
    charge(state, true, one_thread);
}
void realApplicationOfALargeStep(benchmark::State &state) {
    static std::vector<int64_t> one_thread;
    charge(state, false, one_thread);
}
BENCHMARK(realApplicationOfALargeStep)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(realChargeOfALargeStep)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// One backfill dispatch cycle, Hard::do_dispatching, over 2,000 machines of
// 16 tasks on the server path and 10,000 or 20,000 idle steps of one node
// of 2 tasks in the global wait queue:
//   full: every task of every machine is used, so no machine has a free
//     initiator and no top dog is searched: each step is passed over;
//   none fit: every machine has one task free, so each step's placement is
//     tried over the whole cluster and refused; no top dog is searched;
//   10 top dogs: as none fit, and every machine runs a step of 16 tasks,
//     ending a second after the one before; the first 10 steps search a
//     future start.
// Baseline in the same run, on the same cluster and steps: the classic
// cycle, HoldandDefer::do_dispatching, on the full cluster (with a free
// task it starts steps, whose start orders need a job-queue daemon; for
// the same reason no case lets a backfill step fit). The peak resident size
// is read before and after (it never falls: a rise shows a new peak).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <ctime>
#include <string>
#include <vector>

#include "bench/cm/cmBenchPlacement.h"
#include "bench/cm/cmBenchSteps.h"
#include "cm/sched/Scheduler.h"

namespace {

constexpr int MACHINES = 2000;
constexpr int MOST_STEPS = 20000;

enum Case { FULL, NONE_FIT, TOP_DOGS };

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

struct World {
    World() : cluster(MACHINES) {
        if (!cluster.ok) return;
        for (int i = 0; i < MOST_STEPS; i++) {
            cmStep *s = cluster.newStep(1, false, false, 2);
            s->cmStepFlags(cmStep::QUEUED_STEP, true);
            s->last_status = STATE_IDLE;
            s->StepCnt = static_cast<unsigned>(i + 1);  // the queues' order
            idle.push_back(s);
        }
        const time_t now = time(nullptr);
        for (int i = 0; i < MACHINES; i++) running.push_back(runningStep(i, now + 60 + i));
        ok = true;
    }
    // A step of a whole machine i, ending at end; filed only for the top
    // dogs' case.
    cmStep *runningStep(int i, time_t end) {
        auto *s = new cmStep;
        s->get_ref("bench");
        s->id(("10.4.0.2." + std::to_string(i) + ".0").c_str());
        s->user_rec = cluster.user;
        s->group_rec = cluster.group;
        s->class_rec = cluster.cls;
        s->uclass_rec = cluster.user->get_uclass(cluster.cls);
        s->gclass_rec = cluster.group->get_gclass(cluster.cls);
        auto *node = new Node;
        node->instances(1, 1);
        node->addTask(new Task(Task::PARALLEL, SLOTS));
        s->addNode(node);
        Node::machine_cursor_t link = nullptr;
        node->addMachine(cluster.all[i], link);
        s->insertState(STATE_RUNNING);
        s->set_expected_end_time(static_cast<int>(end));
        cluster.steps.push_back(s);
        return s;
    }

    // The first count idle steps queued, the machines' use and running
    // steps as the case has them.
    void arrange(Case c, int count) {
        cm &p = cluster.process;
        p.lockQueues("bench");
        for (int i = 0; i < MOST_STEPS; i++) {
            const bool want = i < count;
            const bool have = i < queued;
            if (want && !have) p.enqueue_step(idle[i]);
            if (!want && have) p.dequeue_step(idle[i]);
        }
        queued = count;
        const bool file = c == TOP_DOGS;
        for (cmStep *s : running) {
            string key(s->id());
            if (file && !filed) p.global_steppath.enqueue(s, &key);
            if (!file && filed) p.global_steppath.dequeue(s);
        }
        filed = file;
        p.unlockQueues("bench");
        p.max_top_dogs = c == TOP_DOGS ? 10 : 0;
        for (cmMachine *m : cluster.all) {
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            m->tasks_running.setReal(c == FULL ? SLOTS : SLOTS - 1);
            // The classic cycle counts a machine's starters by its steps.
            m->runningStepCount().setReal(c == FULL ? SLOTS : 0);
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        }
    }

    BenchPlacementCluster cluster;
    HoldandDefer classic;
    std::vector<cmStep *> idle;
    std::vector<cmStep *> running;
    int queued = 0;
    bool filed = false;
    bool ok = false;
};

// Never destroyed: the process's end outlives the lock records and the
// scheduler it names.
World &world() {
    static World *held = new World;
    return *held;
}

// range(0): the idle steps; the full cluster.
void BM_ClassicCycleBaseline(benchmark::State &state) {
    QuietLog quiet;
    World &w = world();
    if (!w.ok) return state.SkipWithError("no cluster");
    w.arrange(FULL, static_cast<int>(state.range(0)));
    w.cluster.process.the_scheduler = &w.classic;
    const double before = peakMegabytes();
    for (auto _ : state) w.classic.do_dispatching();
    state.counters["peak_MB"] = peakMegabytes();
    state.counters["peak_rise_MB"] = peakMegabytes() - before;
}
BENCHMARK(BM_ClassicCycleBaseline)
    ->ArgName("steps")
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// range(0): the case; range(1): the idle steps. The top dogs' case comes
// last: the world is not set back from it.
void BM_BackfillCycle(benchmark::State &state) {
    QuietLog quiet;
    World &w = world();
    if (!w.ok) return state.SkipWithError("no cluster");
    w.arrange(static_cast<Case>(state.range(0)), static_cast<int>(state.range(1)));
    w.cluster.process.the_scheduler = &w.cluster.hard;
    const double before = peakMegabytes();
    for (auto _ : state) w.cluster.hard.do_dispatching();
    state.counters["top_dogs"] = w.cluster.process.top_dogs_from_last_dispatching_cycle.size();
    state.counters["peak_MB"] = peakMegabytes();
    state.counters["peak_rise_MB"] = peakMegabytes() - before;
}
BENCHMARK(BM_BackfillCycle)
    ->ArgNames({"case", "steps"})
    ->Args({FULL, 10000})
    ->Args({NONE_FIT, 10000})
    ->Args({FULL, 20000})
    ->Args({NONE_FIT, 20000})
    ->Args({TOP_DOGS, 10000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

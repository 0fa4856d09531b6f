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
// With side work: the full and none-fit cycles again, beside the same cycle
// without it, with 50 active reservations (each holding one machine for a
// day, no bound step) and 100 data-staging windows (of steps outside the
// queues, 30 s apart from ten minutes on: all within a top-dog search's
// interval) added.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <ctime>
#include <string>
#include <vector>

#include "bench/cm/cmBenchPlacement.h"
#include "bench/cm/cmBenchSteps.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/SchedWindow.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/DstgSchedHelper.h"

namespace {

constexpr int MACHINES = 2000;
constexpr int MOST_STEPS = 20000;
constexpr int RESERVATIONS = 50;
constexpr int WINDOWS = 100;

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
            if (!file && filed) p.global_steppath.dequeue(&key);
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

    // The reservations and windows added (on) or taken away again.
    void sides(bool on) {
        if (on == with_sides) return;
        with_sides = on;
        cm &p = cluster.process;
        const time_t now = time(nullptr);
        if (on && reservations.empty()) {
            for (int i = 0; i < RESERVATIONS; i++) {
                auto *r =
                    new cmReservation(string(("10.4.0.3." + std::to_string(i) + ".r").c_str()));
                r->get_ref("bench");
                r->setReservationStartTime(now - 60);
                r->setReservationDuration(86400);
                r->setActualReservationStartTime(now - 60);
                r->setActualReservationEndTime(now + 86400);
                r->Reservation::setReservationStatus(RESERVATION_ACTIVE);
                r->getReservationMachines().insert(string(cluster.all[i]->name()));
                r->reservation_bitmap.resize(MACHINES);
                r->reservation_bitmap.set(cluster.all[i]->index_number);
                reservations.push_back(r);
            }
            for (int i = 0; i < WINDOWS; i++)
                window_steps.push_back(cluster.newStep(1, false, false, 2));
        }
        p.lockQueues("bench");
        for (size_t i = 0; i < reservations.size(); i++) {
            cmReservation *r = reservations[i];
            string key(r->getReservationID());
            if (on) {
                p.global_reservation_path.enqueue(r, &key);
                p.active_reservation_path.enqueue(r, nullptr);
            } else {
                p.active_reservation_path.dequeue(r);
                p.global_reservation_path.dequeue(&key);
            }
        }
        p.unlockQueues("bench");
        for (size_t i = 0; i < reservations.size(); i++) {
            string key(reservations[i]->getReservationID());
            if (on)
                cluster.all[i]->addReservation(reservations[i]);
            else
                cluster.all[i]->removeReservation(&key);
        }
        DstgSchedHelper *dstg = DstgSchedHelper::theInstance();
        if (!on) {
            dstg->removeAllSchedWindows();
            return;
        }
        for (int i = 0; i < WINDOWS; i++) {
            cmStep *s = window_steps[i];
            dstg->insertSchedWindowInList(new SchedWindow(s, now + 600 + 30L * i), s);
        }
    }

    BenchPlacementCluster cluster;
    HoldandDefer classic;
    std::vector<cmReservation *> reservations;  // one reference each, never given back
    std::vector<cmStep *> window_steps;
    bool with_sides = false;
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
// range(0): the case; range(1): the idle steps; range(2): 1 with the
// reservations and windows. The top dogs' cases (the only ones whose search
// reads the windows) come after every other case: the world is not set
// back from them.
void BM_BackfillCycleSides(benchmark::State &state) {
    QuietLog quiet;
    World &w = world();
    if (!w.ok) return state.SkipWithError("no cluster");
    w.arrange(static_cast<Case>(state.range(0)), static_cast<int>(state.range(1)));
    w.sides(state.range(2) != 0);
    w.cluster.process.the_scheduler = &w.cluster.hard;
    for (auto _ : state) w.cluster.hard.do_dispatching();
    state.counters["reservations"] = w.cluster.process.active_reservation_path.count();
    state.counters["windows"] = DstgSchedHelper::theInstance()->countOfSchedWindows();
    w.sides(false);
}
BENCHMARK(BM_BackfillCycleSides)
    ->ArgNames({"case", "steps", "sides"})
    ->Args({FULL, 10000, 0})
    ->Args({FULL, 10000, 1})
    ->Args({NONE_FIT, 1000, 0})
    ->Args({NONE_FIT, 1000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_BackfillCycle)
    ->ArgNames({"case", "steps"})
    ->Args({FULL, 10000})
    ->Args({NONE_FIT, 10000})
    ->Args({FULL, 20000})
    ->Args({NONE_FIT, 20000})
    ->Args({TOP_DOGS, 10000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_TopDogCycleSides(benchmark::State &state) {
    BM_BackfillCycleSides(state);
}
BENCHMARK(BM_TopDogCycleSides)
    ->ArgNames({"case", "steps", "sides"})
    ->Args({TOP_DOGS, 1000, 0})
    ->Args({TOP_DOGS, 1000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// One backfill dispatch cycle, Hard::do_dispatching, over 2,000 machines of
// 16 tasks on the server path and 10,000 or 20,000 idle steps of one node
// of 2 tasks in the global wait queue:
//   full: every task of every machine is used, so no machine has a free
//     initiator and no top dog is searched: each step is passed over;
//   none fit: every machine has one task free, so each step's placement is
//     tried over the whole cluster and refused; no top dog is searched;
//   10 top dogs: as none fit, and every machine runs a step of 16 tasks,
//     ending a second after the one before; the first 10 steps search a
//     future start;
//   half fit: the machines have room for half the steps (two tasks each
//     and one task over), so half are started, their start orders sent to
//     the job-queue daemon the steps are filed from, and the other half
//     tried over the whole cluster and refused, as in none fit.
// Baseline in the same run, on the same cluster and steps: the classic
// cycle, HoldandDefer::do_dispatching, on the full cluster and on the
// half-fit one (where it starts one step a machine, 2,000: a machine takes
// one step a cycle). The steps are filed from a job-queue daemon on loopback
// that answers every start order with 1 (machine 0's send queue). After
// each half-fit cycle, the clock stopped, the steps it started are taken
// out of the queues and given back, and fresh idle steps put in their
// places. The peak resident size is read before and after (it never
// falls: a rise shows a new peak).
// With side work: the full and none-fit cycles again, beside the same cycle
// without it, with 50 active reservations (each holding one machine for a
// day, no bound step) and 100 data-staging windows (of steps outside the
// queues, 30 s apart from ten minutes on: all within a top-dog search's
// interval) added.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <ctime>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/cm/cmBenchPlacement.h"
#include "bench/cm/cmBenchSteps.h"
#include "cm/queue/RunClassRec.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/SchedWindow.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/DstgSchedHelper.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/thread/ThreadPool.h"
#include "tests/peers/WireSchedd.h"

namespace {

constexpr int MACHINES = 2000;
constexpr int MOST_STEPS = 20000;
constexpr int RESERVATIONS = 50;
constexpr int WINDOWS = 100;

enum Case { FULL, NONE_FIT, TOP_DOGS, HALF_FIT };

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The steps of count idle ones that fit on machine i in the half-fit case:
// count / 2 over the cluster, the remainder on the first machines.
int halfFitOn(int i, int count) {
    const int starts = count / 2;
    return starts / MACHINES + (i < starts % MACHINES ? 1 : 0);
}

struct World {
    World() : cluster(MACHINES) {
        if (!cluster.ok || !daemon.ok()) return;
        schedd = cluster.all[0];
        schedd->machine_flags |= SCHEDD_UP;
        // The central manager's configuration copies the daemon's limit of
        // scheduled steps (none here); left at 0, the classic cycle skips
        // every step filed from it.
        ZV_MACHINE_LOCK_WRITE(schedd->machineLock(), schedd->name());
        schedd->max_steps_scheduled = schedd->get_max_jobs_scheduled();
        ZV_MACHINE_LOCK_RELEASE(schedd->machineLock(), schedd->name());
        queue = std::make_unique<MachineQueue>(schedd, ZV_XactSchedd, "127.0.0.1", daemon.port());
        schedd->setScheddQueue(queue.get());
        cluster.process.cm_thread_pool = &pool;
        for (int i = 0; i < MOST_STEPS; i++) idle.push_back(idleStep(i));
        const time_t now = time(nullptr);
        for (int i = 0; i < MACHINES; i++) running.push_back(runningStep(i, now + 60 + i));
        ok = true;
    }
    // The i-th idle step in the queues' order, filed from the daemon.
    cmStep *idleStep(int i) {
        cmStep *s = cluster.newStep(1, false, false, 2);
        s->cmStepFlags(cmStep::QUEUED_STEP, true);
        s->last_status = STATE_IDLE;
        s->StepCnt = static_cast<unsigned>(i + 1);  // the queues' order
        s->cm_machine = schedd;
        schedd->get_ref("bench");
        return s;
    }
    // The steps a cycle started, once their orders are sent, taken out of
    // the queues and given back, and fresh idle steps queued in their
    // places; the count started.
    int undoStarts() {
        queue->waitIdle();
        cm &p = cluster.process;
        std::vector<int> started;
        p.lockQueues("bench");
        for (int i = 0; i < queued; i++) {
            cmStep *s = idle[i];
            if (s->state() == STATE_IDLE) continue;
            started.push_back(i);
            p.dequeue_step(s);
            p.wallclockhardqueue.dequeue(s);
            p.wallclocksoftqueue.dequeue(s);
            // Left as a step's end leaves them: out of its machines'
            // running steps (the classic cycle puts it there), its
            // machines given back.
            ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
            s->decrement_count();
            s->removeMachines();
            s->num_nodes = 0;
            ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        }
        p.unlockQueues("bench");
        std::unordered_set<cmStep *> retired;
        // A step's map is built under the queues lock.
        for (int i : started) {
            retired.insert(idle[i]);
            idle[i] = idleStep(i);
        }
        std::erase_if(cluster.steps, [&](cmStep *s) { return retired.count(s) != 0; });
        for (cmStep *s : retired) s->rel_ref("bench");
        p.lockQueues("bench");
        for (int i : started) p.enqueue_step(idle[i]);
        p.unlockQueues("bench");
        return static_cast<int>(started.size());
    }

    // A step of a whole machine i, ending at end; filed only for the top
    // dogs' case.
    cmStep *runningStep(int i, time_t end) {
        cmStep *s = cluster.runningStepOn(i, SLOTS);
        s->insertState(STATE_RUNNING);
        s->set_expected_end_time(static_cast<int>(end));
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
        for (int i = 0; i < MACHINES; i++) {
            cmMachine *m = cluster.all[i];
            const int fit = c == HALF_FIT ? halfFitOn(i, count) : 0;
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            m->tasks_running.setReal(c == FULL ? SLOTS : SLOTS - 1 - 2 * fit);
            // The classic cycle counts a machine's starters by its steps.
            m->runningStepCount().setReal(c == FULL ? SLOTS : c == HALF_FIT ? SLOTS - fit : 0);
            // A start counts its tasks in its class on the machine.
            m->get_runclass(cluster.cls)->_count.setReal(0);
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
    WireSchedd daemon{std::vector<int>{}};
    cmMachine *schedd = nullptr;
    std::unique_ptr<MachineQueue> queue;  // stopped at the process's end
    // The central manager's pool, for every case (a start completes its
    // usage there).
    ThreadPool pool{2};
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

// range(0): the case; range(1): the idle steps. The top dogs' cases come
// after the other cases but the half-fit ones: the world is not set back
// from them.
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
// reads the windows) come after every other case but the half-fit ones:
// the world is not set back from them.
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
    ->Args({TOP_DOGS, 20000})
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

// The half-fit cases come last, so that what their starts leave (the
// machines' load averages, the started steps' orders) reaches no other
// case's figure. One half-fit cycle of the scheduler an iteration, each
// from the same state (two iterations, so that the second shows it);
// started counts the steps each cycle started (every cycle the same, or
// the run fails). The peak is read after the first cycle, before fresh
// steps are made.
void halfFitCycles(benchmark::State &state, Scheduler &scheduler) {
    QuietLog quiet;
    World &w = world();
    if (!w.ok) return state.SkipWithError("no cluster");
    const int count = static_cast<int>(state.range(0));
    w.arrange(HALF_FIT, count);
    w.cluster.process.the_scheduler = &scheduler;
    const double before = peakMegabytes();
    double after = 0;  // read after the first cycle, before its steps are undone
    int started = -1;
    for (auto _ : state) {
        scheduler.do_dispatching();
        state.PauseTiming();
        if (started == -1) after = peakMegabytes();
        const int now = w.undoStarts();
        w.arrange(HALF_FIT, count);
        if (started != -1 && now != started) {
            state.SkipWithError("the cycles started unlike");
            break;
        }
        started = now;
        state.ResumeTiming();
    }
    state.counters["started"] = started;
    state.counters["peak_MB"] = after;
    state.counters["peak_rise_MB"] = after - before;
}

// The half-fit cases' sizes and runs: two cycles each, the second checked
// against the first.
void halfFitRuns(benchmark::internal::Benchmark *b) {
    b->ArgName("steps")
        ->Arg(10000)
        ->Arg(20000)
        ->Iterations(2)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

// range(0): the idle steps; the half-fit cluster.
void BM_ClassicHalfFitBaseline(benchmark::State &state) {
    halfFitCycles(state, world().classic);
}
BENCHMARK(BM_ClassicHalfFitBaseline)->Apply(halfFitRuns);

// range(0): the idle steps.
void BM_HalfFitCycle(benchmark::State &state) {
    halfFitCycles(state, world().cluster.hard);
}
BENCHMARK(BM_HalfFitCycle)->Apply(halfFitRuns);

}  // namespace

BENCHMARK_MAIN();

// The preemption search on a full cluster: 2,000 machines (16 tasks each)
// each run one step of class default taking the whole machine, each ending
// a second after the one before; a step of class high, whose rule vacates
// default's steps, needs 16 machines of one task. The first n running steps
// are preemptable, the others not, so the preemption space offers n
// candidates (its retrieval still walks all 2,000); the step fits once 16
// of them are preempted.
// Measured: the search alone (its hand-over and assignment taken back
// outside the timing) with 1,000 and 2,000 candidates; the placements run
// (the all-preempted test and the bisection's probes), the minimisation's
// requirement trials and any placement run during the minimisation are
// counted in a run of their own, as the log counts them. Baseline in the
// same run: one placement of the step at V0 on the full cluster, refused.
#include <benchmark/benchmark.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench/cm/cmBenchPlacement.h"
#include "bench/cm/cmBenchSteps.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "lib/fwork/Printer.h"
#include "lib/util/VirtualSpaces.h"

namespace {

constexpr time_t T0 = 1800000000;
constexpr int WANTED = 16;

// Counts the placements tried (each begins with "schedule_step: Entered")
// and the trials (each logs "BF PR: req=" for its victim); a placement
// after the first trial is one run by the minimisation.
class SearchCounter : public Printer {
public:
    int placements = 0;
    int trials = 0;
    int placements_in_minimisation = 0;

protected:
    void write(const char *text, size_t) override {
        const char *at = std::strstr(text, "schedule_step: Entered");
        if (at != nullptr && (at == text || at[-1] == ' ')) {
            placements++;
            if (trials > 0) placements_in_minimisation++;
        }
        if (std::strstr(text, "BF PR: req=") != nullptr) trials++;
    }
};

constexpr int MACHINES = 2000;

struct World {
    World() : cluster(MACHINES, "class high {\n  PREEMPT_CLASS = default:ENOUGH:VACATE\n}\n") {
        const int n = MACHINES;
        if (!cluster.ok) return;
        VirtualSpaces &vs = virtual_spaces();
        vs.initialize();
        vs.setNumberVirtualSpaces(2);
        vs.setTimeAtVirtualSpace(0, T0);
        vs.setTimeAtVirtualSpace(1, INT_MAX);
        vs.setCurrentVirtualSpace(0);
        vs.setLastInterferingVirtualSpace(1);
        ZV_LOCK_WRITE(cluster.process.classpath.lock, "classpath");
        high = cluster.process.classpath.do_get("high");
        ZV_LOCK_RELEASE(cluster.process.classpath.lock, "classpath");
        for (cmMachine *m : cluster.all) {
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            m->get_runclass(high)->max_count = SLOTS;
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        }
        for (ClassRec *c : {cluster.cls, high}) {
            c->num_node_avail.setReal(n);
            c->num_init_avail.setReal(n * SLOTS);
        }
        cluster.hard.num_idle_machines_avail.setReal(n);
        cluster.process.longest_wall_clock_limit = 3600;
        cluster.process.the_scheduler = &cluster.hard;
        for (int i = 0; i < n; i++) runningStep(i);
        vs.setLastInterferingVirtualSpace(0);
        wanted = cluster.newStep(WANTED, false, false, 1, high);
        ok = true;
    }
    ~World() { cluster.process.the_scheduler = nullptr; }
    // The first n running steps are preemptable, the others not.
    void offer(int n) {
        for (int i = 0; i < MACHINES; i++) cluster.steps[i]->isPreemptable(i < n ? 1 : 0);
    }
    // Step i takes machine i whole, charged on every space, and ends at
    // T0 + 10 + i.
    void runningStep(int i) {
        cmStep *s = cluster.runningStepOn(i, SLOTS);
        s->mplID(0);
        PreemptResourcesTracker::lockMachinesOf(s, nullptr, false);
        PreemptResourcesTracker::decreaseVirtualResourcesBy(s, TERMINATE, false);
        PreemptResourcesTracker::unlockMachinesOf(s);
        // Filed as a started step is, so that a victim can be refiled.
        s->run_mach_slots = 1;
        s->run_mach = new cmMachine *[1]();
        s->run_mach[0] = cluster.all[i];
        s->first_run_mach = cluster.all[i];
        s->num_nodes = 1;
        s->insertState(STATE_RUNNING);
        s->set_expected_end_time(static_cast<int>(T0 + 10 + i));
        string key(s->id());
        cluster.process.global_steppath.enqueue(s, &key);
        cluster.process.lockQueues("bench");
        cluster.process.enqueue_step(s);
        cluster.process.unlockQueues("bench");
    }
    // The search as the dispatch decision asks it.
    bool search() {
        cm &p = cluster.process;
        JobStartPreemptCollection *c = JobStartPreemptCollection::theInstance();
        ZV_LOCK_READ(p.serverpath.lock, "serverpath");
        p.lockQueues("bench");
        ZV_LOCK_READ(c->lock, "JobStartPreemptCollection");
        ZV_STEP_LOCK_READ_PROMOTABLE(wanted->stepLock(), wanted->id());
        const bool found = cluster.hard.schedule_step_using_preemption(wanted);
        ZV_STEP_LOCK_RELEASE(wanted->stepLock(), wanted->id());
        ZV_LOCK_RELEASE(c->lock, "JobStartPreemptCollection");
        p.unlockQueues("bench");
        ZV_LOCK_RELEASE(p.serverpath.lock, "serverpath");
        return found;
    }
    // Takes back the hand-over and the step's assignment.
    void undo() {
        cm &p = cluster.process;
        JobStartPreemptCollection *c = JobStartPreemptCollection::theInstance();
        p.lockQueues("bench");
        ZV_LOCK_WRITE(c->lock, "JobStartPreemptCollection");
        const StartingPosition at = c->findStartingStep(wanted);
        if (at != c->startingStepsEnd()) c->removeStartingCMStep(*at, at);
        ZV_STEP_LOCK_WRITE(wanted->stepLock(), wanted->id());
        cluster.hard.virtual_unassign_single_step(wanted);
        wanted->setAccForJobStart(nullptr);
        ZV_STEP_LOCK_RELEASE(wanted->stepLock(), wanted->id());
        ZV_LOCK_RELEASE(c->lock, "JobStartPreemptCollection");
        // The hand-over vacated its victims: they run again.
        for (cmStep *s : cluster.steps) {
            if (s->state() != STATE_VACATE_PENDING) continue;
            p.dequeue_step(s);
            s->state(STATE_RUNNING);
            s->preemptingStepId("");
            p.enqueue_step(s);
        }
        p.unlockQueues("bench");
    }

    BenchPlacementCluster cluster;
    ClassRec *high = nullptr;
    cmStep *wanted = nullptr;
    bool ok = false;
};

// Never destroyed: at exit the threads' lock records go before any static,
// and taking the cluster apart takes locks.
World &world(int n) {
    static World *held = new World;
    held->offer(n);
    return *held;
}

void BM_PlacementNowBaseline(benchmark::State &state) {
    QuietLog quiet;
    World &w = world(static_cast<int>(state.range(0)));
    if (!w.ok) return state.SkipWithError("no cluster");
    for (auto _ : state)
        if (w.cluster.place(w.wanted) != nullptr) return state.SkipWithError("placed now");
}

void BM_PreemptSearch(benchmark::State &state) {
    World &w = world(static_cast<int>(state.range(0)));
    if (!w.ok) return state.SkipWithError("no cluster");
    SearchCounter counter;
    {
        counter.setEnabled(DBG_TRANSACTION | DBG_SCHEDULE | DBG_DETAIL);
        Printer *previous = Printer::setDefPrinter(&counter);
        const bool found = w.search();
        Printer::setDefPrinter(previous);
        if (!found) return state.SkipWithError("no preemption found");
        w.undo();
    }
    QuietLog quiet;
    for (auto _ : state) {
        if (!w.search()) return state.SkipWithError("no preemption found");
        state.PauseTiming();
        w.undo();
        state.ResumeTiming();
    }
    state.counters["placements"] = counter.placements;
    state.counters["trials"] = counter.trials;
    state.counters["placements_in_min"] = counter.placements_in_minimisation;
}

BENCHMARK(BM_PlacementNowBaseline)->Arg(1000)->Unit(benchmark::kMillisecond);
// range(0) candidates offered.
BENCHMARK(BM_PreemptSearch)->Arg(1000)->Arg(2000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The top-dog search on a full cluster: 10,000 machines (16 tasks each)
// run 20,000 steps of 8 tasks, two per machine, each ending a second after
// the one before; a step needing 16 machines of one task fits once 16
// machines have a slot free, at the 16th end. Measured:
// the search alone (its top dog taken back outside the timing), with no
// reservation, and with 50 and 500 waiting reservations setting up over
// the window, which cut it into sub-intervals; the probes (placements
// tried) are counted in a run of their own, as the log counts them.
// Baseline in the same run: one placement of the step on the full cluster
// at V0, refused, as a probe before the step fits is.
#include <benchmark/benchmark.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench/cm/cmBenchPlacement.h"
#include "bench/cm/cmBenchSteps.h"
#include "cm/backfill/ClusterAvailabilitySpace.h"
#include "cm/backfill/ResourceAllocation.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/reservation/cmReservation.h"
#include "lib/fwork/Printer.h"
#include "lib/reservation/ReservationCodes.h"
#include "lib/util/VirtualSpaces.h"

namespace {

constexpr int MACHINES = 10000;
constexpr int RUNNING = 2 * MACHINES;
constexpr time_t T0 = 1800000000;

// Counts the placements tried: each begins with this line (the driver's
// own entry line, "do_schedule_step: Entered", does not count).
class ProbeCounter : public Printer {
public:
    int probes = 0;

protected:
    void write(const char *text, size_t) override {
        const char *at = std::strstr(text, "schedule_step: Entered");
        if (at != nullptr && (at == text || at[-1] == ' ')) probes++;
    }
};

struct World {
    World() : cluster(MACHINES) {
        if (!cluster.ok) return;
        VirtualSpaces &vs = virtual_spaces();
        vs.initialize();
        vs.setNumberVirtualSpaces(2);
        vs.setTimeAtVirtualSpace(0, T0);
        vs.setTimeAtVirtualSpace(1, INT_MAX);
        vs.setCurrentVirtualSpace(0);
        vs.setLastInterferingVirtualSpace(1);
        cluster.cls->num_node_avail.setReal(MACHINES);
        cluster.cls->num_init_avail.setReal(MACHINES * SLOTS);
        cluster.hard.num_idle_machines_avail.setReal(MACHINES);
        cluster.process.longest_wall_clock_limit = 3600;
        cluster.process.the_scheduler = &cluster.hard;
        for (int i = 0; i < RUNNING; i++) runningStep(i);
        vs.setLastInterferingVirtualSpace(0);
        wanted = cluster.newStep(16, false, false);
        JobStartPreemptCollection *c = JobStartPreemptCollection::theInstance();
        ZV_LOCK_WRITE(c->lock, "JobStartPreemptCollection");
        cm::thecm->getClusterAvailabilityVSpace();
        ZV_LOCK_RELEASE(c->lock, "JobStartPreemptCollection");
        ok = cluster.process._cas->getTotalResourceContainers() == RUNNING;
    }
    // Step i runs 8 tasks on machine i % MACHINES, charged on every space,
    // and ends at T0 + 10 + i.
    void runningStep(int i) {
        cmStep *s = cluster.runningStepOn(i, SLOTS / 2);
        PreemptResourcesTracker::lockMachinesOf(s, nullptr, false);
        PreemptResourcesTracker::decreaseVirtualResourcesBy(s, TERMINATE, false);
        PreemptResourcesTracker::unlockMachinesOf(s);
        s->insertState(STATE_RUNNING);
        s->set_expected_end_time(static_cast<int>(T0 + 10 + i));
        string key(s->id());
        cluster.process.global_steppath.enqueue(s, &key);
    }
    // count waiting reservations, holding no machine, setting up evenly over
    // the running steps' ends.
    void reservations(int count) {
        for (int i = 0; i < count; i++) {
            const std::string id = "10.4.0.3." + std::to_string(i) + ".r";
            cmReservation *r = new cmReservation(string(id.c_str()));
            r->setReservationStartTime(T0 + 4000 + static_cast<time_t>(i) * RUNNING / count);
            r->setReservationSetupTime(60);
            r->setReservationDuration(600);
            r->setReservationStatus(RESERVATION_WAITING);
            string key(id.c_str());
            cluster.process.global_reservation_path.enqueue(r, &key);
        }
    }
    // The search as the dispatch decision asks it; undo takes its top dog
    // back (the reservations' containers stay, as in a cycle).
    TopDog *search() {
        cm &p = cluster.process;
        JobStartPreemptCollection *c = JobStartPreemptCollection::theInstance();
        ZV_LOCK_READ(p.serverpath.lock, "serverpath");
        p.lockQueues("bench");
        ZV_LOCK_WRITE(c->lock, "JobStartPreemptCollection");
        if (p._cas == nullptr) cm::thecm->getClusterAvailabilityVSpace();
        ZV_STEP_LOCK_READ_PROMOTABLE(wanted->stepLock(), wanted->id());
        TopDog *td = cluster.hard.compute_top_dog_start_time(wanted);
        ZV_STEP_LOCK_RELEASE(wanted->stepLock(), wanted->id());
        ZV_LOCK_RELEASE(c->lock, "JobStartPreemptCollection");
        p.unlockQueues("bench");
        ZV_LOCK_RELEASE(p.serverpath.lock, "serverpath");
        return td;
    }
    void undo(TopDog *td) {
        cm &p = cluster.process;
        p.lockQueues("bench");
        if (td != nullptr) {
            ZV_STEP_LOCK_READ_PROMOTABLE(wanted->stepLock(), wanted->id());
            cluster.hard.removeTopDogConsumer(td);
            ZV_STEP_LOCK_RELEASE(wanted->stepLock(), wanted->id());
            for (int i = 0; i < cluster.hard.unplanned_top_dogs.size(); i++)
                delete cluster.hard.unplanned_top_dogs[i];
            cluster.hard.unplanned_top_dogs.clear();
        }
        p.unlockQueues("bench");
    }

    BenchPlacementCluster cluster;
    cmStep *wanted = nullptr;
    bool ok = false;
};

World &world() {
    static World held;
    return held;
}

void BM_PlacementNowBaseline(benchmark::State &state) {
    QuietLog quiet;
    World &w = world();
    if (!w.ok) return state.SkipWithError("no cluster");
    for (auto _ : state)
        if (w.cluster.place(w.wanted) != nullptr) return state.SkipWithError("placed now");
}
BENCHMARK(BM_PlacementNowBaseline)->Unit(benchmark::kMillisecond);

// range(0) more reservations (cumulative: 0, then 50, then 500 in all).
void BM_TopDogSearch(benchmark::State &state) {
    World &w = world();
    if (!w.ok) return state.SkipWithError("no cluster");
    const int total = static_cast<int>(state.range(0));
    const int have = w.cluster.process.global_reservation_path.count();
    if (total > have) w.reservations(total - have);
    int probes = 0;
    {
        ProbeCounter counter;
        counter.setEnabled(DBG_TRANSACTION);
        Printer *previous = Printer::setDefPrinter(&counter);
        TopDog *td = w.search();
        Printer::setDefPrinter(previous);
        if (td == nullptr) return state.SkipWithError("no top dog");
        state.counters["future"] = static_cast<double>(td->getStartTime() - T0);
        w.undo(td);
        probes = counter.probes;
    }
    QuietLog quiet;
    for (auto _ : state) {
        TopDog *td = w.search();
        state.PauseTiming();
        w.undo(td);
        state.ResumeTiming();
    }
    state.counters["probes"] = probes;
}
BENCHMARK(BM_TopDogSearch)->Arg(0)->Arg(50)->Arg(500)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

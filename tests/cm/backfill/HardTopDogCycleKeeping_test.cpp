// Whole backfill cycles with top dogs, active reservations and data-staging
// windows give the same to every step with the answers kept within a pass
// (the kept refusals, the probes' among them, and the kept free-slot walks)
// as without them: each step's state, whether it is a top dog and its
// estimated start, its message text and its schedule result (every
// machine's code, text and tasks met, and the stream form), and the top
// dogs' order and start times. Every machine runs a step of the whole
// machine but one task, each ending a second after the one before, so no
// step fits now and the first steps search a future start; a few machines
// hold a reservation, and the windows' spaces lie inside the searches'
// spans. A step's message holds its refusal now; a probe refusal kept shows
// in the top dogs' starts, and its words are compared at the check in
// HardTopDogSpanRefusals_test.cpp.
#include <gtest/gtest.h>

#include <ctime>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "bench/cm/cmBenchPlacement.h"
#include "bench/cm/cmBenchSteps.h"
#include "cm/backfill/ResourceAllocation.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/KeptFreeSlots.h"
#include "cm/sched/KeptRefusals.h"
#include "cm/sched/SchedWindow.h"
#include "cm/step/DstgSchedHelper.h"
#include "lib/job/StepScheduleResult.h"
#include "lib/reservation/ReservationCodes.h"
#include "lib/thread/Clock.h"
#include "lib/thread/ThreadPool.h"
#include "tests/support/MemoryStream.h"

namespace {

constexpr int MACHINES = 40;
constexpr int IDLE = 30;
constexpr int TOP_DOGS = 10;
constexpr time_t NOW = 1700000000;

// What a cycle left on one step.
struct StepOutcome {
    std::string id;
    int state = 0;
    int top_dog = 0;
    time_t estimated_start = 0;
    std::string messages;
    std::vector<std::string> results;
    std::vector<char> encoded;
    bool operator==(const StepOutcome &) const = default;
};

void PrintTo(const StepOutcome &o, std::ostream *os) {
    *os << o.id << " state " << o.state << " top dog " << o.top_dog << " at " << o.estimated_start
        << "\nmessages: " << o.messages << "\nresults:";
    for (const std::string &r : o.results) *os << " " << r;
    *os << "\n(" << o.encoded.size() << " bytes encoded)";
}

struct CycleOutcome {
    std::vector<StepOutcome> steps;
    // The top dogs in the cycle's order: step and start time.
    std::vector<std::string> top_dogs;
};

// Never destroyed: the process's end outlives the lock records the
// cluster's machines name.
struct World {
    World() : cluster(MACHINES, "class other {\n}\n") {
        if (!cluster.ok) return;
        ZV_LOCK_WRITE(cluster.process.classpath.lock, "classpath");
        other = cluster.process.classpath.do_get("other");
        ZV_LOCK_RELEASE(cluster.process.classpath.lock, "classpath");
        cmMachine *schedd = cluster.all[0];
        schedd->machine_flags |= SCHEDD_UP;
        cluster.process.cm_thread_pool = &pool;
        cm &p = cluster.process;
        std::mt19937 rng(7);
        for (int i = 0; i < IDLE; i++) {
            // Two tasks a machine or more (none fits the one task free), on
            // one machine or a few; some of a class no machine runs, some
            // not shared.
            const int count = 1 + static_cast<int>(rng() % 3);
            const int per_machine = 2 + static_cast<int>(rng() % 3);
            const bool not_shared = rng() % 6 == 0;
            cmStep *s = cluster.newStep(count, false, not_shared, per_machine,
                                        rng() % 7 == 0 ? other : nullptr);
            s->cmStepFlags(cmStep::QUEUED_STEP, true);
            s->last_status = STATE_IDLE;
            s->StepCnt = static_cast<unsigned>(i + 1);
            s->cm_machine = schedd;
            schedd->get_ref("test");
            idle.push_back(s);
        }
        p.lockQueues("test");
        for (cmStep *s : idle) p.enqueue_step(s);
        for (int i = 0; i < MACHINES; i++) {
            cmStep *r = runningStep(i, NOW + 60 + i);
            string key(r->id());
            p.global_steppath.enqueue(r, &key);
        }
        p.unlockQueues("test");
        p.max_top_dogs = TOP_DOGS;
        for (cmMachine *m : cluster.all) {
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            m->tasks_running.setReal(SLOTS - 1);
            m->runningStepCount().setReal(0);
            m->get_runclass(cluster.cls)->_count.setReal(0);
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        }
        addReservations();
        addWindows();
        ok = true;
    }

    // A step of the whole machine i, ending at end.
    cmStep *runningStep(int i, time_t end) {
        cmStep *s = cluster.runningStepOn(i, SLOTS);
        s->insertState(STATE_RUNNING);
        s->set_expected_end_time(static_cast<int>(end));
        return s;
    }

    // Machines 3, 10, 17 and 24 each held for a day from a minute ago.
    void addReservations() {
        cm &p = cluster.process;
        std::vector<std::pair<cmReservation *, cmMachine *>> held;
        for (int i : {3, 10, 17, 24}) {
            auto *r = new cmReservation(string(("10.4.0.3." + std::to_string(i) + ".r").c_str()));
            r->get_ref("test");
            r->setReservationStartTime(NOW - 60);
            r->setReservationDuration(86400);
            r->setActualReservationStartTime(NOW - 60);
            r->setActualReservationEndTime(NOW + 86400);
            r->Reservation::setReservationStatus(RESERVATION_ACTIVE);
            r->getReservationMachines().insert(string(cluster.all[i]->name()));
            r->reservation_bitmap.resize(MACHINES);
            r->reservation_bitmap.set(cluster.all[i]->index_number);
            held.emplace_back(r, cluster.all[i]);
        }
        p.lockQueues("test");
        for (auto &[r, m] : held) {
            string key(r->getReservationID());
            p.global_reservation_path.enqueue(r, &key);
            p.active_reservation_path.enqueue(r, nullptr);
        }
        p.unlockQueues("test");
        for (auto &[r, m] : held) m->addReservation(r);
    }

    // Windows of steps outside the queues, among the running steps' ends
    // and after them: inside every search's span.
    void addWindows() {
        DstgSchedHelper *dstg = DstgSchedHelper::theInstance();
        for (int i = 0; i < 12; i++) {
            cmStep *s = cluster.newStep(1, false, false, 2);
            dstg->insertSchedWindowInList(new SchedWindow(s, NOW + 75 + 10L * i), s);
        }
    }

    // One cycle with the answers kept or not; what it left.
    CycleOutcome cycle(bool refusals, bool free_slots) {
        QuietLog quiet;
        KeptRefusals::keepForTesting(refusals);
        KeptFreeSlots::keepForTesting(free_slots);
        cluster.process.the_scheduler = &cluster.hard;
        cluster.hard.do_dispatching();
        KeptRefusals::keepForTesting(true);
        KeptFreeSlots::keepForTesting(true);
        CycleOutcome out;
        for (cmStep *s : idle) {
            StepOutcome o;
            o.id = s->id();
            ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
            o.state = s->state();
            o.top_dog = s->isTopDogInLastDispatchingCycle();
            if (const StepScheduleResult *r = s->scheduleResult()) {
                for (cmMachine *m : cluster.all)
                    if (const auto *e = r->machineResult(m->name()))
                        o.results.push_back(std::string(m->name()) + ":" + std::to_string(e->code) +
                                            ":" + e->text + ":" + std::to_string(e->tasks_met));
                MemoryStream form;
                EXPECT_TRUE(const_cast<StepScheduleResult *>(r)->route(form));
                o.encoded = form.bytes();
            }
            ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
            o.estimated_start = s->estimatedStartTime();
            string text;
            o.messages = s->getMessages(text).c_str();
            out.steps.push_back(std::move(o));
        }
        SimpleVector<TopDog *> &dogs = cluster.process.top_dogs_from_last_dispatching_cycle;
        for (int i = 0; i < dogs.size(); i++)
            out.top_dogs.push_back(std::string(dogs[i]->cm_step->id()) + " at " +
                                   std::to_string(dogs[i]->getStartTime() - NOW));
        return out;
    }

    FakeClock clock{NOW};
    BenchPlacementCluster cluster;
    ClassRec *other = nullptr;
    ThreadPool pool{2};
    std::vector<cmStep *> idle;
    bool ok = false;
};

World &world() {
    static World *held = new World;
    return *held;
}

struct Keeping {
    const char *what;
    bool refusals;
    bool free_slots;
};

void PrintTo(const Keeping &k, std::ostream *os) {
    *os << k.what;
}

class HardTopDogCycleKeepingTest : public ::testing::TestWithParam<Keeping> {};

TEST_P(HardTopDogCycleKeepingTest, ACycleGivesEveryStepWhatItGivesWithNothingKept) {
    World &w = world();
    ASSERT_TRUE(w.ok);
    // The cycle before each compared one is one with nothing kept, so
    // that both start from the same state (the last cycle's top dogs).
    w.cycle(false, false);
    const CycleOutcome without = w.cycle(false, false);
    w.cycle(false, false);
    const CycleOutcome with = w.cycle(GetParam().refusals, GetParam().free_slots);
    // The cycle searched its top dogs, each at a future start, and left
    // every other step refused with a message: the comparison has
    // something to compare.
    ASSERT_EQ(without.top_dogs.size(), static_cast<size_t>(TOP_DOGS));
    for (const StepOutcome &o : without.steps) {
        EXPECT_EQ(o.state, STATE_IDLE) << o.id;
        EXPECT_FALSE(o.messages.empty()) << o.id;
        if (o.top_dog != 0) {
            EXPECT_GT(o.estimated_start, NOW) << o.id;
        }
    }
    EXPECT_EQ(with.top_dogs, without.top_dogs);
    ASSERT_EQ(with.steps.size(), without.steps.size());
    for (size_t i = 0; i < with.steps.size(); i++)
        EXPECT_EQ(with.steps[i], without.steps[i]) << "step " << i;
}

INSTANTIATE_TEST_SUITE_P(Keeping, HardTopDogCycleKeepingTest,
                         ::testing::Values(Keeping{"refusals", true, false},
                                           Keeping{"free_slots", false, true},
                                           Keeping{"both", true, true}),
                         [](const auto &info) { return std::string(info.param.what); });

}  // namespace

// Refusals kept within a pass change nothing a placement gives: random
// clusters and steps placed as a dispatch pass places them (each placed
// step charged before the next, some given back within the pass), once
// with kept refusals and once without, give the same solutions, reasons
// and schedule results (their entries and their encoded form, tables
// shared between steps included): the walk passing machines over on their
// kept refusals (steps of one node requirement) leaves what its visits do,
// and a walk refused on every machine, given again to the next step of its
// kind with only the machines it visited (those holding a top dog) visited
// again, leaves what walking it does; with reservations held by a few
// machines, the others are still passed over on their kept refusals, and
// walks kept beside them end where a reservation added, put on the
// reservation path or made to hold within the pass makes a machine the
// kept walk passed over refuse; a placed step's walk given the stretch of
// filled machines the step before it passed over leaves what walking it
// does, and ends the stretch where a machine changed. A moving space's own
// writes leave a machine's last change, which the kept probe refusals rest
// on, and every other write moves it.
#include "cm/sched/KeptRefusals.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/cm/cmBenchPlacement.h"
#include "cm/backfill/ResourceAllocation.h"
#include "cm/core/cm.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/MachineCheckGeneration.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/reservation/ReservationCodes.h"
#include "lib/util/ResourceAmount.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/cm/PassOutcomes.h"

namespace {

constexpr int MACHINES = 48;

class KeptRefusalsTest : public PassClusterTest<MACHINES> {
protected:
    void TearDown() override { KeptRefusals::keepForTesting(true); }

    // The machine with free tasks free; its check generation as it was.
    static void setFree(cmMachine *m, int free) {
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        m->tasks_running.setReal(SLOTS - free);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }

    // Every machine with least to least + spread - 1 tasks free.
    static void fillBelowFull(std::mt19937 &rng, int least, int spread) {
        for (cmMachine *m : cluster->all)
            setFree(m, least + (spread > 1 ? static_cast<int>(rng() % spread) : 0));
    }

    // Runs of 1 to 5 steps of one kind until there are 60: steps that fit
    // on one machine or two, a class no machine runs, more tasks a machine
    // than most have free, the whole machine; each step made through made.
    static std::vector<cmStep *> refusedRuns(std::mt19937 &rng,
                                             const std::function<cmStep *(cmStep *)> &made) {
        std::vector<cmStep *> steps;
        while (steps.size() < 60) {
            const int kind = static_cast<int>(rng() % 4);
            const int run = 1 + static_cast<int>(rng() % 5);
            for (int i = 0; i < run; i++) {
                switch (kind) {
                    case 0:
                        steps.push_back(made(
                            cluster->newStep(1 + static_cast<int>(rng() % 2), false, false, 1)));
                        break;
                    case 1:
                        steps.push_back(made(cluster->newStep(2, false, false, 1, other)));
                        break;
                    case 2:
                        steps.push_back(made(cluster->newStep(2, false, false, 3)));
                        break;
                    default:
                        steps.push_back(made(cluster->newStep(1, false, true, 1)));
                        break;
                }
            }
        }
        return steps;
    }

    // The pass over steps with keeping and without gives each step the
    // same outcome; the outcomes with keeping. before(i) runs before the
    // i-th step in both.
    std::vector<PassOutcome> expectAgree(const std::vector<cmStep *> &steps, unsigned seed,
                                         const std::function<void(size_t)> &before = {}) {
        return expectPassesAgree(*cluster, steps, seed, before);
    }
};

TEST_F(KeptRefusalsTest, PassesWithAndWithoutKeptRefusalsAgree) {
    ASSERT_TRUE(cluster->ok);
    ASSERT_NE(other, nullptr);
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        fillAtRandom(*cluster, rng);
        std::vector<cmStep *> steps;
        for (int i = 0; i < 40; i++) {
            const int count = 1 + static_cast<int>(rng() % 16);
            const bool preferences = rng() % 5 == 0;
            const bool not_shared = rng() % 10 == 0;
            const int per_machine = 1 + static_cast<int>(rng() % 3);
            ClassRec *of = rng() % 8 == 0 ? other : nullptr;
            cmStep *s = cluster->newStep(count, preferences, not_shared, per_machine, of);
            // Now and then a second node requirement: every machine visited.
            if (rng() % 6 == 0) {
                auto *second = new Node;
                const int more = 1 + static_cast<int>(rng() % 4);
                second->instances(more, more);
                second->addTask(new Task(Task::PARALLEL, 1));
                s->addNode(second);
                cluster->build(s);
            }
            steps.push_back(s);
        }
        expectAgree(steps, seed);
    }
}

// Runs of steps of a few kinds, most refused on every machine (a class the
// machines do not run, more tasks a machine than any has free), between
// steps that are placed and given back: the walks a run repeats are given
// kept, and each placement or give-back between them must end that.
TEST_F(KeptRefusalsTest, RefusedWalksGivenKeptAgree) {
    ASSERT_TRUE(cluster->ok);
    ASSERT_NE(other, nullptr);
    for (unsigned seed : {11u, 12u, 13u, 14u, 15u, 16u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        // Most machines nearly full: a step of several tasks a machine is
        // refused on each.
        fillBelowFull(rng, 0, 3);
        const std::vector<cmStep *> steps = refusedRuns(rng, [](cmStep *s) { return s; });
        expectAgree(steps, seed);
    }
}

// Runs of refused steps while, within the pass, a machine leaves the
// server path and comes back, or is virtually preempted for a while (the
// walk then comes to it first): neither moves a check generation, so each
// walk kept before is found again, and its order must not be taken for the
// path's until the path is as it was.
TEST_F(KeptRefusalsTest, RefusedWalksAcrossPathChangesAgree) {
    ASSERT_TRUE(cluster->ok);
    ASSERT_NE(other, nullptr);
    struct Change {
        const char *what;
        std::function<void(cmMachine *)> on, off;
    };
    const std::vector<Change> changes = {
        {"off the server path", [](cmMachine *m) { cm::thecm->dequeue_serverpath(m); },
         [](cmMachine *m) { cm::thecm->enqueue_serverpath(m); }},
        {"virtually preempted", [](cmMachine *m) { m->increaseVirtuallyPreemptedStepCount(1); },
         [](cmMachine *m) { m->decreaseVirtuallyPreemptedStepCount(1); }},
    };
    for (const Change &change : changes) {
        for (unsigned seed : {41u, 42u, 43u, 44u}) {
            SCOPED_TRACE(std::string(change.what) + ", seed " + std::to_string(seed));
            std::mt19937 rng(seed);
            fillBelowFull(rng, 0, 3);
            const std::vector<cmStep *> steps = refusedRuns(rng, [](cmStep *s) { return s; });
            // Past the path's start, so that coming to it first reorders.
            cmMachine *moved = cluster->all[1 + rng() % (MACHINES - 1)];
            const size_t from = 5 + rng() % 20, to = from + 5 + rng() % 20;
            ASSERT_LT(to, steps.size());
            expectAgree(steps, seed, [&](size_t i) {
                if (i == from) change.on(moved);
                if (i == to) change.off(moved);
            });
        }
    }
}

// A top dog planned on a machine at the current space, its tasks charged
// there: the machine's check is never kept, so every walk visits it.
struct ChargedDog {
    ChargedDog(cmMachine *m, cmStep *planned, int tasks) : machine(m), dog(planned), tasks(tasks) {
        dog.virtual_space = 0;
        dog.instances.increaseVirtual(1);
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        m->top_dogs.insert_last(&dog);
        m->tasks_running.increaseVirtual(tasks);
        machine_check::changed(m);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }
    ~ChargedDog() {
        ZV_MACHINE_LOCK_WRITE(machine->machineLock(), machine->name());
        while (machine->top_dogs.delete_elem(&dog) != nullptr) {
        }
        machine->tasks_running.decreaseVirtual(tasks);
        machine_check::changed(machine);
        ZV_MACHINE_LOCK_RELEASE(machine->machineLock(), machine->name());
    }
    ChargedDog(const ChargedDog &) = delete;
    ChargedDog &operator=(const ChargedDog &) = delete;

    cmMachine *machine;
    TopDog dog;
    int tasks;
};

// Steps that fit, each charged before the next, fill the machines in path
// order: a later step passes over those filled before it (on their kept
// refusals) until one has room, and is given the stretch the step of its
// kind before it passed over. Between steps a machine near the path's start
// is changed (room freed, filled up, its generation moved alone, or made
// virtually preempted or no longer as the preemption planning does, the
// walk then coming to it first): a stretch through it must end there. With
// a top dog's machine on the way, visited by every walk, a stretch kept
// again holds runs on both sides of that visit: those it was given, and one
// made from a given run. A step of two or three machines walks on past the
// first it places on: the stretch before that one is kept all the same.
TEST_F(KeptRefusalsTest, FittingWalksPassingOverFilledMachinesAgree) {
    ASSERT_TRUE(cluster->ok);
    ASSERT_NE(other, nullptr);
    struct Change {
        const char *what;
        std::function<void(cmMachine *)> apply;
        bool dog = false;  // a top dog charged whole on the path's third machine
    };
    auto setChanged = [](cmMachine *m, int free) {
        setFree(m, free);
        machine_check::changed(m);
    };
    // As the preemption planning moves the count: with the machine's
    // virtual amounts, which moves its generation.
    auto movePreempted = [](cmMachine *m, int n) {
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        machine_check::virtuallyChanged(m);
        m->increaseVirtuallyPreemptedStepCount(n);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    };
    auto unpreempt = [&] {
        for (cmMachine *m : cluster->all)
            if (m->virtually_preempted_step_count != 0)
                movePreempted(m, -m->virtually_preempted_step_count);
    };
    const std::vector<Change> changes = {
        {"room freed", [&](cmMachine *m) { setChanged(m, 4); }},
        {"filled up", [&](cmMachine *m) { setChanged(m, 0); }},
        {"generation moved", [](cmMachine *m) { machine_check::changed(m); }},
        {"a top dog's machine visited", [&](cmMachine *m) { setChanged(m, 4); }, true},
        {"virtually preempted or no longer",
         [&](cmMachine *m) { movePreempted(m, m->virtually_preempted_step_count != 0 ? -1 : 1); }},
    };
    for (const Change &change : changes) {
        for (unsigned seed : {51u, 52u, 53u, 54u}) {
            SCOPED_TRACE(std::string(change.what) + ", seed " + std::to_string(seed));
            std::mt19937 rng(seed);
            const std::vector<cmStep *> steps =
                runsOfKinds(*cluster, other, rng,
                            {StepKind::TWO_TASKS, StepKind::TWO_TASKS, StepKind::ONE_TASK,
                             StepKind::TWO_MACHINES, StepKind::THREE_MACHINES,
                             StepKind::OTHER_CLASS, StepKind::WHOLE_MACHINE},
                            90);
            std::unique_ptr<ChargedDog> dog;
            if (change.dog)
                dog = std::make_unique<ChargedDog>(cluster->all[2],
                                                   cluster->newStep(1, false, false, 2), SLOTS);
            // Alike in both passes: each starts with room for one to three
            // steps of two tasks on each machine, and none virtually
            // preempted (a pass that changes a machine an odd number of
            // times leaves it so).
            const std::vector<PassOutcome> outcomes = expectAgree(steps, seed, [&](size_t i) {
                if (i == 0) {
                    unpreempt();
                    for (size_t k = 0; k < cluster->all.size(); k++)
                        setChanged(cluster->all[k], 3 + static_cast<int>((k * 7 + seed) % 4));
                }
                if (i % 7 == 6) change.apply(cluster->all[(i / 7) % 6]);
            });
            // Nor the next test's.
            unpreempt();
            // Placed steps passed over machines before their own.
            int passing = 0;
            for (const PassOutcome &o : outcomes)
                if (!o.machines.empty() && o.results.size() > o.machines.size() + 2) passing++;
            EXPECT_GT(passing, 10);
        }
    }
}

// Runs of refused steps of a few kinds with top dogs charged on a few
// machines along the path: each kept walk is given with the dogs' machines
// visited again in their places (their reasons between the kept ones, some
// of them taking a step the others refuse), and a placement between runs
// must end it.
TEST_F(KeptRefusalsTest, RefusedWalksBesideTopDogsAgree) {
    ASSERT_TRUE(cluster->ok);
    ASSERT_NE(other, nullptr);
    for (unsigned seed : {21u, 22u, 23u, 24u, 25u, 26u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        // Every machine full but for one task: two tasks a machine are
        // refused on each.
        fillBelowFull(rng, 1, 1);
        // The dogs' machines: one at the path's start, others anywhere;
        // each with a few tasks free beside its dog's, or none.
        std::vector<std::unique_ptr<ChargedDog>> dogs;
        for (int i = 0; i < 4; i++) {
            cmMachine *m = cluster->all[i == 0 ? 0 : 1 + rng() % (MACHINES - 1)];
            if (m->top_dogs.count != 0) continue;
            const int free = static_cast<int>(rng() % 4);
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            m->tasks_running.setReal(SLOTS - 1 - free);
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
            dogs.push_back(
                std::make_unique<ChargedDog>(m, cluster->newStep(1, false, false, 1), 1));
        }
        std::vector<cmStep *> steps;
        while (steps.size() < 60) {
            const int kind = static_cast<int>(rng() % 5);
            const int run = 1 + static_cast<int>(rng() % 6);
            for (int i = 0; i < run; i++) {
                switch (kind) {
                    case 0:  // one task a machine: fits anywhere
                        steps.push_back(cluster->newStep(1, false, false, 1));
                        break;
                    case 1:  // a class no machine runs
                        steps.push_back(cluster->newStep(2, false, false, 1, other));
                        break;
                    case 2:  // two or three tasks: only a dog's machine may take them
                        steps.push_back(
                            cluster->newStep(1, false, false, 2 + static_cast<int>(rng() % 2)));
                        break;
                    case 3:  // more machines than the dogs' with room
                        steps.push_back(cluster->newStep(6, false, false, 2));
                        break;
                    default:  // the whole machine
                        steps.push_back(cluster->newStep(1, false, true, 1));
                        break;
                }
            }
        }
        expectAgree(steps, seed);
    }
}

// A reservation of one machine over [start, end) from now, held by the
// machine and on the central manager's reservation path.
struct HeldReservation {
    HeldReservation(cmMachine *m, const std::string &name, time_t start, time_t end)
        : machine(m), id(name.c_str()), reservation(new cmReservation(id)) {
        reservation->get_ref("test");
        const time_t now = virtual_spaces().getTimeAtCurrentVirtualSpace();
        reservation->setActualReservationStartTime(now + start);
        reservation->setActualReservationEndTime(now + end);
        reservation->getReservationMachines().insert(string(m->name()));
        reservation->reservation_bitmap = BitArray(MACHINES, 0);
        reservation->reservation_bitmap.set(m->index_number);
        m->addReservation(reservation);
        cm::thecm->global_reservation_path.enqueue(reservation, &id);
        machine_check::changed(m);
    }
    ~HeldReservation() {
        cm::thecm->global_reservation_path.dequeue(&id);
        machine->removeReservation(&id);
        machine_check::changed(machine);
        reservation->rel_ref("test");
    }
    HeldReservation(const HeldReservation &) = delete;
    HeldReservation &operator=(const HeldReservation &) = delete;

    cmMachine *machine;
    string id;
    cmReservation *reservation;
};

// Runs of refused and fitting steps while a few machines hold reservations,
// some over the steps' windows (those machines refused with the overlap's
// reason, and the machines the reservation names after them), some later:
// every other machine is passed over on its kept refusal and leaves what
// its visit would.
TEST_F(KeptRefusalsTest, RefusedWalksBesideReservationsAgree) {
    ASSERT_TRUE(cluster->ok);
    ASSERT_NE(other, nullptr);
    for (unsigned seed : {31u, 32u, 33u, 34u, 35u, 36u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        fillBelowFull(rng, 1, 3);
        std::vector<std::unique_ptr<HeldReservation>> held;
        for (int i = 0; i < 4; i++) {
            cmMachine *m = cluster->all[i == 0 ? 0 : rng() % MACHINES];
            if (m->holdsReservations()) continue;
            const bool over = rng() % 2 == 0;
            held.push_back(std::make_unique<HeldReservation>(
                m, std::string(m->name()) + ".1.r", over ? 1000 : 100000, over ? 7200 : 200000));
        }
        // Steps of one key, some short enough to end before a reservation
        // begins: a refusal kept from a short step stands for no visit of a
        // long one to a machine its window overlaps.
        const std::vector<cmStep *> steps = refusedRuns(rng, [&rng](cmStep *s) {
            s->stepVars().wallClockLimit().hard(rng() % 2 ? 100 : 3600);
            return s;
        });
        int overlapped = 0;
        for (const PassOutcome &o : expectAgree(steps, seed))
            if (o.reasons.find("would overlap with a reservation") != std::string::npos)
                overlapped++;
        // Unless every reservation begins after the steps' windows.
        bool any_over = false;
        for (const auto &h : held)
            any_over = any_over || h->reservation->getActualReservationStartTime() <
                                       virtual_spaces().getTimeAtCurrentVirtualSpace() + 3600;
        EXPECT_EQ(overlapped > 0, any_over);
    }
}

// The reason a step's overlap test gives for machine m.
bool overlapRefuses(const PassOutcome &o, const cmMachine *m) {
    return o.reasons.find("machine " + std::string(m->name()) +
                          " because it would overlap with a reservation") != std::string::npos;
}

// A reservation made within the pass, after step `at` of it, and taken back
// after step `back`: the walks kept before each change are given again
// after it unless the change moved what they rest on.
struct WithinPass {
    const char *name;
    // Held by the machine from before the pass (else added at `at`).
    bool held_before;
    // On the reservation path from before the pass (else put there at `at`).
    bool on_path_before;
    // Holding nothing (shared) until `at`, when it holds its machines.
    bool holds_from_at;
    // How many machines it names beside its own: those after its own on
    // the path refuse for it once that machine's overlap test meets it.
    int named_others;
    // How many other machines hold a reservation over the long steps'
    // windows through the pass: their visits, refused by the overlap test
    // alone, leave their schedule-result entries to the kept walk's table,
    // also when a later visit ends the kept walk.
    int refused_beside;
};

// Runs of refused and fitting steps, with a reservation over the long
// steps' windows changed between two steps of the pass: each step's
// outcome is the same with keeping and without, and the change shows, as
// the overlap's reason for a machine that no step before it was refused on
// and some step after it is. Unless the change is the reservation path's
// own, a reservation of machine 0 beginning long after every window is on
// the path from the start, so that overlaps are tested before the change.
TEST_F(KeptRefusalsTest, RefusedWalksBesideReservationsChangedWithinThePassAgree) {
    ASSERT_TRUE(cluster->ok);
    ASSERT_NE(other, nullptr);
    const WithinPass cases[] = {
        {"added to a machine passed over", false, true, false, 0, 0},
        {"put on the reservation path while held", true, false, false, 0, 0},
        {"holding its machines from then on", true, true, true, 8, 0},
        {"holding its machines from then on, beside machines refused for their own", true, true,
         true, 8, 4},
        {"holding its machine from then on, beside machines refused for their own", true, true,
         true, 0, 4},
    };
    for (const WithinPass &c : cases) {
        for (unsigned seed : {41u, 42u, 43u}) {
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
            std::mt19937 rng(seed);
            // As in RefusedWalksGivenKeptAgree: most walks refused on
            // every machine.
            fillBelowFull(rng, 0, 3);
            // With machines refused beside, every step long: a walk kept
            // from a long step is given to the next.
            const std::vector<cmStep *> steps = refusedRuns(rng, [&rng, &c](cmStep *s) {
                const bool long_step = rng() % 3 != 0 || c.refused_beside > 0;
                s->stepVars().wallClockLimit().hard(long_step ? 3600 : 100);
                return s;
            });
            std::unique_ptr<HeldReservation> later;
            if (c.on_path_before)
                later =
                    std::make_unique<HeldReservation>(cluster->all[0], "later.1.r", 100000, 200000);
            cmMachine *m = cluster->all[1 + rng() % (MACHINES - 1)];
            const time_t now = virtual_spaces().getTimeAtCurrentVirtualSpace();
            string id((std::string(m->name()) + ".2.r").c_str());
            auto *r = new cmReservation(id);
            r->get_ref("test");
            r->setActualReservationStartTime(now + 1000);
            r->setActualReservationEndTime(now + 7200);
            r->getReservationMachines().insert(string(m->name()));
            r->reservation_bitmap = BitArray(MACHINES, 0);
            r->reservation_bitmap.set(m->index_number);
            std::vector<std::unique_ptr<HeldReservation>> beside;
            for (int i = 0; i < c.refused_beside; i++) {
                cmMachine *o = cluster->all[1 + rng() % (MACHINES - 1)];
                if (o == m || o->holdsReservations()) continue;
                beside.push_back(std::make_unique<HeldReservation>(
                    o, std::string(o->name()) + ".3.r", 1000, 7200));
            }
            // The change shows on the named machines, or on m itself.
            std::vector<cmMachine *> shows;
            for (int i = 0; i < c.named_others; i++) {
                cmMachine *o = cluster->all[rng() % MACHINES];
                if (o == m || o == cluster->all[0] || o->holdsReservations()) continue;
                r->reservation_bitmap.set(o->index_number);
                shows.push_back(o);
            }
            if (shows.empty()) shows.push_back(m);
            const reservation_state_code state =
                c.holds_from_at ? RESERVATION_ACTIVE_SHARED : RESERVATION_ACTIVE;
            r->Reservation::setReservationStatus(state);
            if (c.held_before) m->addReservation(r);
            const size_t at = 10 + rng() % 10, back = at + 15 + rng() % 10;
            // Made after step at and after step back: before the next one.
            const auto change = [&](size_t next) {
                if (next != at + 1 && next != back + 1) return;
                const bool on = next == at + 1;
                if (!c.held_before) {
                    if (on)
                        m->addReservation(r);
                    else
                        m->removeReservation(&id);
                }
                if (!c.on_path_before) {
                    if (on)
                        cm::thecm->global_reservation_path.enqueue(r, &id);
                    else
                        cm::thecm->global_reservation_path.dequeue(&id);
                }
                if (c.holds_from_at)
                    r->Reservation::setReservationStatus(on ? RESERVATION_ACTIVE : state);
            };
            if (c.on_path_before) cm::thecm->global_reservation_path.enqueue(r, &id);
            const std::vector<PassOutcome> outcomes = expectAgree(steps, seed, change);
            if (c.on_path_before) cm::thecm->global_reservation_path.dequeue(&id);
            if (c.held_before) m->removeReservation(&id);
            r->rel_ref("test");
            ASSERT_EQ(outcomes.size(), steps.size());
            // Each machine beside refused a step for its reservation.
            for (const auto &h : beside) {
                bool refused = false;
                for (const PassOutcome &o : outcomes)
                    refused = refused || overlapRefuses(o, h->machine);
                EXPECT_TRUE(refused) << h->machine->name();
            }
            beside.clear();
            bool before = false, after = false;
            for (size_t i = 0; i < outcomes.size() && i <= back; i++) {
                bool refused = false;
                for (const cmMachine *o : shows)
                    refused = refused || overlapRefuses(outcomes[i], o);
                (i <= at ? before : after) |= refused;
            }
            EXPECT_FALSE(before);
            EXPECT_TRUE(after);
        }
    }
}

// A reservation held through the pass whose state, times or machines
// change after step `at` and back after step `back`, its machine's tree
// untouched: a kept walk's visit that the overlap test alone refused is
// given its answer again only while no reservation changed, so each
// change shows in the steps after it as in a pass without keeping.
struct ReservationChange {
    const char *name;
    // Made with on after step `at`, with !on after step `back`.
    std::function<void(cmReservation *r, cmMachine *own, cmMachine *named, time_t now, bool on)>
        change;
    // The machine's own overlap goes in between (else the named machine's
    // comes).
    bool lifts;
};

TEST_F(KeptRefusalsTest, RefusedWalksBesideReservationsChangingAgree) {
    ASSERT_TRUE(cluster->ok);
    ASSERT_NE(other, nullptr);
    const ReservationChange cases[] = {
        {"holding nothing (shared)",
         [](cmReservation *r, cmMachine *, cmMachine *, time_t, bool on) {
             r->Reservation::setReservationStatus(on ? RESERVATION_ACTIVE_SHARED
                                                     : RESERVATION_ACTIVE);
         },
         true},
        {"beginning after the steps' windows",
         [](cmReservation *r, cmMachine *, cmMachine *, time_t now, bool on) {
             r->setActualReservationStartTime(now + (on ? 5000 : 1000));
         },
         true},
        {"ended before the steps' windows",
         [](cmReservation *r, cmMachine *, cmMachine *, time_t now, bool on) {
             r->setActualReservationEndTime(on ? now - 10 : now + 7200);
         },
         true},
        {"holding another machine",
         [](cmReservation *r, cmMachine *own, cmMachine *named, time_t, bool on) {
             // Back: every machine given back, its own held again.
             if (on) {
                 r->addMachine(named);
             } else {
                 r->removeAzaZedovovs();
                 r->addMachine(own);
             }
         },
         false},
    };
    for (const ReservationChange &c : cases) {
        for (unsigned seed : {51u, 52u, 53u}) {
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
            std::mt19937 rng(seed);
            fillBelowFull(rng, 0, 3);
            // Every step long: each window meets the reservation.
            const std::vector<cmStep *> steps = refusedRuns(rng, [](cmStep *s) {
                s->stepVars().wallClockLimit().hard(3600);
                return s;
            });
            // The walks come to machine 0 first: a machine it names after
            // it refuses once its overlap test meets the reservation.
            cmMachine *m = cluster->all[0];
            cmMachine *named = cluster->all[1 + rng() % (MACHINES - 1)];
            HeldReservation held(m, std::string(m->name()) + ".4.r", 1000, 7200);
            const time_t now = virtual_spaces().getTimeAtCurrentVirtualSpace();
            const size_t at = 10 + rng() % 10, back = at + 15 + rng() % 10;
            const std::vector<PassOutcome> outcomes = expectAgree(steps, seed, [&](size_t next) {
                if (next == at + 1 || next == back + 1)
                    c.change(held.reservation, m, named, now, next == at + 1);
            });
            ASSERT_EQ(outcomes.size(), steps.size());
            // The machine that shows the change is refused for the
            // reservation outside the changed steps or inside them alone.
            const cmMachine *shows = c.lifts ? m : named;
            bool outside = false, inside = false;
            for (size_t i = 0; i < outcomes.size(); i++)
                (i > at && i <= back ? inside : outside) |= overlapRefuses(outcomes[i], shows);
            EXPECT_EQ(outside, c.lifts);
            EXPECT_EQ(inside, !c.lifts);
        }
    }
}

}  // namespace

namespace {

// What a kept probe refusal rests on: a moving space's own writes (its copy
// and the charges of its move, inside a MovingSpace) move a machine's check
// generation but not its last change, every other write moves both, and a
// slot's serial moves with its making, each move and its removal.
struct WriteCase {
    const char *name;
    bool in_moving_space;
    bool per_space;  // virtuallyChanged, else changed
    bool last_change_moves;
};

class MachineCheckWriteTest : public KeptRefusalsTest,
                              public ::testing::WithParamInterface<WriteCase> {};

TEST_P(MachineCheckWriteTest, OnlyAMovingSpacesOwnWritesLeaveTheLastChange) {
    ASSERT_TRUE(cluster->ok);
    const WriteCase wc = GetParam();
    cmMachine *m = cluster->all[3];
    cmMachine *beside = cluster->all[4];
    const uint64_t generation = machine_check::generation(m);
    const uint64_t last = machine_check::lastChange(m);
    const uint64_t beside_last = machine_check::lastChange(beside);
    const uint64_t serial = machine_check::spaceSerial();
    {
        std::unique_ptr<machine_check::MovingSpace> moving;
        if (wc.in_moving_space) moving = std::make_unique<machine_check::MovingSpace>(7);
        if (wc.per_space)
            machine_check::virtuallyChanged(m);
        else
            machine_check::changed(m);
    }
    EXPECT_NE(machine_check::generation(m), generation);
    EXPECT_EQ(machine_check::lastChange(m) != last, wc.last_change_moves);
    if (wc.last_change_moves) {
        EXPECT_GT(machine_check::lastChange(m), last);
    }
    EXPECT_EQ(machine_check::lastChange(beside), beside_last);
    EXPECT_EQ(machine_check::spaceSerial() != serial, wc.in_moving_space);
    if (wc.in_moving_space) {
        EXPECT_EQ(machine_check::space(7).serial, machine_check::spaceSerial());
    }
}
INSTANTIATE_TEST_SUITE_P(Writes, MachineCheckWriteTest,
                         ::testing::Values(WriteCase{"PerSpaceInAMovingSpace", true, true, false},
                                           WriteCase{"PerSpaceElsewhere", false, true, true},
                                           WriteCase{"OtherInAMovingSpace", true, false, true},
                                           WriteCase{"OtherElsewhere", false, false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(KeptRefusalsTest, ASlotsSerialMovesWithItsMakingMovesBookingAndRemoval) {
    const int slot = 9;
    machine_check::spaceMade(slot, true);
    const machine_check::Space made = machine_check::space(slot);
    EXPECT_EQ(made.serial, machine_check::spaceSerial());
    EXPECT_EQ(made.made, made.serial);
    EXPECT_EQ(made.made_at, machine_check::epoch());
    EXPECT_TRUE(made.from_v0);
    EXPECT_EQ(made.booked, 0u);
    machine_check::spaceBooked(slot);
    EXPECT_EQ(machine_check::space(slot).booked, made.serial);
    { const machine_check::MovingSpace moved(slot); }
    const machine_check::Space after = machine_check::space(slot);
    EXPECT_GT(after.serial, made.serial);
    EXPECT_EQ(after.made, made.made);
    EXPECT_NE(after.booked, after.serial);
    machine_check::spaceRemoved(slot);
    const machine_check::Space removed = machine_check::space(slot);
    EXPECT_GT(removed.serial, after.serial);
    EXPECT_FALSE(removed.from_v0);
    EXPECT_EQ(removed.booked, 0u);
    machine_check::spaceMade(slot, false);
    EXPECT_FALSE(machine_check::space(slot).from_v0);
}

// A space's making lies between the writes before it and those after, on
// every machine, however many writes a machine had.
TEST_F(KeptRefusalsTest, ASpacesMarkLiesBetweenTheWritesBeforeAndAfterIt) {
    ASSERT_TRUE(cluster->ok);
    cmMachine *m = cluster->all[3];
    cmMachine *other = cluster->all[4];
    for (int i = 0; i < 3; i++) machine_check::changed(m);
    const uint64_t before = machine_check::lastChange(m);
    const int slot = 11;
    machine_check::spaceMade(slot, true);
    const uint64_t made_at = machine_check::space(slot).made_at;
    EXPECT_LE(before, made_at);
    EXPECT_LE(machine_check::lastChange(other), made_at);
    machine_check::changed(other);
    EXPECT_GT(machine_check::lastChange(other), made_at);
    machine_check::changed(m);
    EXPECT_GT(machine_check::lastChange(m), made_at);
    const uint64_t after = machine_check::lastChange(m);
    machine_check::changed(m);
    EXPECT_GT(machine_check::lastChange(m), after);
    machine_check::spaceMade(slot + 1, true);
    EXPECT_LE(machine_check::lastChange(m), machine_check::space(slot + 1).made_at);
    EXPECT_GT(machine_check::space(slot + 1).made_at, made_at);
    machine_check::spaceRemoved(slot);
    machine_check::spaceRemoved(slot + 1);
}

}  // namespace

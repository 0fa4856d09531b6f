// A walk over kept free-slot answers passes over whole stretches of the
// path's order that the last walk of the key passed over alike; on a
// cluster of several stretches, each of machines of several index bands
// (the path is in name order), the packing and blocking placements give the
// solutions, reasons, schedule results and machine marks of passes that
// keep nothing, while machines change, leave the step's vector or the path
// and come back within one pass, while a stretch is kept again between two
// walks that note their entries, and on machines of unlike free slots.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/cm/cmBenchPlacement.h"
#include "cm/place/Accumulator.h"
#include "cm/sched/KeptFreeSlots.h"
#include "lib/util/BitVector.h"
#include "tests/cm/PassOutcomes.h"

namespace {

constexpr int MACHINES = 300;

std::string bitsOf(const BitVector *v) {
    if (v == nullptr) return "none";
    const string s = *v;
    return s.c_str();
}

// The accumulator's marks of the first node requirement: examined,
// reusable, never usable.
std::string marksOf(Accumulator *acc) {
    return bitsOf(acc->stepVector_checkHistory.size() > 0 ? acc->stepVector_checkHistory[0]
                                                          : nullptr) +
           " / " +
           bitsOf(acc->stepVector_reusable.size() > 0 ? acc->stepVector_reusable[0] : nullptr) +
           " / " + bitsOf(acc->stepVector_unusable);
}

using Placed = std::pair<PassOutcome, std::string>;

// A placement's outcome with the marks it left; *placed: whether it gave an
// accumulator.
Placed placedWithMarks(BenchPlacementCluster &cluster, cmStep *s, bool *placed = nullptr) {
    Accumulator *acc = nullptr;
    PassOutcome o = placedOutcome(cluster, s, acc);
    if (placed != nullptr) *placed = acc != nullptr;
    Placed p{o, acc != nullptr ? marksOf(acc) : ""};
    if (acc != nullptr) acc->rel_ref("test");
    return p;
}

// The placements that kept answers gave those of the placements that kept
// none, each named by name(its position).
void expectAlike(const std::vector<Placed> &with, const std::vector<Placed> &without,
                 const std::function<std::string(size_t)> &name) {
    for (size_t i = 0; i < with.size() && i < without.size(); i++) {
        SCOPED_TRACE(name(i));
        EXPECT_EQ(with[i].first, without[i].first);
        EXPECT_EQ(with[i].second, without[i].second);
    }
}

class KeptFreeSlotsStretchesTest : public PassClusterTest<MACHINES> {
protected:
    void TearDown() override { KeptFreeSlots::keepForTesting(true); }

    // factor 0: packed.
    cmStep *step(int tasks, ClassRec *of, int factor) {
        return packedOrBlockedStep(*cluster, tasks, false, of, factor);
    }

    // The machine the walk comes to at position n of the path.
    cmMachine *inWalk(size_t n) {
        BT_Path::Level level;
        cmMachine *m = cluster->process.serverpath.first(level);
        for (size_t i = 0; i < n && m != nullptr; i++) m = cluster->process.serverpath.next(level);
        return m;
    }
};

TEST_F(KeptFreeSlotsStretchesTest, RandomPassesWithAndWithoutKeptAnswersAgree) {
    ASSERT_TRUE(cluster->ok);
    ASSERT_NE(other, nullptr);
    for (unsigned seed : {11u, 12u, 13u, 14u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        fillAtRandom(*cluster, rng);
        std::vector<cmStep *> steps;
        for (int i = 0; i < 40; i++) {
            const int factor = rng() % 2 == 0 ? 0 : 1 + static_cast<int>(rng() % 5);
            const int tasks = 1 + static_cast<int>(rng() % 200);
            ClassRec *of = rng() % 8 == 0 ? other : nullptr;
            steps.push_back(step(tasks, of, factor));
        }
        expectPassesAgree(*cluster, steps, seed, {}, KeptFreeSlots::keepForTesting);
    }
}

// Within one pass, each change made and each placement made twice (the
// second on the stretches the first kept), for a packed and a blocked step
// of two machines' tasks: with kept answers as without.
TEST_F(KeptFreeSlotsStretchesTest, StretchesFollowTheVectorThePathAndTheMachines) {
    ASSERT_TRUE(cluster->ok);
    cluster->setBusy(false);
    cm &process = cluster->process;
    // The first machine of the walk (in the first stretch), one of the
    // second stretch and one of the last.
    cmMachine *const first = inWalk(0), *const second = inWalk(70), *const late = inWalk(290);
    ASSERT_NE(late, nullptr);
    for (int factor : {0, 4}) {
        SCOPED_TRACE(factor == 0 ? "packed" : "blocked by 4");
        cmStep *s = step(2 * SLOTS, nullptr, factor);
        // A step of one machine by nodes that can run on the second's alone.
        cmStep *t = cluster->newStep(1, false, false, SLOTS);
        t->step_vector[0]->reset(0);
        t->step_vector[0]->set(second->index_number);
        Accumulator *t_acc = nullptr;
        const auto vectorBit = [&](cmMachine *m, bool set) {
            if (set)
                s->step_vector[0]->set(m->index_number);
            else
                s->step_vector[0]->clear(m->index_number);
        };
        const std::pair<const char *, std::function<void()>> changes[] = {
            {"nothing", [] {}},
            {"the first machine leaves the step's vector", [&] { vectorBit(first, false); }},
            {"a machine of the last stretch leaves it too", [&] { vectorBit(late, false); }},
            {"both are back in it",
             [&] {
                 vectorBit(first, true);
                 vectorBit(late, true);
             }},
            {"a step is charged to a machine of the second stretch",
             [&] {
                 t_acc = cluster->place(t);
                 ASSERT_NE(t_acc, nullptr);
                 cluster->charge(t, t_acc);
             }},
            {"it is given back",
             [&] {
                 cluster->discharge(t);
                 t_acc->rel_ref("test");
                 t_acc = nullptr;
             }},
            {"the first machine leaves the path", [&] { process.dequeue_serverpath(first); }},
            {"the machine of the second stretch leaves it",
             [&] { process.dequeue_serverpath(second); }},
            {"both are back", [&] {
                 process.enqueue_serverpath(first);
                 process.enqueue_serverpath(second);
             }}};
        const auto run = [&](bool keeping) {
            KeptFreeSlots::keepForTesting(keeping);
            std::vector<Placed> out;
            KeptRefusals::Pass pass;
            for (const auto &[what, apply] : changes) {
                apply();
                for (int i = 0; i < 2; i++) {
                    bool placed = false;
                    out.push_back(placedWithMarks(*cluster, s, &placed));
                    EXPECT_TRUE(placed) << what;
                }
            }
            return out;
        };
        const auto without = run(false);
        const auto with = run(true);
        ASSERT_EQ(with.size(), without.size());
        expectAlike(with, without, [&](size_t i) {
            return std::string(changes[i / 2].first) + ", placement " + std::to_string(i % 2);
        });
        // The step takes the first machine while it is in its vector and
        // on the path, and another while it is not.
        const std::string taken = std::string(first->name()) + "/";
        ASSERT_EQ(without.size(), 18u);
        EXPECT_EQ(without[1].first.machines.front().rfind(taken, 0), 0u);
        EXPECT_NE(without[3].first.machines.front().rfind(taken, 0), 0u);
        EXPECT_NE(without[13].first.machines.front().rfind(taken, 0), 0u);
    }
}

}  // namespace

// A stretch passed over whole by a walk with the step's schedule result,
// kept again with other free slots by walks without one, and passed over
// whole by the next walk with the result: that walk's entries are the
// stretch's new ones, not those the walk before it noted.
TEST_F(KeptFreeSlotsStretchesTest, AStretchKeptAgainBetweenTwoNotedWalksGivesItsNewEntries) {
    ASSERT_TRUE(cluster->ok);
    cluster->setBusy(false);
    // A machine of the second stretch, half taken between the walks.
    cmMachine *const second = inWalk(70);
    ASSERT_NE(second, nullptr);
    for (int factor : {0, 4}) {
        SCOPED_TRACE(factor == 0 ? "packed" : "blocked by 4");
        cmStep *s = step(2 * SLOTS, nullptr, factor);
        cmStep *t = cluster->newStep(1, false, false, SLOTS / 2);
        t->step_vector[0]->reset(0);
        t->step_vector[0]->set(second->index_number);
        const auto run = [&](bool keeping) {
            KeptFreeSlots::keepForTesting(keeping);
            std::vector<Placed> out;
            KeptRefusals::Pass pass;
            const auto noted = [&] {
                bool placed = false;
                out.push_back(placedWithMarks(*cluster, s, &placed));
                EXPECT_TRUE(placed);
            };
            // The first keeps the answers, the second the stretches, the
            // third passes them over and notes them.
            for (int i = 0; i < 3; i++) noted();
            Accumulator *t_acc = cluster->place(t);
            EXPECT_NE(t_acc, nullptr);
            if (t_acc == nullptr) return out;
            cluster->charge(t, t_acc);
            // Without a result: the second keeps the stretch again.
            for (int i = 0; i < 2; i++) {
                Accumulator *acc = cluster->place(s);
                EXPECT_NE(acc, nullptr);
                if (acc != nullptr) acc->rel_ref("test");
            }
            noted();
            cluster->discharge(t);
            t_acc->rel_ref("test");
            return out;
        };
        const auto without = run(false);
        const auto with = run(true);
        ASSERT_EQ(with.size(), 4u);
        ASSERT_EQ(without.size(), 4u);
        expectAlike(with, without, [](size_t i) { return "placement " + std::to_string(i); });
        // The half-taken machine's entry moved between the first and last.
        EXPECT_NE(without[2].first.results, without[3].first.results);
    }
}

// Machines of unlike free slots, nothing charged within the pass: the third
// placement of each step passes every stretch over whole, and gives the
// machines of each in its own order (most free first for packing, in the
// walk's order by blocks) with their own slots, as a walk of every machine.
TEST_F(KeptFreeSlotsStretchesTest, StretchesPassedOverWholeGiveEachMachineItsSlots) {
    ASSERT_TRUE(cluster->ok);
    // Every machine with a slot free at least: a full one's answer has a
    // text, which no stretch keeps.
    std::mt19937 rng(21);
    for (cmMachine *m : cluster->all) {
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        m->tasks_running.setReal(static_cast<int>(rng() % SLOTS));
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }
    // Tasks enough to reach into the later stretches; factor 0: packed.
    const struct {
        int tasks, factor;
    } cases[] = {{40, 0}, {700, 0}, {2000, 0}, {40, 1}, {300, 3}, {700, 4}, {2000, 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.tasks) + " tasks by " + std::to_string(c.factor));
        cmStep *s = step(c.tasks, nullptr, c.factor);
        const auto run = [&](bool keeping) {
            KeptFreeSlots::keepForTesting(keeping);
            std::vector<Placed> out;
            KeptRefusals::Pass pass;
            for (int i = 0; i < 3; i++) out.push_back(placedWithMarks(*cluster, s));
            return out;
        };
        const auto without = run(false);
        const auto with = run(true);
        ASSERT_EQ(with.size(), without.size());
        expectAlike(with, without, [](size_t i) { return "placement " + std::to_string(i); });
    }
}

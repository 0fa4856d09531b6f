// Free-slot answers kept within a pass change nothing the packing and
// blocking placements give: random clusters and steps placed as a dispatch
// pass places them (each placed step charged before the next, some given
// back within the pass), once with kept answers and once without, give the
// same solutions, reasons and schedule results (entries and encoded form).
#include "cm/sched/KeptFreeSlots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/cm/cmBenchPlacement.h"
#include "tests/cm/PassOutcomes.h"

namespace {

constexpr int MACHINES = 48;

class KeptFreeSlotsTest : public PassClusterTest<MACHINES> {
protected:
    void TearDown() override { KeptFreeSlots::keepForTesting(true); }

    // factor 0: packed; below 0: placed by nodes.
    cmStep *step(int tasks, bool not_shared, ClassRec *of, int factor) {
        if (factor < 0) return cluster->newStep(tasks, false, not_shared, 1, of);
        return packedOrBlockedStep(*cluster, tasks, not_shared, of, factor);
    }
};

TEST_F(KeptFreeSlotsTest, PassesWithAndWithoutKeptAnswersAgree) {
    ASSERT_TRUE(cluster->ok);
    ASSERT_NE(other, nullptr);
    for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        fillAtRandom(*cluster, rng);
        std::vector<cmStep *> steps;
        for (int i = 0; i < 40; i++) {
            // Mostly packed and blocked steps; a few by nodes charge other
            // machines between them.
            const unsigned kind = rng() % 8;
            const int factor = kind == 0 ? -1 : kind < 4 ? 0 : 1 + static_cast<int>(rng() % 5);
            const int tasks = 1 + static_cast<int>(rng() % 60);
            const bool not_shared = rng() % 10 == 0;
            ClassRec *of = rng() % 8 == 0 ? other : nullptr;
            steps.push_back(step(tasks, not_shared, of, factor));
        }
        expectPassesAgree(*cluster, steps, seed, {}, KeptFreeSlots::keepForTesting);
    }
}

// A machine's kept answer goes from one with texts (its slots reserved by
// a charged step) to one without (given back) and back within one pass:
// the texts of an answer kept without any are never those of an earlier
// answer at its index. Each placement's machines, reasons and schedule
// result are those of the pass that keeps nothing.
TEST_F(KeptFreeSlotsTest, AnswersGainAndLoseTheirTextsWithinAPass) {
    ASSERT_TRUE(cluster->ok);
    cluster->setBusy(false);
    // s takes the first two machines; t, of the same key, is placed beside.
    cmStep *s = step(2 * SLOTS, false, nullptr, 0);
    cmStep *t = step(2 * SLOTS, false, nullptr, 0);
    enum Event { CHARGE_S, GIVE_S_BACK, PLACE_T };
    // Each placement of t twice: first on fresh checks, then on the answers
    // they left.
    const Event events[] = {CHARGE_S, PLACE_T,  PLACE_T, GIVE_S_BACK, PLACE_T,
                            PLACE_T,  CHARGE_S, PLACE_T, PLACE_T,     GIVE_S_BACK};
    const auto run = [&](bool keeping) {
        KeptFreeSlots::keepForTesting(keeping);
        std::vector<PassOutcome> out;
        KeptRefusals::Pass pass;
        Accumulator *held = nullptr;  // s's, while charged
        for (Event e : events) {
            if (e == GIVE_S_BACK) {
                cluster->discharge(s);
                held->rel_ref("test");
                held = nullptr;
                continue;
            }
            Accumulator *acc = nullptr;
            out.push_back(placedOutcome(*cluster, e == CHARGE_S ? s : t, acc));
            EXPECT_NE(acc, nullptr);
            if (acc == nullptr) break;
            if (e == CHARGE_S) {
                cluster->charge(s, acc);
                held = acc;
            } else {
                acc->rel_ref("test");
            }
        }
        if (held != nullptr) {
            cluster->discharge(s);
            held->rel_ref("test");
        }
        return out;
    };
    const std::vector<PassOutcome> without = run(false);
    const std::vector<PassOutcome> with = run(true);
    ASSERT_EQ(with.size(), without.size());
    for (size_t i = 0; i < with.size(); i++) EXPECT_EQ(with[i], without[i]) << "placement " << i;
    // t meets s's first machine refused with its texts while s holds it,
    // and without them once it is given back: both kinds of answer occur.
    const std::string first = cluster->all[0]->name();
    const std::string refused = "Machine " + first + " cannot be used";
    ASSERT_EQ(without.size(), 8u);
    for (size_t i : {1u, 2u, 6u, 7u})
        EXPECT_NE(without[i].reasons.find(refused), std::string::npos) << i;
    for (size_t i : {3u, 4u}) EXPECT_EQ(without[i].reasons.find(refused), std::string::npos) << i;
}

// The machines a placement walks first, by the walk's rule read off the
// path itself: those with virtually preempted steps first, each part in
// path order.
std::vector<std::string> firstInWalk(cm &process, size_t n) {
    std::vector<std::string> preempted, rest;
    BT_Path::Level level;
    for (cmMachine *m = process.serverpath.first(level); m != nullptr;
         m = process.serverpath.next(level))
        (m->virtually_preempted_step_count != 0 ? preempted : rest).push_back(m->name());
    preempted.insert(preempted.end(), rest.begin(), rest.end());
    preempted.resize(std::min(n, preempted.size()));
    return preempted;
}

// Idle alike machines take a packed step in walk order, so its machines
// show the walk's: within one pass, as machines leave and re-enter the
// path and gain and lose virtually preempted steps, each placement walks
// the path as it is then.
TEST_F(KeptFreeSlotsTest, EachPlacementWalksThePathAsItIsThen) {
    ASSERT_TRUE(cluster->ok);
    cluster->setBusy(false);
    cm &process = cluster->process;
    const std::vector<cmMachine *> &all = cluster->all;
    cmMachine *const first = all[0], *const middle = all[MACHINES / 2], *const last = all.back();
    struct Change {
        const char *what;
        cmMachine *machine;
        void (*apply)(cm &, cmMachine *);
    };
    const auto leave = [](cm &c, cmMachine *m) { c.dequeue_serverpath(m); };
    const auto enter = [](cm &c, cmMachine *m) { c.enqueue_serverpath(m); };
    const auto preempt = [](cm &, cmMachine *m) { m->increaseVirtuallyPreemptedStepCount(1); };
    const auto restore = [](cm &, cmMachine *m) { m->decreaseVirtuallyPreemptedStepCount(1); };
    const Change changes[] = {
        {"nothing", first, [](cm &, cmMachine *) {}},
        {"the first machine leaves", first, leave},
        {"a middle machine leaves", middle, leave},
        {"the first machine is back", first, enter},
        {"the last machine is virtually preempted", last, preempt},
        {"a middle machine is back", middle, enter},
        {"a middle machine is virtually preempted", middle, preempt},
        {"the last machine is no longer", last, restore},
        {"the middle machine is no longer", middle, restore},
    };
    cmStep *s = step(2 * SLOTS, false, nullptr, 0);
    for (bool keeping : {true, false}) {
        SCOPED_TRACE(keeping ? "answers kept" : "answers not kept");
        KeptFreeSlots::keepForTesting(keeping);
        KeptRefusals::Pass pass;
        for (const Change &c : changes) {
            SCOPED_TRACE(c.what);
            c.apply(process, c.machine);
            std::vector<std::string> expected;
            for (const std::string &name : firstInWalk(process, 2))
                expected.push_back(name + "/" + std::to_string(SLOTS));
            Accumulator *acc = cluster->place(s);
            ASSERT_NE(acc, nullptr);
            EXPECT_EQ(machinesOf(acc), expected);
            acc->rel_ref("test");
        }
    }
}

// Within one pass, as machines leave and re-enter the path (one leaving as
// another comes back, so that two walks come to as many machines but not
// the same) and the walk's order changes, each placement's schedule result
// is that of the pass that keeps nothing: a walk never takes the entries
// of a walk over other machines.
TEST_F(KeptFreeSlotsTest, ScheduleResultsFollowTheMachinesWalked) {
    ASSERT_TRUE(cluster->ok);
    cluster->setBusy(false);
    cm &process = cluster->process;
    cmMachine *const first = cluster->all[0], *const last = cluster->all.back();
    cmMachine *const middle = cluster->all[MACHINES / 2];
    const std::pair<const char *, std::function<void()>> changes[] = {
        {"nothing", [] {}},
        {"the first machine leaves", [&] { process.dequeue_serverpath(first); }},
        {"the first is back as the last leaves",
         [&] {
             process.enqueue_serverpath(first);
             process.dequeue_serverpath(last);
         }},
        {"the last is back", [&] { process.enqueue_serverpath(last); }},
        {"a middle machine is virtually preempted",
         [&] { middle->increaseVirtuallyPreemptedStepCount(1); }},
        {"it is no longer", [&] { middle->decreaseVirtuallyPreemptedStepCount(1); }},
    };
    cmStep *s = step(2 * SLOTS, false, nullptr, 0);
    const auto run = [&](bool keeping) {
        KeptFreeSlots::keepForTesting(keeping);
        std::vector<PassOutcome> out;
        KeptRefusals::Pass pass;
        for (const auto &[what, apply] : changes) {
            apply();
            // Twice: the second on the entries the first left.
            for (int i = 0; i < 2; i++) {
                Accumulator *acc = nullptr;
                out.push_back(placedOutcome(*cluster, s, acc));
                EXPECT_NE(acc, nullptr) << what;
                if (acc != nullptr) acc->rel_ref("test");
            }
        }
        return out;
    };
    const std::vector<PassOutcome> without = run(false);
    const std::vector<PassOutcome> with = run(true);
    ASSERT_EQ(with.size(), without.size());
    for (size_t i = 0; i < with.size(); i++)
        EXPECT_EQ(with[i], without[i]) << changes[i / 2].first << ", placement " << i % 2;
}

}  // namespace

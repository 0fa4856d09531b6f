// A kept walk or stretch given to the next step of its kind leaves what
// walking it does where its visits answer otherwise than when it was kept,
// and where each of a stretch's runs of passed-over reasons holds texts of
// its own: on a path of full machines, each refused for a text naming it
// and its count of tasks in use, two machines that are never kept (their
// binding kind not the steps' own) are visited by every walk, so a stretch
// through them holds a first, a middle and a last run; between steps one
// of them changes its binding kind, or steps of two binding kinds alike in
// all the check reads follow each other, so its schedule-result entry
// differs from the kept table's. Passes with kept refusals and without
// give every step the same outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bench/cm/cmBenchPlacement.h"
#include "cm/sched/KeptRefusals.h"
#include "cm/sched/MachineCheckGeneration.h"
#include "tests/cm/PassOutcomes.h"

namespace {

constexpr int MACHINES = 40;
// Path places: the two machines visited by every walk, and those with room.
constexpr size_t CHANGING = 3, STEADY = 7;
const std::vector<size_t> ROOMY = {13, 21, 30};

class KeptWalkRunsTest : public PassClusterTest<MACHINES> {
protected:
    void SetUp() override {
        ASSERT_TRUE(cluster->ok);
        path = cluster->all;
        // The server path runs in name order.
        std::sort(path.begin(), path.end(), [](cmMachine *a, cmMachine *b) {
            return std::string(a->name()) < std::string(b->name());
        });
        for (cmMachine *m : path) setBinding(m, RSET_USER_DEFINED);
    }
    void TearDown() override {
        KeptRefusals::keepForTesting(true);
        for (cmMachine *m : cluster->all) setBinding(m, RSET_NONE);
    }

    static void setBinding(cmMachine *m, RSetSupportType type) {
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        m->set_rset_support_type(type);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        machine_check::changed(m);
    }
    static void setFree(cmMachine *m, int free) {
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        m->tasks_running.setReal(SLOTS - free);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        machine_check::changed(m);
    }

    // Steps of user-defined binding, or when alternating every second one
    // of consumable-CPU binding, their machine vectors built while every
    // machine offers their kind (the two never-kept machines among them):
    // the two kinds have equal vectors and an equal check key.
    std::vector<cmStep *> steps(unsigned seed, bool alternating = false) {
        std::mt19937 rng(seed);
        std::vector<cmStep *> made =
            runsOfKinds(*cluster, other, rng,
                        {StepKind::TWO_TASKS, StepKind::TWO_TASKS, StepKind::TWO_MACHINES}, 40);
        for (RSetSupportType kind : {RSET_CONS_CPUS, RSET_USER_DEFINED}) {
            for (cmMachine *m : path) setBinding(m, kind);
            for (size_t i = 0; i < made.size(); i++) {
                if ((alternating && i % 2 == 1 ? RSET_CONS_CPUS : RSET_USER_DEFINED) != kind)
                    continue;
                made[i]->rsetReq().type = kind;
                cluster->build(made[i]);
            }
        }
        return made;
    }

    // Before the first step: every machine full or one task short of two,
    // the roomy ones with roomy tasks free, the two never-kept machines of
    // other binding kinds than the steps'.
    void startPass(int roomy = SLOTS) {
        for (size_t k = 0; k < path.size(); k++) setFree(path[k], static_cast<int>(k % 2));
        for (size_t k : ROOMY) setFree(path[k], roomy);
        setFree(path[CHANGING], SLOTS);
        setFree(path[STEADY], SLOTS);
        setBinding(path[CHANGING], RSET_NONE);
        setBinding(path[STEADY], RSET_MCM_AFFINITY);
    }

    // The entry of the machine at path place k in an outcome's results.
    std::string entryOf(const PassOutcome &o, size_t k) const {
        const std::string name = std::string(path[k]->name()) + ":";
        for (const std::string &r : o.results)
            if (r.rfind(name, 0) == 0) return r;
        return {};
    }

    std::vector<cmMachine *> path;
};

// Between steps the changing machine takes another kind it still does not
// share with the steps: it is refused each time, but its entry's text names
// the kind, so a walk given the stretch must write the visits' entries over
// the kept table.
TEST_F(KeptWalkRunsTest, VisitsAnsweringOtherwiseWriteOverTheKeptTable) {
    const RSetSupportType kinds[] = {RSET_MCM_AFFINITY, RSET_NONE, RSET_CONS_CPUS};
    for (unsigned seed : {71u, 72u, 73u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<PassOutcome> outcomes =
            expectPassesAgree(*cluster, steps(seed), seed, [&](size_t i) {
                if (i == 0) startPass();
                if (i % 2 == 1) setBinding(path[CHANGING], kinds[(i / 2) % 3]);
            });
        ASSERT_FALSE(outcomes.empty());
        // The fixture as meant: the first step placed on the first roomy
        // machine, and the changing machine's entry differing between
        // steps (else no kept table is written over).
        ASSERT_FALSE(outcomes[0].machines.empty());
        EXPECT_EQ(outcomes[0].machines[0].rfind(std::string(path[ROOMY[0]]->name()) + "/", 0), 0u);
        int differing = 0;
        for (size_t i = 1; i < outcomes.size(); i++)
            if (entryOf(outcomes[i], CHANGING) != entryOf(outcomes[i - 1], CHANGING)) differing++;
        EXPECT_GT(differing, 5);
    }
}

// Steps of the two binding kinds, one after the other: once the roomy
// machines are full both are refused on every machine, and a walk kept for
// one kind is given to the next step, of the other, at the same stamp; the
// never-kept machines' entries name the step's kind, so the walk must
// write the visits' entries over the kept table.
TEST_F(KeptWalkRunsTest, StepsOfAnotherBindingGivenAKeptWalkWriteOverItsTable) {
    for (unsigned seed : {91u, 92u, 93u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<PassOutcome> outcomes =
            expectPassesAgree(*cluster, steps(seed, true), seed, [&](size_t i) {
                if (i == 0) startPass(4);
            });
        // The fixture as meant: steps of each kind refused on every machine
        // one after the other, the changing machine's entries differing.
        int differing = 0;
        for (size_t i = 1; i < outcomes.size(); i++)
            if (outcomes[i].machines.empty() && outcomes[i - 1].machines.empty() &&
                entryOf(outcomes[i], CHANGING) != entryOf(outcomes[i - 1], CHANGING))
                differing++;
        EXPECT_GT(differing, 5);
    }
}

// Nothing changes between steps: every run a stretch holds (before the
// first never-kept machine, between the two, after the second) is given in
// its place, and each names machines no other run names.
TEST_F(KeptWalkRunsTest, EachRunOfAStretchIsGivenInItsPlace) {
    for (unsigned seed : {81u, 82u, 83u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<PassOutcome> outcomes =
            expectPassesAgree(*cluster, steps(seed), seed, [&](size_t i) {
                if (i == 0) startPass();
            });
        // Placed steps whose reports name a machine of each run: the
        // fixture gives a stretch all three.
        const auto names = [&](const PassOutcome &o, size_t k) {
            return o.reasons.find("Machine " + std::string(path[k]->name()) + " ") !=
                   std::string::npos;
        };
        int all_runs = 0;
        for (const PassOutcome &o : outcomes)
            if (!o.machines.empty() && names(o, CHANGING - 1) && names(o, STEADY - 1) &&
                names(o, ROOMY[0] - 1))
                all_runs++;
        EXPECT_GT(all_runs, 5);
    }
}

}  // namespace

// The preemption search over a candidate space the test fills: the shortest
// fitting prefix, the minimisation, the victims it marks, the top dogs it
// re-plans, and the state every failure exit leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "cm/backfill/PreemptSearch.h"
#include "cm/backfill/ResourceAllocation.h"
#include "cm/halvex/cmHxBlock.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "cm/place/Accumulator.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "lib/fwork/Debug.h"
#include "lib/hxv/Shape5D.h"
#include "tests/cm/backfill/PreemptSearchFixture.h"
#include "tests/support/LogCapture.h"

namespace {

constexpr uint64_t LOGGED = DBG_ALWAYS | DBG_SCHEDULE | DBG_DETAIL | DBG_TRANSACTION;

std::string summary(int n, int preempt, int bisected, int minimised, int savings) {
    return "BF PR: PREEMPT. |P_s|=" + std::to_string(n) + ", preempt=" + std::to_string(preempt) +
           ", binary search=" + std::to_string(bisected) +
           ", minimization=" + std::to_string(minimised) + ", savings=" + std::to_string(savings) +
           "\n";
}

// The numbers of the summary line: n, preempt, binary search,
// minimization, savings; empty when it was not logged.
std::vector<int> summaryValues(const std::string &log) {
    const size_t at = log.find("BF PR: PREEMPT. |P_s|=");
    if (at == std::string::npos) return {};
    int v[5];
    if (sscanf(log.c_str() + at,
               "BF PR: PREEMPT. |P_s|=%d, preempt=%d, binary search=%d, minimization=%d, "
               "savings=%d",
               &v[0], &v[1], &v[2], &v[3], &v[4]) != 5)
        return {};
    return {v[0], v[1], v[2], v[3], v[4]};
}

bool marked(cmStep *victim, cmStep *by, cmStep::pmpt_state_t state) {
    return std::string(victim->preemptor.c_str()) == by->id() && victim->pmpt_state == state &&
           victim->pmpt_event == cmStep::P;
}

}  // namespace

class HardPreemptSearchTest : public PreemptSearchFixture {
protected:
    // Three default steps running, one per machine.
    void fill() {
        for (int k = 0; k < 3; k++) {
            cmStep *r = running(k + 1, 1, 600 * (k + 1));
            ASSERT_NE(r, nullptr);
            runs.push_back(r);
        }
    }
    // The step does not fit without preemption.
    void expectNoPlacement(cmStep *s) {
        Accumulator *acc = place(s);
        EXPECT_EQ(acc, nullptr);
        if (acc != nullptr) acc->rel_ref("test");
    }
    // A top dog of step t booked at start, charged as its search charges it.
    TopDog *book(cmStep *t, time_t start) {
        space();
        auto *td = new TopDog(t);
        td->setStartTime(start);
        td->virtual_space = hard->addVirtualSpace(start);
        td->recordUsage();
        return td;
    }
    void TearDown() override {
        // The queues let go of a step by the state it is filed under.
        for (cmStep *s : preempted) s->insertState(STATE_IDLE);
        for (int i = 0; i < hard->unplanned_top_dogs.size(); i++)
            delete hard->unplanned_top_dogs[i];
        hard->unplanned_top_dogs.resize(0);
        PreemptSearchFixture::TearDown();
    }
    std::vector<cmStep *> runs;
    std::vector<cmStep *> preempted;
    // Marks an idle step preempted, filed as idle still.
    void preempt(cmStep *s) {
        s->insertState(STATE_PREEMPTED);
        preempted.push_back(s);
    }
};

// One candidate: no bisection and no trial, the candidate is the victim.
TEST_F(HardPreemptSearchTest, OneCandidateIsTheOneVictim) {
    fill();
    cmStep *s = idleOf("high", 4, 1);
    ASSERT_NE(s, nullptr);
    expectNoPlacement(s);
    space_hard->containers = {candidate(runs[1])};
    LogCapture log(LOGGED);
    ASSERT_TRUE(search(s)) << log->text();
    EXPECT_TRUE(log->contains(summary(1, 1, 1, 0, 0))) << log->text();
    EXPECT_EQ(log->count("BF PR: req="), 0u);
    EXPECT_EQ(space_hard->placements, 1);
    EXPECT_TRUE(marked(runs[1], s, cmStep::RN));
    EXPECT_TRUE(runs[0]->preemptor.empty());
    EXPECT_EQ(machinesOf(s), machinesOf(runs[1]));
    EXPECT_NE(s->getAccForJobStart(), nullptr);
    // The kept candidate counts as running again until it is preempted.
    EXPECT_TRUE(noneApplied());
    EXPECT_FALSE(s->tryPreemption());
}

// The bisection finds the first fitting prefix; with none below n-1 it is
// n-1, and every candidate of the prefix is settled.
class ShortestPrefixTest : public HardPreemptSearchTest,
                           public ::testing::WithParamInterface<int> {};

TEST_P(ShortestPrefixTest, IsFoundAndSettled) {
    const int first_fit = GetParam();
    fill();
    cmStep *s = idleOf("high", 4, 1);
    ASSERT_NE(s, nullptr);
    space_hard->containers = {candidate(runs[0]), candidate(runs[1]), candidate(runs[2])};
    space_hard->verdict = [first_fit](int i) {
        return i < first_fit ? Verdict::NO : Verdict::PLACE;
    };
    LogCapture log(LOGGED);
    ASSERT_TRUE(search(s)) << log->text();
    const std::vector<int> v = summaryValues(log->text());
    ASSERT_EQ(v.size(), 5u) << log->text();
    EXPECT_EQ(v[0], 3);
    EXPECT_EQ(v[2], first_fit + 1);
    EXPECT_EQ(v[1] + v[3], first_fit + 1);
    EXPECT_EQ(v[4], 3 - v[1]);
    // The all-preempted test and at most two probes.
    EXPECT_LE(space_hard->placements, 3);
    // Each settled running candidate is either preempted or left running.
    EXPECT_EQ(log->count("will be preempted\n") + log->count("will not be preempted\n"),
              static_cast<size_t>(first_fit + 1));
    EXPECT_TRUE(noneApplied());
    for (int k = first_fit + 1; k < 3; k++) EXPECT_TRUE(runs[k]->preemptor.empty()) << k;
}

// 2 is n-1: no shorter prefix fits.
INSTANTIATE_TEST_SUITE_P(FirstFit, ShortestPrefixTest, ::testing::Values(0, 1, 2));

// A victim preempted by suspension on a machine of the placement is kept
// without a trial; preempted otherwise, it gets its trial.
struct SharedCase {
    const char *cls;
    _backfill_preempt_method method;
    bool trial_for_shared;
};

class SharedVictimTest : public HardPreemptSearchTest,
                         public ::testing::WithParamInterface<SharedCase> {};

TEST_P(SharedVictimTest, TrialOnlyUnlessSuspended) {
    const SharedCase &c = GetParam();
    fill();
    cmStep *s = idleOf(c.cls, 4, 1);
    ASSERT_NE(s, nullptr);
    // The placement takes the first machine of the path once it is free:
    // its runner is the first candidate, the one that shares it.
    cmStep *first = machinesOf(runs[0]) == std::vector<std::string>{ALIKE[0]} ? runs[0] : runs[1];
    cmStep *second = first == runs[0] ? runs[1] : runs[0];
    space_hard->containers = {candidate(first, c.method), candidate(second, c.method)};
    space_hard->verdict = [](int i) { return i < 1 ? Verdict::NO : Verdict::PLACE; };
    LogCapture log(LOGGED);
    ASSERT_TRUE(search(s)) << log->text();
    cmStep *shared = machinesOf(s) == machinesOf(runs[0]) ? runs[0] : runs[1];
    ASSERT_EQ(machinesOf(s), machinesOf(shared));
    const std::string trial = std::string("BF PR: req=") + shared->id() + ",";
    EXPECT_EQ(log->contains(trial), c.trial_for_shared) << log->text();
    ASSERT_EQ(shared, first);
    // Kept either way: left running it would still hold the machine.
    EXPECT_TRUE(marked(shared, s, cmStep::RN));
    EXPECT_TRUE(noneApplied());
}

INSTANTIATE_TEST_SUITE_P(Methods, SharedVictimTest,
                         ::testing::Values(SharedCase{"susp", SUSPEND, false},
                                           SharedCase{"high", TERMINATE, true}));

// Starting steps and top dogs in the prefix are preempted without a trial
// and never counted out; a restored persistent top dog still listed as the
// last cycle's is unlisted and deleted once, at the cycle's end.
TEST_F(HardPreemptSearchTest, StartingAndTopDogCandidatesAreAlwaysPreempted) {
    cmStep *r = running(1, 1, 600);
    cmStep *st = running(2, 1, 900);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(st, nullptr);
    refile(st, STATE_STARTING);
    cmStep *t = idle(3, 1);
    ASSERT_NE(t, nullptr);
    TopDog *td = book(t, now + 300);
    td->persistent(true);
    process->top_dogs_from_last_dispatching_cycle.insert(td);
    cmStep *busy = running(4, 1, 1200);
    ASSERT_NE(busy, nullptr);

    auto *sc = new StartingCMStepContainer(st, TERMINATE, now);
    JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();
    ZV_LOCK_WRITE(collection->lock, "JobStartPreemptCollection");
    collection->insertStartingCMStepContainer(sc);
    ZV_LOCK_RELEASE(collection->lock, "JobStartPreemptCollection");

    cmStep *s = idleOf("high", 5, 1);
    ASSERT_NE(s, nullptr);
    expectNoPlacement(s);
    space_hard->containers = {new ResourceUpdatingTopDogContainer(td, TERMINATE),
                              new ResourceUpdatingStartingCMStepContainer(sc, now, now + 900),
                              candidate(r)};
    space_hard->verdict = [](int i) { return i < 2 ? Verdict::NO : Verdict::PLACE; };
    LogCapture log(LOGGED);
    ASSERT_TRUE(search(s)) << log->text();
    const std::vector<int> v = summaryValues(log->text());
    ASSERT_EQ(v.size(), 5u) << log->text();
    EXPECT_EQ(v[2], 3);
    EXPECT_GE(v[1], 2);
    EXPECT_EQ(v[3], 3 - v[1]);
    EXPECT_EQ(v[4], v[3]);
    EXPECT_EQ(log->count("BF PR: req="), 1u) << log->text();
    EXPECT_TRUE(marked(st, s, cmStep::ST));
    EXPECT_TRUE(marked(t, s, cmStep::TD));
    EXPECT_TRUE(log->contains(std::string("PMPT LOG: PREEMPT. starting step ") + st->id() +
                              " preempted by " + s->id() + ".\n"));
    EXPECT_TRUE(log->contains(std::string("for top-dog ") + t->id()) ||
                log->contains(std::string("After preempting top-dog ") + t->id()))
        << log->text();
    EXPECT_TRUE(noneApplied());

    // Unlisted, owned by the un-planned list once.
    SimpleVector<TopDog *> &former = process->top_dogs_from_last_dispatching_cycle;
    EXPECT_LT(former.locate(td, 0), 0);
    int owned = 0;
    for (int i = 0; i < hard->unplanned_top_dogs.size(); i++)
        owned += hard->unplanned_top_dogs[i] == td;
    EXPECT_EQ(owned, 1);
    hard->do_dispatching_post_process();
    EXPECT_EQ(hard->unplanned_top_dogs.size(), 0);
    // The re-planned top dog, if one was found, is now the last cycle's.
    for (int i = 0; i < former.size(); i++) delete former[i];
    former.resize(0);
}

// A coscheduled job's top dog takes every active top-dog container of the
// job with it; only its primary step is re-planned.
TEST_F(HardPreemptSearchTest, CoscheduledTopDogTakesTheWholeJob) {
    cmStep *r = running(1, 1, 600);
    ASSERT_NE(r, nullptr);
    std::vector<cmStep *> set = handInSet(2, 2, 1, 1);
    ASSERT_EQ(set.size(), 2u);
    ASSERT_NE(set[0], nullptr);
    ASSERT_NE(set[1], nullptr);
    for (cmStep *m : set) {
        m->stepVars().wallClockLimit().hard(3600);
        build(m);
    }
    set[1]->secondary_coschedule_step = true;
    TopDog *a = book(set[0], now + 300);
    TopDog *b = book(set[1], now + 300);
    running(3, 1, 900);
    running(4, 1, 1200);

    cmStep *s = idleOf("high", 5, 1);
    ASSERT_NE(s, nullptr);
    space_hard->containers = {new ResourceUpdatingTopDogContainer(a, TERMINATE),
                              new ResourceUpdatingTopDogContainer(b, TERMINATE), candidate(r)};
    space_hard->verdict = [](int i) { return i < 2 ? Verdict::NO : Verdict::PLACE; };
    LogCapture log(LOGGED);
    ASSERT_TRUE(search(s)) << log->text();
    EXPECT_TRUE(marked(set[0], s, cmStep::TD));
    EXPECT_TRUE(marked(set[1], s, cmStep::TD));
    EXPECT_EQ(log->count("PMPT LOG: PREEMPT. top-dog "), 2u) << log->text();
    const auto replanned = [&](cmStep *x) {
        return log->contains(std::string("recomputed for top-dog ") + x->id() + "\n") ||
               log->contains(std::string("After preempting top-dog ") + x->id() + ",");
    };
    EXPECT_TRUE(replanned(set[0])) << log->text();
    EXPECT_FALSE(replanned(set[1])) << log->text();
    EXPECT_TRUE(noneApplied());
}

// A preempted step being resumed is marked, not assigned.
TEST_F(HardPreemptSearchTest, PreemptedStepIsMarkedNotAssigned) {
    fill();
    cmStep *s = idleOf("high", 4, 1);
    ASSERT_NE(s, nullptr);
    preempt(s);
    space_hard->containers = {candidate(runs[2], SUSPEND)};
    LogCapture log(LOGGED);
    ASSERT_TRUE(search(s)) << log->text();
    EXPECT_EQ(std::string(s->preemptor.c_str()), "N/A");
    EXPECT_EQ(s->pmpt_state, cmStep::PM);
    EXPECT_EQ(s->pmpt_event, cmStep::R);
    EXPECT_EQ(s->getAccForJobStart(), nullptr);
    EXPECT_EQ(s->num_nodes, 0);
    EXPECT_FALSE(s->tryPreemption());
    EXPECT_TRUE(marked(runs[2], s, cmStep::RN));
}

// Every failure exit answers false, leaves no container applied and
// clears the resume bookkeeping.
struct FailureCase {
    const char *name;
    const char *cls;
    int candidates;
    Verdict (*verdict)(int);
    const char *line;
};

const FailureCase FAILURES[] = {
    {"NoRules", "default", 2, nullptr, "has no preempt rules defined.\n"},
    {"Nothing", "high", 0, nullptr, "BF PR: PREEMPT. There is nothing to be preempted.\n"},
    {"EverythingPreempted", "high", 3, [](int) { return Verdict::NO; },
     "BF PR: PREEMPT. If P_s is preempted, still no solution.\n"},
    {"Inconsistency", "high", 3,
     [](int i) { return i < 2 ? Verdict::NO : Verdict::YES_WITHOUT_PLACEMENT; },
     "BF PR: ERROR: Computational inconsistency at schedule_step_using_preemption("},
};

class FailureExitTest : public HardPreemptSearchTest,
                        public ::testing::WithParamInterface<std::tuple<FailureCase, bool>> {};

TEST_P(FailureExitTest, LeavesNothingApplied) {
    const FailureCase &c = std::get<0>(GetParam());
    const bool was_preempted = std::get<1>(GetParam());
    fill();
    cmStep *s = idleOf(c.cls, 4, 1);
    ASSERT_NE(s, nullptr);
    if (was_preempted) preempt(s);
    for (int k = 0; k < c.candidates; k++) space_hard->containers.push_back(candidate(runs[k]));
    if (c.verdict != nullptr) space_hard->verdict = c.verdict;
    LogCapture log(LOGGED);
    EXPECT_FALSE(search(s));
    EXPECT_TRUE(log->contains(c.line)) << log->text();
    EXPECT_TRUE(log->contains("schedule_step_using_preemption: Exiting(")) << log->text();
    EXPECT_TRUE(noneApplied());
    EXPECT_FALSE(s->tryPreemption());
    EXPECT_EQ(s->getAccForJobStart(), nullptr);
    EXPECT_EQ(s->num_nodes, 0);
    for (cmStep *r : runs) EXPECT_TRUE(r->preemptor.empty()) << r->id();
}

INSTANTIATE_TEST_SUITE_P(Exits, FailureExitTest,
                         ::testing::Combine(::testing::ValuesIn(FAILURES), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<FailureCase, bool>> &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Preempted" : "Idle");
                         });

// One direct victim whose block has the placement's size hands it over: it
// stays up for the step, which takes it instead of the block it asked for.
TEST_F(HardPreemptSearchTest, TheOneVictimsBlockOfThePlacementsSizeIsHandedToTheStep) {
    fill();
    cmHxBlockManager manager(nullptr);
    process->hx_block_manager = &manager;
    auto block = [](const char *name, int midplanes) {
        auto *b = new cmHxBlock(name);
        b->get_ref("test");
        Shape5D nodes;
        nodes.setABCDE(4, 4, 4, 4, 2);
        Shape5D shape(midplanes, 1, 1, 1);
        shape.setMidplaneNodes(nodes);
        b->shape(shape);
        return b;
    };
    cmHxBlock *victims = block("VICTIMS", 1);
    cmHxBlock *planned = block("PLANNED", 1);
    cmHxBlock *larger = block("LARGER", 2);
    struct Case {
        cmHxBlock *placed;
        bool handed;
    };
    for (const Case &c : {Case{planned, true}, Case{larger, false}}) {
        cmStep *s = idleOf("high", 10 + static_cast<int>(c.handed), 1);
        ASSERT_NE(s, nullptr);
        s->mode(Step::HALVEX);
        s->stepVars().hxBlock("ASKED");
        ZV_LOCK_WRITE(manager.lock, "hx_block_manager.lock");
        manager.blocks_to_keep.assign({"ASKED"});
        ZV_LOCK_RELEASE(manager.lock, "hx_block_manager.lock");
        runs[0]->hxBlock(victims);
        auto *acc = new Accumulator(1);
        acc->get_ref("test");
        acc->hxBlock(c.placed);

        PreemptSearch search(*hard, s, JobStartPreemptCollection::theInstance());
        search.solution = acc;
        search.dirPreemptDepList = {runs[0]};
        ZV_STEP_LOCK_READ_PROMOTABLE(s->stepLock(), s->id());
        search.markDirectVictims();
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());

        EXPECT_TRUE(marked(runs[0], s, cmStep::RN));
        EXPECT_EQ(runs[0]->leaveBlockInitialized(), c.handed);
        EXPECT_EQ(acc->hxBlock(), c.handed ? victims : c.placed);
        EXPECT_EQ(s->hxBlock(), c.handed ? victims : nullptr);
        EXPECT_STREQ(s->stepVars().hxBlock().c_str(), c.handed ? "VICTIMS" : "ASKED");
        EXPECT_STREQ(s->targetBlock().c_str(), c.handed ? "VICTIMS" : "");
        ZV_LOCK_READ(manager.lock, "hx_block_manager.lock");
        EXPECT_EQ(manager.blocks_to_keep.size(), c.handed ? 0u : 1u);
        ZV_LOCK_RELEASE(manager.lock, "hx_block_manager.lock");

        s->hxBlock(nullptr);
        runs[0]->hxBlock(nullptr);
        runs[0]->leaveBlockInitialized(false);
        acc->rel_ref("test");
    }
    process->hx_block_manager = nullptr;
    for (cmHxBlock *b : {victims, planned, larger}) b->rel_ref("test");
}

// The collection's answers to the daemons' reports and its stuck-start pass.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/backfill/ResourceAllocation.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "lib/thread/Clock.h"
#include "tests/cm/backfill/PreemptSpaceFixture.h"
#include "tests/support/LogCapture.h"

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

class CollectionEventsTest : public PreemptSpaceTest {
protected:
    void SetUp() override {
        PreemptSpaceTest::SetUp();
        clock = std::make_unique<FakeClock>(10000);
    }
    void TearDown() override {
        process->persistent_top_dogs.resize(0);
        PreemptSpaceTest::TearDown();
        clock.reset();
    }
    // The search's hand-over, under the collection's lock (write) and the
    // step's promotable lock. Victims here are not running, so no order is
    // sent for them.
    void add(cmStep *s, const std::vector<cmStep *> &direct,
             const std::vector<cmStep *> &indirect = {}) {
        JobStartPreemptCollection *coll = collection();
        coll->locksem();
        ZV_STEP_LOCK_READ_PROMOTABLE(s->stepLock(), s->id());
        coll->addStartingCMStep(s, direct, indirect, {});
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        coll->unlocksem();
    }
    // A report of the step preempted, as the pending work applies it.
    void preempted(cmStep *s) {
        JobStartPreemptCollection *coll = collection();
        coll->locksem();
        ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
        s->insertState(STATE_PREEMPTED);
        coll->preemptSuccessEventHandler(s);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        coll->unlocksem();
    }
    StartingCMStepContainer *startingOf(cmStep *s) {
        StartingPosition at = collection()->findStartingStep(s);
        return at == collection()->startingStepsEnd() ? nullptr : *at;
    }
    static std::vector<cmStep *> stepsOf(const std::list<PreemptPendingCMStepContainer *> &list) {
        std::vector<cmStep *> out;
        for (PreemptPendingCMStepContainer *p : list) out.push_back(p->cm_step);
        return out;
    }
    cmStep *vacating(const char *id) { return step(id, "low", STATE_VACATE_PENDING, 2000, false); }

    std::unique_ptr<FakeClock> clock;
};

TEST_F(CollectionEventsTest, AStartingStepOlderThan1800SecondsIsDropped) {
    cmStep *young = step("s.young", "low", STATE_IDLE, 2000, false);
    cmStep *old = step("s.old", "low", STATE_IDLE, 2000, false);
    JobStartPreemptCollection *coll = collection();
    coll->locksem();
    coll->insertStartingCMStepContainer(new StartingCMStepContainer(young, TERMINATE, 8200));
    coll->insertStartingCMStepContainer(new StartingCMStepContainer(old, TERMINATE, 8199));
    coll->unlocksem();
    old->_waitingOnIdleQueue = 1;
    LogCapture log(DBG_SCHEDULE | DBG_ALWAYS);
    coll->removeStuckStartingCMSteps();
    EXPECT_NE(startingOf(young), nullptr);
    EXPECT_EQ(startingOf(old), nullptr);
    EXPECT_EQ(old->waitingOnIdleQueue(), 0);
    EXPECT_TRUE(
        log->contains("BF PR:   removing stuck starting step s.old (created=8199, "
                      "now=10000, diff=1801, max=1800)\n"))
        << log->text();
    EXPECT_FALSE(log->contains("stuck starting step s.young"));
}

// A victim only counted on by others goes with its report; each starting
// step that counted on it learns its wait list changed.
TEST_F(CollectionEventsTest, AnIndirectOnlyVictimIsDeletedByItsPreemptedReport) {
    cmStep *w = vacating("v.w");
    cmStep *v = step("v.v", "low", STATE_RUNNING, 2000, false);
    add(preemptor, {w}, {v});
    StartingCMStepContainer *starting = startingOf(preemptor);
    ASSERT_NE(starting, nullptr);
    preemptor->_waiting_on_steps_uptodate = true;
    LogCapture log(DBG_SCHEDULE | DBG_ALWAYS);
    preempted(v);
    EXPECT_EQ(collection()->findPreemptPendingStep(v), nullptr);
    EXPECT_TRUE(starting->indirectPreemptDependenceStepList.empty());
    EXPECT_FALSE(preemptor->waitingOnStepsUpToDate());
    EXPECT_TRUE(
        log->contains("BF PR:   located step v.v state PREEMPTED in preempt pending list\n"))
        << log->text();
}

// A victim with a direct preemptor stays, marked, while its preemptor
// still waits for another victim.
TEST_F(CollectionEventsTest, ADirectVictimStaysMarkedUntilItsPreemptorDropsIt) {
    cmStep *w = vacating("v.w");
    cmStep *x = vacating("v.x");
    add(preemptor, {w, x});
    StartingCMStepContainer *starting = startingOf(preemptor);
    ASSERT_NE(starting, nullptr);
    preemptor->_waiting_on_steps_uptodate = true;
    preempted(w);
    PreemptPendingCMStepContainer *pending = collection()->findPreemptPendingStep(w);
    ASSERT_NE(pending, nullptr);
    EXPECT_TRUE(pending->marked_preempted);
    EXPECT_FALSE(starting->isIndependent());
    EXPECT_FALSE(preemptor->waitingOnStepsUpToDate());

    // The cycle's set-up drops it from the still waiting starting step.
    JobStartPreemptCollection *coll = collection();
    coll->locksem();
    coll->removePreemptSuccessDirectDependencies(starting);
    coll->unlocksem();
    EXPECT_EQ(coll->findPreemptPendingStep(w), nullptr);
    EXPECT_EQ(stepsOf(starting->directPreemptDependenceStepList), (std::vector<cmStep *>{x}));
}

// A victim that ends names its preemptor, which gives up what it counted on
// of it and, still waiting, charges the rest again.
TEST_F(CollectionEventsTest, AnEndedVictimHandsBackItsPreemptorsPosition) {
    cmStep *w = vacating("v.w");
    cmStep *x = vacating("v.x");
    add(preemptor, {w, x});
    JobStartPreemptCollection *coll = collection();
    LogCapture log(DBG_SCHEDULE | DBG_ALWAYS);
    coll->locksem();
    w->insertState(STATE_COMPLETED);
    // The handlers' callers hold the ended step's lock too; the charges'
    // present forms take the starting step's under the step's own name.
    StartingPosition at = coll->terminateSuccessEventHandler(w);
    ASSERT_NE(at, coll->startingStepsEnd());
    EXPECT_EQ((*at)->cm_step, preemptor);
    EXPECT_EQ(coll->findPreemptPendingStep(w), nullptr);
    EXPECT_EQ(stepsOf((*at)->directPreemptDependenceStepList), (std::vector<cmStep *>{x}));
    coll->postTerminateSuccessEventHandler(w, at);
    EXPECT_NE(startingOf(preemptor), nullptr);

    // A step the collection does not know changes nothing.
    cmStep *stranger = step("s.z", "low", STATE_COMPLETED, 2000, false);
    EXPECT_EQ(coll->terminateSuccessEventHandler(stranger), coll->startingStepsEnd());
    coll->unlocksem();
    EXPECT_TRUE(
        log->contains("BF PR:   step s.z state COMPLETED not found in preempt pending or "
                      "starting lists\n"))
        << log->text();
}

// A starting step that is itself reported gone leaves the collection; its
// victims stay without a direct preemptor.
TEST_F(CollectionEventsTest, AGoneStartingStepLeavesItsVictimsBehind) {
    cmStep *w = vacating("v.w");
    add(preemptor, {w});
    JobStartPreemptCollection *coll = collection();
    coll->locksem();
    preemptor->insertState(STATE_REMOVED);
    EXPECT_EQ(coll->terminateSuccessEventHandler(preemptor), coll->startingStepsEnd());
    coll->unlocksem();
    EXPECT_EQ(startingOf(preemptor), nullptr);
    EXPECT_EQ(preemptor->waitingOnIdleQueue(), 0);
    PreemptPendingCMStepContainer *pending = coll->findPreemptPendingStep(w);
    ASSERT_NE(pending, nullptr);
    EXPECT_FALSE(pending->directPreemptorStep.has_value());
}

TEST_F(CollectionEventsTest, AnEndedPersistentTopDogLeavesTheListForTheLastEntry) {
    cmStep *a = step("t.a", "low", STATE_RUNNING, 2000, false);
    cmStep *b = step("t.b", "low", STATE_RUNNING, 2000, false);
    cmStep *c = step("t.c", "low", STATE_RUNNING, 2000, false);
    std::vector<TopDog *> made;
    for (cmStep *s : {a, b, c}) {
        auto *td = new TopDog(s);
        td->_persistent = true;
        s->setTopDog(td);
        process->persistent_top_dogs.insert(td);
        made.push_back(td);
    }
    JobStartPreemptCollection *coll = collection();
    coll->locksem();
    coll->terminateSuccessEventHandler(a);
    coll->unlocksem();
    SimpleVector<TopDog *> &dogs = process->persistent_top_dogs;
    ASSERT_EQ(dogs.size(), 2);
    EXPECT_EQ(dogs[0], made[2]);
    EXPECT_EQ(dogs[1], made[1]);
    EXPECT_FALSE(made[0]->_persistent);
    EXPECT_EQ(a->getTopDog(), nullptr);
    for (cmStep *s : {b, c}) s->setTopDog(nullptr);
    for (TopDog *td : made) delete td;
}

}  // namespace

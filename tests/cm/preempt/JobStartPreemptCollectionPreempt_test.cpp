// The preemption search's hand-over as the collection records it: the links
// both ways, the victims' methods, the to-be-preempted list; a starting step
// that gives way; a victim preempted once its start is reported.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/backfill/ClusterAvailabilitySpace.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "lib/job/Preemption.h"
#include "lib/thread/Clock.h"
#include "lib/thread/Thread.h"
#include "tests/cm/backfill/PreemptSpaceFixture.h"
#include "tests/support/LogCapture.h"

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

class HandOverTest : public PreemptSpaceTest {
protected:
    void SetUp() override {
        PreemptSpaceTest::SetUp();
        clock = std::make_unique<FakeClock>(5000);
        process->_cas = cas = new ClusterAvailabilityVSpace(nullptr, nullptr);
    }
    void TearDown() override {
        PreemptSpaceTest::TearDown();
        clock.reset();
    }
    // Under the collection's lock (write) and the step's promotable lock,
    // as the search calls it.
    void add(cmStep *s, const std::vector<cmStep *> &direct,
             const std::vector<cmStep *> &indirect) {
        JobStartPreemptCollection *coll = collection();
        ZV_LOCK_WRITE(coll->lock, COLLECTION);
        ZV_STEP_LOCK_READ_PROMOTABLE(s->stepLock(), s->id());
        coll->addStartingCMStep(s, direct, indirect, {});
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        ZV_LOCK_RELEASE(coll->lock, COLLECTION);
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
    static std::vector<cmStep *> preemptorsOf(const PreemptPendingCMStepContainer *p) {
        std::vector<cmStep *> out;
        for (StartingPosition at : p->indirectPreemptorStepList) out.push_back((*at)->cm_step);
        return out;
    }

    std::unique_ptr<FakeClock> clock;
    ClusterAvailabilityVSpace *cas = nullptr;
};

// Victims whose state spares the step's own orders: one still starting (its
// preemption waits for its start), one already vacating (not preemptable).
TEST_F(HandOverTest, TheStepIsRecordedWithLinksBothWaysAndItsVictimsAreHandled) {
    cmStep *starting = step("v.start", "mid", STATE_STARTING, 2000, false);
    cmStep *vacating = step("v.vac", "low", STATE_VACATE_PENDING, 2000, false);
    cmStep *indirect = step("v.ind", "low", STATE_RUNNING, 2000, false);
    // Another step object under a victim's id is not that victim.
    cmStep *twin = step("v.start", "mid", STATE_STARTING, 2000, false);
    const int refs = starting->display_ref();

    JobStartPreemptCollection *coll = collection();
    LogCapture log(DBG_SCHEDULE | DBG_ALWAYS | DBG_DETAIL);
    add(preemptor, {starting, vacating}, {indirect});
    ASSERT_EQ(coll->startingCMStepContainerList.size(), 1u);
    StartingPosition at = coll->startingStepsBegin();
    StartingCMStepContainer *rec = *at;
    EXPECT_EQ(rec->cm_step, preemptor);
    EXPECT_EQ(rec->preemptMethod, TERMINATE);
    EXPECT_EQ(rec->creationTime, 5000);
    EXPECT_EQ(stepsOf(rec->directPreemptDependenceStepList),
              (std::vector<cmStep *>{starting, vacating}));
    EXPECT_EQ(stepsOf(rec->indirectPreemptDependenceStepList), (std::vector<cmStep *>{indirect}));
    for (PreemptPendingCMStepContainer *v : rec->directPreemptDependenceStepList) {
        ASSERT_TRUE(v->directPreemptorStep.has_value());
        EXPECT_EQ(*v->directPreemptorStep, at);
        EXPECT_TRUE(v->indirectPreemptorStepList.empty());
    }
    PreemptPendingCMStepContainer *ind = coll->findPreemptPendingStep(indirect);
    ASSERT_NE(ind, nullptr);
    EXPECT_FALSE(ind->directPreemptorStep.has_value());
    EXPECT_EQ(preemptorsOf(ind), (std::vector<cmStep *>{preemptor}));
    // Each victim's method is the preempting step's rule for it.
    EXPECT_EQ(coll->findPreemptPendingStep(starting)->preempt_method, ZV_PREEMPT_VACATE);
    EXPECT_EQ(coll->findPreemptPendingStep(vacating)->preempt_method, ZV_PREEMPT_SUSPEND);
    EXPECT_EQ(coll->findPreemptPendingStep(twin), nullptr);
    EXPECT_EQ(starting->display_ref(), refs + 1);

    // The starting victim waits, naming its preemptor; the vacating one is
    // only logged.
    EXPECT_EQ(coll->findToBePreemptedStep(starting), coll->findPreemptPendingStep(starting));
    EXPECT_EQ(coll->findToBePreemptedStep(vacating), nullptr);
    EXPECT_EQ(std::string(starting->preemptingStepId().c_str()), "p.1.0");
    EXPECT_EQ(starting->state(), STATE_STARTING);
    EXPECT_TRUE(log->contains("BF PR: add step v.start to the to-be-preempted list\n"));
    EXPECT_TRUE(
        log->contains("BF PR: step v.vac state VACATE_PENDING != R/P/MP/ST so cannot preempt.\n"))
        << log->text();
    EXPECT_EQ(vacating->state(), STATE_VACATE_PENDING);

    // The step waits, and job queries must rebuild what it waits for.
    EXPECT_NE(preemptor->waitingOnIdleQueue(), 0);
    EXPECT_FALSE(preemptor->waitingOnStepsUpToDate());
    EXPECT_EQ(cas->findStartingCMStepContainer(preemptor), 0);
    ZV_LOCK_READ(coll->lock, COLLECTION);
    EXPECT_EQ(coll->buildPreemptWaitList(preemptor), 2);
    EXPECT_EQ(coll->buildPreemptWaitList(indirect), 0);
    ZV_LOCK_RELEASE(coll->lock, COLLECTION);
    ASSERT_EQ(preemptor->waitingOnSteps().size(), 2);
    EXPECT_EQ(std::string(preemptor->waitingOnSteps()[1].c_str()), "v.vac");
    EXPECT_TRUE(preemptor->waitingOnStepsUpToDate());
}

// A victim already named directly by one starting step is only counted on
// by a later one: its container has one direct preemptor, the first.
TEST_F(HandOverTest, ASecondStarterOfOneVictimLinksItIndirectly) {
    cmStep *victim = step("v.start", "low", STATE_STARTING, 2000, false);
    cmStep *second = step("p.2.0", "high", STATE_IDLE, 0, false);
    JobStartPreemptCollection *coll = collection();
    LogCapture log(DBG_SCHEDULE | DBG_ALWAYS | DBG_DETAIL);
    add(preemptor, {victim}, {});
    add(second, {victim}, {});
    PreemptPendingCMStepContainer *pending = coll->findPreemptPendingStep(victim);
    ASSERT_NE(pending, nullptr);
    ASSERT_TRUE(pending->directPreemptorStep.has_value());
    EXPECT_EQ((**pending->directPreemptorStep)->cm_step, preemptor);
    EXPECT_EQ(preemptorsOf(pending), (std::vector<cmStep *>{second}));
    StartingCMStepContainer *later = startingOf(second);
    ASSERT_NE(later, nullptr);
    EXPECT_TRUE(later->directPreemptDependenceStepList.empty());
    EXPECT_EQ(stepsOf(later->indirectPreemptDependenceStepList), (std::vector<cmStep *>{victim}));
    // On the to-be-preempted list once.
    EXPECT_EQ(coll->toBePreempted.size(), 1u);
    EXPECT_FALSE(log->contains("duplicate")) << log->text();

    // The first starter goes: the victim stays, without a direct preemptor,
    // still counted on by the second.
    ZV_LOCK_WRITE(coll->lock, COLLECTION);
    coll->preemptStartingCMStep(startingOf(preemptor));
    ZV_LOCK_RELEASE(coll->lock, COLLECTION);
    EXPECT_EQ(startingOf(preemptor), nullptr);
    ASSERT_EQ(coll->findPreemptPendingStep(victim), pending);
    EXPECT_FALSE(pending->directPreemptorStep.has_value());
    EXPECT_EQ(preemptorsOf(pending), (std::vector<cmStep *>{second}));
}

TEST_F(HandOverTest, AStartingStepGivesWayWhateverItsState) {
    const struct {
        StepState state;
        const char *line;
    } cases[] = {
        {STATE_IDLE, nullptr},
        {STATE_PREEMPTED, nullptr},
        {STATE_COMPLETED,
         "BF PR: Cannot preempt starting step s.x (s) in COMPLETED != R/P/ST/I/E\n"},
        // Never booked in the space: the removal says so.
        {STATE_REMOVE_PENDING, "ERROR: removeStartingCMStep() did not find s.x in CAS\n"},
    };
    JobStartPreemptCollection *coll = collection();
    for (const auto &c : cases) {
        SCOPED_TRACE(step_state_name(c.state));
        cmStep *s = step("s.x", "low", c.state, 2000, false);
        const int refs = s->display_ref();
        LogCapture log(DBG_SCHEDULE | DBG_ALWAYS);
        ZV_LOCK_WRITE(coll->lock, COLLECTION);
        coll->insertStartingCMStepContainer(new StartingCMStepContainer(s, TERMINATE, 900));
        coll->preemptStartingCMStep(coll->startingCMStepContainerList.back());
        ZV_LOCK_RELEASE(coll->lock, COLLECTION);
        EXPECT_TRUE(coll->startingCMStepContainerList.empty());
        EXPECT_TRUE(coll->preemptPendingCMStepContainerSet.empty());
        EXPECT_EQ(cas->getTotalResourceContainers(), 0);
        EXPECT_EQ(s->display_ref(), refs);
        EXPECT_TRUE(log->contains("BF PR: PREEMPT_STARTING_CMSTEP(s.x)\n"));
        if (c.line != nullptr) {
            EXPECT_TRUE(log->contains(c.line)) << log->text();
        } else {
            EXPECT_FALSE(log->contains("Cannot") || log->contains("ERROR")) << log->text();
        }
    }
}

// A starting step that itself holds machines must be preempted; one that
// uses windows freed by preempted steps cannot keep them by a suspend.
TEST_F(HandOverTest, AStartingStepOnPreemptedWindowsIsVacatedNotSuspended) {
    cmStep *s = step("s.x", "low", STATE_STARTING, 2000, false);
    s->turnOnUsingPreemptedWindowResources();
    JobStartPreemptCollection *coll = collection();
    ZV_LOCK_WRITE(coll->lock, COLLECTION);
    coll->insertStartingCMStepContainer(new StartingCMStepContainer(s, TERMINATE, 900));
    coll->preemptStartingCMStep(coll->startingCMStepContainerList.back());
    ZV_LOCK_RELEASE(coll->lock, COLLECTION);
    PreemptPendingCMStepContainer *pending = coll->findPreemptPendingStep(s);
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->preempt_method, ZV_PREEMPT_VACATE);
    EXPECT_EQ(coll->findToBePreemptedStep(s), pending);
    // No preemptor: the preempting step is named as none.
    EXPECT_EQ(std::string(s->preemptingStepId().c_str()), "");
}

// A victim preempted while it still starts waits on the list once; a second
// preemption changes only the preempting step it names. Its reported start
// takes it off and preempts it.
TEST_F(HandOverTest, AStartingVictimIsListedOnceAndPreemptedWhenItsStartIsReported) {
    cmStep *victim = step("v.start", "other", STATE_STARTING, 2000, false);
    JobStartPreemptCollection *coll = collection();
    LogCapture log(DBG_SCHEDULE | DBG_ALWAYS | DBG_DETAIL);
    ZV_LOCK_WRITE(coll->lock, COLLECTION);
    PreemptPendingCMStepContainer *pending = coll->getPreemptPendingCMStepContainer(victim);
    EXPECT_EQ(coll->getPreemptPendingCMStepContainer(victim), pending);
    // Outside the methods: once running, the preemption orders nothing.
    pending->preempt_method = 9;
    pending->preempt("first");
    pending->preempt("second");
    EXPECT_EQ(coll->toBePreempted.size(), 1u);
    EXPECT_EQ(std::string(victim->preemptingStepId().c_str()), "second");

    coll->startSuccessEventHandler(preemptor);  // not listed: nothing
    EXPECT_EQ(coll->toBePreempted.size(), 1u);
    victim->state(STATE_RUNNING);
    coll->startSuccessEventHandler(victim);
    EXPECT_TRUE(coll->toBePreempted.empty());
    // Never listed again.
    victim->state(STATE_STARTING);
    pending->preempt(nullptr);
    EXPECT_TRUE(coll->toBePreempted.empty());
    ZV_LOCK_RELEASE(coll->lock, COLLECTION);
    EXPECT_TRUE(
        log->contains("BF PR: startSuccessEventHandler(v.start) # of to-be-preempted steps=1\n"));
    EXPECT_TRUE(log->contains("BF PR: startSuccessEventHandler() will preempt v.start\n"));
    EXPECT_TRUE(log->contains("BF PR: step preempted v.start with state = RUNNING\n"))
        << log->text();
}

// A step that may be preempted itself waits even without victims; under
// the queue pass's read hold the collection is taken for write first. A
// preempted step resumed so is recorded to be suspended again, a fresh one
// to be terminated.
TEST_F(HandOverTest, AStepThatMayBePreemptedWaitsAndTakesTheCollectionForWrite) {
    const struct {
        StepState state;
        _backfill_preempt_method method;
    } cases[] = {{STATE_IDLE, TERMINATE}, {STATE_PREEMPTED, SUSPEND}};
    JobStartPreemptCollection *coll = collection();
    int number = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(step_state_name(c.state));
        cmStep *s = step("w." + std::to_string(number++) + ".0", "high", c.state, 0, false);
        s->might_be_preempted = true;
        ZV_LOCK_READ(coll->lock, COLLECTION);
        ZV_STEP_LOCK_READ_PROMOTABLE(s->stepLock(), s->id());
        coll->addStartingCMStep(s);
        EXPECT_EQ(coll->lock.getWriteLockHolder(), Thread::getThread());
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        ZV_LOCK_RELEASE(coll->lock, COLLECTION);
        StartingCMStepContainer *rec = startingOf(s);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->preemptMethod, c.method);
        EXPECT_TRUE(rec->directPreemptDependenceStepList.empty());
        EXPECT_TRUE(rec->isIndependent());
    }
}

}  // namespace

// The preemption search's hand-over as the collection records it, and a
// starting step that gives way.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/backfill/ClusterAvailabilitySpace.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "lib/job/Preemption.h"
#include "lib/thread/Clock.h"
#include "tests/cm/backfill/PreemptSpaceFixture.h"
#include "tests/support/LogCapture.h"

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
    void add(cmStep *s, const std::vector<cmStep *> &direct, const std::vector<cmStep *> &indirect,
             const std::vector<cmStep *> &resumed) NO_THREAD_SAFETY_ANALYSIS {
        collection()->addStartingCMStep(s, direct, indirect, resumed);
    }
    void preempt(StartingCMStepContainer *s) NO_THREAD_SAFETY_ANALYSIS {
        collection()->preemptStartingCMStep(s);
    }
    bool pending(cmStep *s) NO_THREAD_SAFETY_ANALYSIS {
        return collection()->findPreemptPendingStep(s);
    }
    bool toBePreempted(cmStep *s) NO_THREAD_SAFETY_ANALYSIS {
        return collection()->findToBePreemptedStep(s);
    }
    std::vector<cmStep *> stepsOf(const std::list<PreemptPendingCMStepContainer *> &list) {
        std::vector<cmStep *> out;
        for (PreemptPendingCMStepContainer *p : list) out.push_back(p->cm_step);
        return out;
    }

    std::unique_ptr<FakeClock> clock;
    ClusterAvailabilityVSpace *cas = nullptr;
};

TEST_F(HandOverTest, TheStepIsRecordedWithItsVictimsAndNothingIsSent) {
    cmStep *run = step("v.run", "low", STATE_RUNNING, 2000, false);
    cmStep *starting = step("v.start", "mid", STATE_STARTING, 2000, false);
    cmStep *indirect = step("v.ind", "low", STATE_RUNNING, 2000, false);
    cmStep *resumed = step("v.res", "low", STATE_PREEMPTED, 2000, false);
    // Another step object under a victim's id is not that victim.
    cmStep *twin = step("v.run", "low", STATE_RUNNING, 2000, false);
    std::vector<cmStep *> all = {preemptor, run, starting, indirect, resumed};
    std::vector<int> refs;
    for (cmStep *s : all) refs.push_back(s->display_ref());

    JobStartPreemptCollection *coll = collection();
    LogCapture log(DBG_SCHEDULE | DBG_ALWAYS);
    ZV_LOCK_WRITE(coll->lock, COLLECTION);
    add(preemptor, {run, starting}, {indirect}, {resumed});
    ASSERT_EQ(coll->startingCMStepContainerList.size(), 1u);
    StartingCMStepContainer *rec = coll->startingCMStepContainerList.front();
    EXPECT_EQ(rec->cm_step, preemptor);
    EXPECT_EQ(rec->preemptMethod, TERMINATE);
    EXPECT_EQ(rec->creationTime, 5000);
    EXPECT_EQ(stepsOf(rec->directPreemptDependenceStepList),
              (std::vector<cmStep *>{run, starting}));
    EXPECT_EQ(stepsOf(rec->indirectPreemptDependenceStepList), (std::vector<cmStep *>{indirect}));
    EXPECT_EQ(rec->preemptedResumeStepList, (std::vector<cmStep *>{resumed}));
    // Each victim's method is the preempting step's rule for it.
    EXPECT_EQ(rec->directPreemptDependenceStepList.front()->preempt_method, ZV_PREEMPT_SUSPEND);
    EXPECT_EQ(rec->directPreemptDependenceStepList.back()->preempt_method, ZV_PREEMPT_VACATE);
    EXPECT_EQ(rec->directPreemptDependenceStepList.back()->getPreemptMethod(), TERMINATE);
    for (cmStep *s : {run, starting, indirect}) EXPECT_TRUE(pending(s)) << s->id();
    for (cmStep *s : {resumed, preemptor, twin}) EXPECT_FALSE(pending(s)) << s->id();
    // The starting victim waits to be preempted until its start is reported.
    EXPECT_TRUE(toBePreempted(starting));
    EXPECT_FALSE(toBePreempted(run));
    EXPECT_EQ(cas->findStartingCMStepContainer(preemptor), 0);
    for (size_t i = 0; i < all.size(); i++)
        EXPECT_EQ(all[i]->display_ref(), refs[i] + 1) << all[i]->id();
    EXPECT_TRUE(log->contains("BF PR: addStartingCMStep(p.1.0)\n"));
    EXPECT_TRUE(log->contains("no transaction is sent")) << log->text();

    // A second hand-over replaces the first; a victim keeps one container.
    add(preemptor, {run}, {}, {});
    ASSERT_EQ(coll->startingCMStepContainerList.size(), 1u);
    rec = coll->startingCMStepContainerList.front();
    EXPECT_EQ(stepsOf(rec->directPreemptDependenceStepList), (std::vector<cmStep *>{run}));
    EXPECT_EQ(coll->preemptPendingCMStepContainerSet.size(), 3u);
    EXPECT_EQ(coll->toBePreempted.size(), 1u);
    EXPECT_EQ(cas->getTotalResourceContainers(), 1);
    EXPECT_EQ(resumed->display_ref(), refs[4]);

    log->clear();
    preempt(rec);
    EXPECT_TRUE(coll->startingCMStepContainerList.empty());
    EXPECT_EQ(cas->getTotalResourceContainers(), 0);
    EXPECT_EQ(preemptor->display_ref(), refs[0]);
    EXPECT_TRUE(log->contains("BF PR: PREEMPT_STARTING_CMSTEP(p.1.0)\n"));
    EXPECT_FALSE(log->contains("ERROR")) << log->text();
    ZV_LOCK_RELEASE(coll->lock, COLLECTION);
}

TEST_F(HandOverTest, AStartingStepGivesWayWhateverItsState) {
    const char *const NOT_BUILT = "is not built yet; only its starting record is dropped.\n";
    const struct {
        StepState state;
        const char *line;
    } cases[] = {
        {STATE_RUNNING, NOT_BUILT},
        {STATE_STARTING, NOT_BUILT},
        {STATE_RESUME_PENDING, NOT_BUILT},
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
        preempt(coll->startingCMStepContainerList.back());
        EXPECT_TRUE(coll->startingCMStepContainerList.empty());
        ZV_LOCK_RELEASE(coll->lock, COLLECTION);
        EXPECT_EQ(cas->getTotalResourceContainers(), 0);
        EXPECT_EQ(s->display_ref(), refs);
        EXPECT_TRUE(log->contains("BF PR: PREEMPT_STARTING_CMSTEP(s.x)\n"));
        if (c.line != nullptr) {
            EXPECT_TRUE(log->contains(c.line)) << log->text();
        } else {
            EXPECT_FALSE(log->contains(NOT_BUILT) || log->contains("Cannot") ||
                         log->contains("ERROR"))
                << log->text();
        }
    }
}

}  // namespace

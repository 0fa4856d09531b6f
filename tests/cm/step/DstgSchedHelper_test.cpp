// The data-staging windows' list, the staging steps of a job, and the
// dependencies that keep staging-related steps from being queued until the
// steps they name have ended.
#include "cm/step/DstgSchedHelper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/queue/AuxClassRec.h"
#include "cm/sched/SchedWindow.h"
#include "lib/fwork/Debug.h"
#include "tests/cm/step/DstgFixture.h"
#include "tests/support/LogCapture.h"

namespace {

class DstgHelperTest : public DstgFixture {
protected:
    static bool queuedNow(cmStep *s) {
        return (s->cmStepFlags() & cmStep::QUEUED_STEP) != 0 && s->uclass_rec->find_step(s);
    }
    static bool waitingNotQueued(cmStep *s) {
        return (s->cmStepFlags() & cmStep::QUEUED_STEP) == 0 &&
               s->uclass_rec->find_notqueued_step(s) != nullptr;
    }
    // The windows put on the timeline as the top-dog search of the step
    // asks it.
    void putOnTimeline(cmStep *searching, time_t from, time_t to) {
        space();
        JobStartPreemptCollection *c = JobStartPreemptCollection::theInstance();
        ZV_LOCK_READ(process->serverpath.lock, "serverpath");
        cm::thecm->lockQueues("test");
        ZV_LOCK_WRITE(c->lock, "JobStartPreemptCollection");
        ZV_STEP_LOCK_READ_PROMOTABLE(searching->stepLock(), searching->id());
        DstgSchedHelper::theInstance()->insertSchedWindowVirtualSpaces(searching, from, to);
        ZV_STEP_LOCK_RELEASE(searching->stepLock(), searching->id());
        ZV_LOCK_RELEASE(c->lock, "JobStartPreemptCollection");
        cm::thecm->unlockQueues("test");
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
    }
    int windowAllocations() {
        int n = 0;
        SimpleVector<ResourceAllocation *> &list = process->resource_allocation_list;
        for (int i = 0; i < list.size(); i++)
            n += dynamic_cast<SchedWindowAllocation *>(list[i]) != nullptr;
        return n;
    }
};

TEST_F(DstgHelperTest, TheListKeepsOneWindowPerStepAndGivesEveryWindowBack) {
    DstgSchedHelper *helper = DstgSchedHelper::theInstance();
    std::vector<cmStep *> steps;
    std::vector<SchedWindow *> windows;
    for (int i = 0; i < 4; i++) {
        steps.push_back(idle(i + 1, 1));
        ASSERT_NE(steps.back(), nullptr);
        windows.push_back(new SchedWindow(steps.back(), now + 100 * (i + 1)));
        windows.back()->get_ref("test");
        EXPECT_TRUE(helper->insertSchedWindowInList(windows.back(), steps.back()));
    }
    auto spare = new SchedWindow(steps[0], now);
    EXPECT_FALSE(helper->insertSchedWindowInList(spare, steps[0]));
    EXPECT_EQ(helper->countOfSchedWindows(), 4);
    delete spare;

    // From the middle: the last takes its slot.
    EXPECT_TRUE(helper->removeSchedWindowInList(steps[1]));
    EXPECT_FALSE(helper->removeSchedWindowInList(steps[1]));
    EXPECT_EQ(helper->findSchedWindowInList(steps[3]), 1);
    EXPECT_EQ(helper->findSchedWindowInList(steps[1]), -1);
    EXPECT_EQ(windows[1]->rel_ref("test"), 0);

    // A window whose step has gone is given back too.
    windows[2]->unassignStep();
    LogCapture log(DBG_DETAIL);
    EXPECT_EQ(helper->removeAllSchedWindows(), 0);
    EXPECT_EQ(helper->countOfSchedWindows(), 0);
    EXPECT_TRUE(log->contains("DSTG: Removing SW[")) << log->text();
    for (int i : {0, 2, 3}) EXPECT_EQ(windows[i]->rel_ref("test"), 0) << i;
}

TEST_F(DstgHelperTest, AJobsStagingStepsAreFoundByPositionFlagAndNumber) {
    const int IN = STEPVARS_FLAG_STAGE_IN_STEP, OUT = STEPVARS_FLAG_STAGE_OUT_STEP,
              DEP = STEPVARS_FLAG_DSTG_DEPENDENT;
    struct Case {
        const char *what;
        std::vector<StagedStep> steps;
        int in, app, out;  // step numbers, -1 none
    } cases[] = {
        {"in, application, out", {{IN, ""}, {DEP, "0"}, {OUT, "1"}}, 0, 1, 2},
        {"first step not stage-in", {{0, ""}, {IN, ""}, {DEP, "1"}}, -1, -1, -1},
        {"dependent step number 2", {{IN, ""}, {0, ""}, {DEP, "0"}}, 0, -1, -1},
        {"dependent without text", {{IN, ""}, {DEP, ""}, {OUT, ""}}, 0, -1, 2},
    };
    int number = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<cmStep *> job = stagedJob(number++, c.steps);
        ASSERT_EQ(job.size(), c.steps.size());
        auto at = [&job](int n) { return n < 0 ? nullptr : job[n]; };
        for (cmStep *s : job) {
            EXPECT_EQ(DstgSchedHelper::getDstgInStep(s), at(c.in));
            EXPECT_EQ(DstgSchedHelper::getDstgAppStep(s), at(c.app));
            EXPECT_EQ(DstgSchedHelper::getDstgOutStep(s), at(c.out));
        }
    }
}

// A dependent step numbered 2 waits not queued for the inbound step it
// names, and the outbound step for the application; a completed inbound
// step releases only the steps that named it.
TEST_F(DstgHelperTest, ACompletedInboundStepReleasesTheStepsNamingIt) {
    std::vector<cmStep *> job = stagedJob(1, {{STEPVARS_FLAG_STAGE_IN_STEP, ""},
                                              {STEPVARS_FLAG_DSTG_DEPENDENT, "0"},
                                              {STEPVARS_FLAG_DSTG_DEPENDENT, "0"},
                                              {STEPVARS_FLAG_STAGE_OUT_STEP, "1"}});
    ASSERT_EQ(job.size(), 4u);
    EXPECT_TRUE(queuedNow(job[1]));
    EXPECT_TRUE(waitingNotQueued(job[2]));
    EXPECT_TRUE(waitingNotQueued(job[3]));

    refile(job[0], STATE_COMPLETED);
    EXPECT_TRUE(queuedNow(job[2]));
    EXPECT_TRUE(job[2]->stepVars().dstgDependency().empty());
    EXPECT_TRUE(job[1]->stepVars().dstgDependency().empty());
    EXPECT_TRUE(waitingNotQueued(job[3]));
    EXPECT_STREQ(job[3]->stepVars().dstgDependency().c_str(), job[1]->id());

    // The application's end releases the outbound step.
    refile(job[1], STATE_COMPLETED);
    EXPECT_TRUE(queuedNow(job[3]));
    EXPECT_TRUE(job[3]->stepVars().dstgDependency().empty());
}

TEST_F(DstgHelperTest, AStepNamingARemovedInboundStepIsRemoved) {
    std::vector<cmStep *> job = stagedJob(1, {{STEPVARS_FLAG_STAGE_IN_STEP, ""},
                                              {STEPVARS_FLAG_DSTG_DEPENDENT, "0"},
                                              {STEPVARS_FLAG_STAGE_OUT_STEP, "1"}});
    ASSERT_EQ(job.size(), 3u);
    const Step::state_code waiting = job[2]->state();
    refile(job[0], STATE_REMOVED);
    EXPECT_EQ(job[1]->state(), STATE_REMOVE_PENDING);
    // The outbound step names the application, not the inbound step.
    EXPECT_EQ(job[2]->state(), waiting);
}

// A window kept from an earlier cycle is charged again only when it starts
// strictly inside the search's interval, and once.
TEST_F(DstgHelperTest, OnlyAWindowStartingStrictlyInsideTheSearchIsPutOnTheTimeline) {
    std::vector<cmStep *> job = inAppOut(1);
    ASSERT_EQ(job.size(), 3u);
    cmStep *app = job[1];
    cmStep *searching = idle(2, 1);
    ASSERT_NE(searching, nullptr);
    ASSERT_NE(plan(app), nullptr);
    const time_t start = windowStart(app);
    // The cycle's end drops the allocation and keeps the window.
    delete DstgSchedHelper::findSchedWindowAllocationInResourceList(app);
    ASSERT_EQ(windowAllocations(), 0);
    struct Case {
        time_t from, to;
        bool placed;
    } cases[] = {
        {start - 1, start + 1, true},
        {start, start + 600, false},
        {start - 600, start, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.from - start << ".." << c.to - start);
        LogCapture log(DBG_SCHEDULE | DBG_DETAIL);
        putOnTimeline(searching, c.from, c.to);
        SchedWindowAllocation *a = DstgSchedHelper::findSchedWindowAllocationInResourceList(app);
        ASSERT_EQ(a != nullptr, c.placed) << log->text();
        if (a == nullptr) continue;
        EXPECT_EQ(virtual_spaces().getTimeAtVirtualSpace(a->virtual_space), start);
        EXPECT_TRUE(log->contains("(" + std::string(app->id()) + " by TERMINATE)")) << log->text();
        putOnTimeline(searching, c.from, c.to);
        EXPECT_EQ(windowAllocations(), 1);
        delete a;
    }
    EXPECT_TRUE(listed(app));
}

}  // namespace

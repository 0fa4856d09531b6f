// The backfill decision for the steps of a data-staging job: the inbound
// step plans its application's window and starts when it fits, the
// application waits until its inbound step has completed, the windows
// keep the minimum interval apart, and staging at submission takes none of
// it.
#include <gtest/gtest.h>

#include <string>

#include "lib/fwork/Debug.h"
#include "lib/job/Task.h"
#include "tests/cm/step/DstgFixture.h"
#include "tests/support/LogCapture.h"

namespace {

class DstgDecisionTest : public DstgFixture {
protected:
    void SetUp() override {
        cluster_extra = "DSTG_MIN_SCHEDULING_INTERVAL = 300\n";
        DstgFixture::SetUp();
    }
};

TEST_F(DstgDecisionTest, TheInboundStepStartsWithItsApplicationsWindowPlanned) {
    std::vector<cmStep *> job = inAppOut(1);
    ASSERT_EQ(job.size(), 3u);
    cmStep *in = job[0], *app = job[1];
    auto started = [](LogCapture &log, cmStep *s) {
        return log->contains("BF PR: addStartingCMStep(" + std::string(s->id()) + ")");
    };
    {
        LogCapture log(DBG_SCHEDULE | DBG_DETAIL | DBG_ALWAYS);
        decide(in);
        EXPECT_TRUE(started(log, in)) << log->text();
        EXPECT_TRUE(log->contains("DSTG: Attempting to start " + std::string(in->id()) + "\n"));
        EXPECT_FALSE(listed(in));
        ASSERT_TRUE(listed(app)) << log->text();
    }
    EXPECT_EQ(windowStart(app), in->expectedEndTime(now));
    EXPECT_NE(app->getSchedWindow()->_accumulator, nullptr);
    const std::string wait = message(app);
    EXPECT_NE(wait.find("This application step is dependent on completion of the inbound data "
                        "staging step " +
                        std::string(in->id()) + ".\n"),
              std::string::npos)
        << wait;
    // The ctime_r text ends in a line break, before the closing period.
    EXPECT_NE(wait.find("This step has been scheduled to start at "), std::string::npos) << wait;
    EXPECT_NE(wait.find("\n.\n"), std::string::npos) << wait;

    // While the inbound step runs the application waits for its window.
    enter(in, STATE_RUNNING);
    {
        LogCapture log(DBG_SCHEDULE | DBG_DETAIL);
        decide(app);
        EXPECT_FALSE(started(log, app)) << log->text();
        EXPECT_TRUE(listed(app)) << log->text();
    }

    // Once it has completed the application is placed the ordinary way.
    enter(in, STATE_IDLE);
    refile(in, STATE_COMPLETED);
    LogCapture log(DBG_SCHEDULE);
    decide(app);
    EXPECT_TRUE(started(log, app)) << log->text();
    EXPECT_FALSE(listed(app));
    EXPECT_EQ(app->getSchedWindow(), nullptr);
    EXPECT_EQ(DstgSchedHelper::theInstance()->countOfSchedWindows(), 0);
}

TEST_F(DstgDecisionTest, AnInboundStepThatCannotStartNowWaitsWithBothWindowsKept) {
    // Running steps hold every machine for 600 s: the application's window
    // comes after them, the inbound step fits nowhere now.
    ASSERT_NE(running(1, 2, 600), nullptr);
    ASSERT_NE(running(2, 1, 600), nullptr);
    std::vector<cmStep *> job = inAppOut(3);
    ASSERT_EQ(job.size(), 3u);
    cmStep *in = job[0], *app = job[1];
    LogCapture log(DBG_SCHEDULE | DBG_DETAIL | DBG_ALWAYS);
    decide(in);
    EXPECT_FALSE(log->contains("BF PR: addStartingCMStep(" + std::string(in->id()) + ")"));
    EXPECT_TRUE(listed(app)) << log->text();
    EXPECT_TRUE(listed(in)) << log->text();
}

TEST_F(DstgDecisionTest, AWindowNearAnotherKeepsTheMinimumIntervalOrJoinsIt) {
    struct Case {
        const char *what;
        int later_by;  // the second request's earliest start after the first's
        int moved_by;  // its window's start after the first window's
        const char *line;
    } cases[] = {
        {"100 s after", 100, 300, "Modified by minInterval to"},
        {"100 s before", -100, 0, "Moved to existing window at"},
        {"at the same time", 0, 0, "Start time for new SchedWindowAllocation"},
    };
    int number = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<cmStep *> first = inAppOut(number++, 1000);
        std::vector<cmStep *> second = inAppOut(number++, 1000 + c.later_by);
        ASSERT_EQ(second.size(), 3u);
        ASSERT_NE(plan(first[1]), nullptr);
        const time_t at = windowStart(first[1]);
        ASSERT_EQ(at, first[0]->expectedEndTime(now));
        ASSERT_EQ(second[0]->expectedEndTime(now) - at, c.later_by);
        LogCapture log(DBG_SCHEDULE);
        ASSERT_NE(plan(second[1]), nullptr) << log->text();
        EXPECT_EQ(windowStart(second[1]) - at, c.moved_by);
        EXPECT_TRUE(log->contains(c.line)) << log->text();
        for (cmStep *s : {first[1], second[1]})
            DstgSchedHelper::theInstance()->removeSchedWindowForStep(s);
    }
}

// Staging steps whose master task stages on every machine of their
// application get its window's machines as host lists; an application
// placed by its node count names none, and then none is set.
TEST_F(DstgDecisionTest, StagingStepsOnEveryMachineTakeTheApplicationsMachines) {
    struct Case {
        const char *what;
        bool by_node_count;
    } cases[] = {
        {"by total tasks", false},
        {"by node count", true},
    };
    int number = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<cmStep *> job = inAppOut(number++);
        ASSERT_EQ(job.size(), 3u);
        cmStep *in = job[0], *app = job[1], *out = job[2];
        for (cmStep *s : {in, out}) {
            ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
            auto *master = new Task(Task::MASTER, 0);
            master->dstgNode(Task::DSTG_ALL);
            s->theNode(0)->addTask(master);
            ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        }
        if (!c.by_node_count)
            app->stepVars().insert(ZV_VarStepVarsTotalTasksRequested, Element::allocate_int(1));
        LogCapture log(DBG_SCHEDULE | DBG_DETAIL | DBG_ALWAYS);
        decide(in);
        ASSERT_TRUE(listed(app)) << log->text();
        EXPECT_EQ(log->contains("names no machines; no host list is set for its staging steps"),
                  c.by_node_count);
        const std::vector<std::string> hosts = hostsOf(app);
        EXPECT_EQ(hosts.size(), c.by_node_count ? 0u : 1u);
        EXPECT_EQ(hostsOf(in), hosts);
        EXPECT_EQ(hostsOf(out), hosts);
        EXPECT_EQ(in->theNode(0)->hostListIndex(), c.by_node_count ? -1 : 0);
    }
}

TEST_F(DstgDecisionTest, AnInboundStepWithoutApplicationWaitsAndSaysWhy) {
    std::vector<cmStep *> job = stagedJob(1, {{STEPVARS_FLAG_STAGE_IN_STEP, ""}, {0, ""}});
    ASSERT_EQ(job.size(), 2u);
    LogCapture log(DBG_SCHEDULE | DBG_ALWAYS);
    decide(job[0]);
    EXPECT_FALSE(log->contains("BF PR: addStartingCMStep(")) << log->text();
    EXPECT_EQ(message(job[0]),
              "No data-staging dependent application step was found in this job.\n"
              "This step cannot be scheduled. Cancel and check for error in job command file "
              "before re-submission.\n");
    EXPECT_EQ(DstgSchedHelper::theInstance()->countOfSchedWindows(), 0);
}

// Staging at submission: the steps are placed the ordinary way.
class DstgAtSubmitTest : public DstgFixture {
protected:
    void SetUp() override {
        cluster_extra = "DSTG_TIME = 1\n";
        DstgFixture::SetUp();
    }
};

TEST_F(DstgAtSubmitTest, TheInboundStepIsPlacedTheOrdinaryWay) {
    std::vector<cmStep *> job = inAppOut(1);
    ASSERT_EQ(job.size(), 3u);
    cmStep *in = job[0];
    LogCapture log(DBG_DETAIL | DBG_SCHEDULE);
    decide(in);
    EXPECT_TRUE(log->contains("BF PR: addStartingCMStep(" + std::string(in->id()) + ")"))
        << log->text();
    EXPECT_TRUE(log->contains("DSTG: (" + std::string(in->id()) + ") dstg_time is AT_SUBMIT\n"));
    EXPECT_EQ(DstgSchedHelper::theInstance()->countOfSchedWindows(), 0);
    // Its dependent steps wait not queued for it.
    for (cmStep *s : {job[1], job[2]}) EXPECT_EQ(s->state(), STATE_NOTQUEUED) << s->id();
}

}  // namespace

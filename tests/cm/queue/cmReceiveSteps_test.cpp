// Decoding a job-queue daemon's job list and merging it into the queues.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/ClusterInfo.h"
#include "lib/config/Machine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "tests/cm/IntakeFixture.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/peers/JobStreams.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

using ReceiveStepsTest = IntakeFixture;

TEST_F(ReceiveStepsTest, TheListIsReadUpToItsEndOrTheFirstJobThatCannotBeTaken) {
    struct Case {
        const char *what;
        std::vector<JobSpec> jobs;
        ListEnd end;
        int rc;
        std::vector<std::string> kept;
        const char *line;
    };
    const Case cases[] = {
        {"three jobs",
         {job("node1", 1), job("node1", 2), job("node1", 3)},
         ListEnd::INTEGER,
         1,
         {"node1.1", "node1.2", "node1.3"},
         nullptr},
        {"an unknown schedd host",
         {job("node1", 1), job("elsewhere", 2), job("node1", 3)},
         ListEnd::INTEGER,
         0,
         {"node1.1"},
         "Job elsewhere.2 discarded because get_machine returned NULL for the job's schedd "
         "host, elsewhere.\n"},
        {"a job in another daemon's name",
         {job("node1", 1), job("node2", 2)},
         ListEnd::INTEGER,
         0,
         {"node1.1"},
         "Job node2.2 discarded because its schedd host, node2, is not the machine the "
         "connection came from, node1.\n"},
        {"another element at the end",
         {job("node1", 1)},
         ListEnd::STRING,
         0,
         {"node1.1"},
         "Encountered unrecognized element type attempting to receive Job from schedd\n"},
        {"no end",
         {job("node1", 1)},
         ListEnd::NONE,
         0,
         {"node1.1"},
         "Cannot receive Job from schedd\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log(DBG_ALWAYS);
        EXPECT_EQ(receive(jobListBytes(c.jobs, c.end)), c.rc);
        std::vector<std::string> ids;
        for (int i = 0; i < received.size(); i++) ids.push_back(received[i]->id());
        EXPECT_EQ(ids, c.kept);
        if (c.line != nullptr) {
            EXPECT_TRUE(log->contains(c.line)) << log->text();
        }
        release(received);
    }
}

TEST_F(ReceiveStepsTest, ACutOrSpoiledJobIsRefusedWithoutHarm) {
    std::vector<char> whole = jobListBytes({job("node1", 1, {{0}, {1}})}, ListEnd::INTEGER);
    // Every cut short of the whole, and a byte spoiled at each place.
    for (size_t cut = 0; cut + 4 <= whole.size(); cut += 4) {
        LogCapture log(DBG_ALWAYS);
        std::vector<char> part(whole.begin(), whole.begin() + cut);
        // A job read whole before the cut stays for the caller to drop.
        EXPECT_EQ(receive(part), 0) << cut;
        EXPECT_LE(received.size(), 1) << cut;
        release(received);
        std::vector<char> spoiled = whole;
        spoiled[cut] = static_cast<char>(0x7f);
        receive(spoiled);
        release(received);
    }
    EXPECT_EQ(process->jobpath.count(), 0);
}

TEST_F(ReceiveStepsTest, ATakenIdentifierMarksADuplicateOrRemovesADifferentRemoteJob) {
    // The job held: merged from a first list.
    ASSERT_EQ(receive(jobListBytes({job("node1", 5)}, ListEnd::INTEGER)), 1);
    merge();
    ASSERT_TRUE(holdsJob("node1.5"));
    struct Case {
        const char *what;
        int code;
        const char *cluster;
        time_t queued;
        bool duplicate;
        size_t removals;
    };
    const Case cases[] = {
        {"new job again", JobNewCmd, "", 1700000000, true, 0},
        {"recurring occurrence", RecurringJobArrivedCmd, "", 1700000000, false, 0},
        {"remote, other queue time", JobNewCmd, "far", 1700000999, false, 1},
        {"remote, same queue time", JobNewCmd, "far", 1700000000, true, 0},
        {"send-all reply", SendAllJobsCmd, "", 1700000000, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OrderRecorder orders(schedd);
        LogCapture log(DBG_ALWAYS | DBG_MULTICLUSTER);
        JobSpec again = job("node1", 5);
        again.submitting_cluster = c.cluster;
        again.queued = c.queued;
        ASSERT_EQ(receive(jobListBytes({again}, ListEnd::INTEGER), c.code), 1);
        ASSERT_EQ(received.size(), 1);
        EXPECT_EQ(received[0]->isJobDuplicate() != 0, c.duplicate);
        std::vector<int> codes = orders.codes();
        EXPECT_EQ(std::count(codes.begin(), codes.end(), RemoveDuplicateRemoteJobCmd),
                  static_cast<long>(c.removals));
        if (c.removals > 0) {
            EXPECT_TRUE(
                log->contains("Sending RemoveDuplicateRemoteJobOutboundTransaction for "
                              "job node1.5 to schedd on machine node1\n"));
        }
        // A different job under a taken identifier is dropped by the merge.
        merge();
        EXPECT_EQ(process->jobpath.count(), 1);
    }
}

TEST_F(ReceiveStepsTest, ARemoteSendAllReplyReadsZeroMapsAndMarksTheJobDistributed) {
    LogCapture log(DBG_ALWAYS);
    ASSERT_EQ(receive(jobListBytes({job("node1", 7, {{0}, {1}})}, ListEnd::INTEGER, true),
                      RemoteSendAllJobsCmd),
              1);
    ASSERT_EQ(received.size(), 1);
    EXPECT_TRUE(received[0]->isDistribute());
    // Without the maps the list does not read as a 181 reply.
    release(received);
    EXPECT_EQ(receive(jobListBytes({job("node1", 7)}, ListEnd::INTEGER), RemoteSendAllJobsCmd), 0);
    EXPECT_TRUE(log->contains("Error encountered routing mapping buffer for job node1.7"));
}

TEST_F(ReceiveStepsTest, StepsEnterInIdentifierOrder) {
    LogCapture log(DBG_JOBQUEUE);
    ASSERT_EQ(receive(jobListBytes({job("node1", 1, {{1}, {0}})}, ListEnd::INTEGER)), 1);
    merge();
    std::string text = log->text();
    size_t job_line = text.find("Job node1.1 added to jobpath.\n");
    size_t first = text.find("Step node1.1.0 added to global_steppath.\n");
    size_t second = text.find("Step node1.1.1 added to global_steppath.\n");
    ASSERT_NE(job_line, std::string::npos) << text;
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(job_line, first);
    EXPECT_LT(first, second);
    ASSERT_NE(heldStep("node1.1.0"), nullptr);
    EXPECT_EQ(heldStep("node1.1.0")->state(), STATE_IDLE);
}

TEST_F(ReceiveStepsTest, AJobOfADownDaemonIsLeftOut) {
    LogCapture log(DBG_ALWAYS);
    ASSERT_EQ(receive(jobListBytes({job("node1", 2)}, ListEnd::INTEGER)), 1);
    schedd->machine_flags = 0;
    merge();
    EXPECT_TRUE(
        log->contains("Schedd on node1 has been marked down.  Job node1.2 will be deleted.\n"));
    EXPECT_FALSE(holdsJob("node1.2"));
}

TEST_F(ReceiveStepsTest, AJobThatCannotEnterWholeIsRefusedBeforeItEnters) {
    ASSERT_EQ(receive(jobListBytes({job("node1", 1)}, ListEnd::INTEGER)), 1);
    merge();
    struct Case {
        const char *what;
        std::vector<StepSpec> steps;
        const char *why;
    };
    const Case cases[] = {
        {"an identifier twice", {{0}, {0}}, "step node1.9.0 is in the job twice"},
        {"held", {{0}, {1, STATE_HOLD}}, "step node1.9.1 came in state"},
        {"not queued", {{0, STATE_NOTQUEUED}}, "step node1.9.0 came in state"},
        {"deferred", {{0, STATE_DEFERRED}}, "step node1.9.0 came in state"},
        {"no step", {}, "it has no step"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log(DBG_ALWAYS);
        ASSERT_EQ(receive(jobListBytes({job("node1", 9, c.steps)}, ListEnd::INTEGER)), 1);
        merge();
        EXPECT_TRUE(log->contains(std::string("Job node1.9 is refused: ") + c.why)) << log->text();
        EXPECT_FALSE(holdsJob("node1.9"));
        EXPECT_EQ(process->global_steppath.count(), 1);
    }
    // A step identifier held by another job: built by hand, as no daemon
    // sends one.
    LogCapture log(DBG_ALWAYS);
    cmJob *clash = buildJob(job("node1", 3));
    JobStep *js = nullptr;
    Job::step_cursor_t link = nullptr;
    js = clash->getFirstJobStep(link);
    dynamic_cast<Step *>(js)->id("node1.1.0");
    received.insert(clash);
    merge();
    EXPECT_TRUE(log->contains("Job node1.3 is refused: step node1.1.0 is already held"));
    EXPECT_FALSE(holdsJob("node1.3"));
}

TEST_F(ReceiveStepsTest, AReportedStateIsReportedOrIgnoredAsTheTableSays) {
    struct Case {
        int held;
        int reported;
        bool logged;
        int shown;  // the reported state as logged
    };
    const Case cases[] = {
        {STATE_RUNNING, STATE_PENDING, true, STATE_STARTING},
        {STATE_RUNNING, STATE_IDLE, true, STATE_IDLE},
        {STATE_IDLE, STATE_RUNNING, true, STATE_RUNNING},
        {STATE_COMPLETED, STATE_UNEXPANDED, true, STATE_IDLE},
        {STATE_PENDING, STATE_IDLE, false, 0},
        {STATE_HOLD, STATE_IDLE, false, 0},
        {STATE_NOTQUEUED, STATE_RUNNING, true, STATE_RUNNING},
        {STATE_PREEMPTED, STATE_RUNNING, false, 0},
        // A state no queue files a held step under is reported, not taken.
        {STATE_RUNNING, STATE_HOLD, true, STATE_HOLD},
        {STATE_RUNNING, STATE_DEFERRED, true, STATE_DEFERRED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.held) + " " + std::to_string(c.reported));
        LogCapture log(DBG_ALWAYS);
        cmStep q, r;
        q.id("node1.4.0");
        r.id("node1.4.0");
        q.insertState(static_cast<Step::state_code>(c.held));
        r.insertState(static_cast<Step::state_code>(c.reported));
        q.cmStepFlags(cmStep::VERIFY_STEP, true);
        cm::thecm->lockQueues("test");
        cm::update_step_queue(&q, &r);
        cm::thecm->unlockQueues("test");
        EXPECT_EQ(q.state(), c.held);
        EXPECT_EQ(q.cmStepFlags() & cmStep::VERIFY_STEP, 0u);
        std::string line = "Central Manager status (" + std::to_string(c.held) +
                           ") for step node1.4.0 differs from Schedd status (" +
                           std::to_string(c.shown) + ")\n";
        EXPECT_EQ(log->contains(c.logged ? line : "differs from Schedd status"), c.logged);
    }
}

}  // namespace

namespace {

TEST_F(ReceiveStepsTest, AStepHeldBackWhileItsDaemonWasDownIsAdmittedWhenItIsSentAgain) {
    cm::thecm->lockQueues("test");
    UserRec *ann = cm::do_get_user("ann");
    ann->max_steps_queued = 1;
    cm::thecm->unlockQueues("test");
    ASSERT_EQ(receive(jobListBytes({job("node1", 3, {{0}, {1}})}, ListEnd::INTEGER)), 1);
    merge();
    cmStep *held = heldStep("node1.3.1");
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(held->state(), STATE_NOTQUEUED);
    held->flags(held->flags() | Step::FLAG_SCHEDD_DOWN);
    ann->max_steps_queued = -1;

    LogCapture log(DBG_DETAIL);
    cmStep reported;
    reported.id("node1.3.1");
    reported.insertState(STATE_IDLE);
    cm::thecm->lockQueues("test");
    cm::update_step_queue(held, &reported);
    cm::thecm->unlockQueues("test");
    EXPECT_TRUE(log->contains("Moving step node1.3.1 to queued queue.\n"));
    EXPECT_EQ(held->state(), STATE_IDLE);
    EXPECT_EQ(held->flags() & Step::FLAG_SCHEDD_DOWN, 0);
    EXPECT_NE(held->cmStepFlags() & cmStep::QUEUED_STEP, 0u);
}

}  // namespace

namespace {

constexpr time_t T = 1800000000;

// The inactive queue on the fake clock; its thread ends with the process,
// before the clock does.
class JobEndTest : public IntakeFixture {
protected:
    void TearDown() override {
        IntakeFixture::TearDown();
        process.reset();
    }
    static std::string line(const char *format, const void *at, const char *id) {
        char text[256];
        std::snprintf(text, sizeof text, format, at, id);
        return text;
    }

    FakeClock clock{T};
};

TEST_F(JobEndTest, ARetiredJobAndItsStepsAreFreed) {
    LogCapture log(DBG_DETAIL | DBG_JOBQUEUE | DBG_REFCOUNT);
    process->inactivequeue.update_delay_time(60);
    ASSERT_EQ(receive(jobListBytes({job("node1", 5, {{0, STATE_COMPLETED}, {1, STATE_REMOVED}})},
                                   ListEnd::INTEGER)),
              1);
    merge();
    std::vector<std::string> freed;
    for (const char *id : {"node1.5.0", "node1.5.1"}) {
        cmStep *s = heldStep(id);
        ASSERT_NE(s, nullptr) << id;
        freed.push_back(line("Entering cmStep destructor for Step (%p)%s\n", s, id));
    }
    string key("node1.5");
    cmJob *j = process->jobpath.find_r(&key);
    ASSERT_NE(j, nullptr);
    j->rel_ref(nullptr);
    freed.push_back(line("-REF(JOB): node1.5(%p): count decremented to 0, label%s", j, ""));
    ASSERT_TRUE(log->contains("Job node1.5 enqueued inactive\n")) << log->text();

    ASSERT_TRUE(clock.waitForArmedTimers(1));
    clock.advance(60000);
    ASSERT_TRUE(clock.waitForTimerDueBy((T + 60 + 86400) * 1000LL));  // the pass has ended
    cm::thecm->lockQueues("test");
    cm::thecm->unlockQueues("test");
    EXPECT_TRUE(log->contains("Job node1.5 terminated\n"));
    EXPECT_FALSE(holdsJob("node1.5"));
    for (const std::string &l : freed) EXPECT_TRUE(log->contains(l)) << l;
}

}  // namespace

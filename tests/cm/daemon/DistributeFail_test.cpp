// A job-queue daemon's report that a distribution did not reach a cluster:
// answered 1 before anything is checked, then the cluster is offered the
// job again (reason 1) or given up, but only on a report from the step's
// own job-queue daemon.
#include "cm/daemon/DistributeFail.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/ScaleAcrossStepData.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMCluster.h"
#include "lib/fwork/ZvStream.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/peers/InboundPair.h"
#include "tests/support/LogCapture.h"

namespace {

// The own cluster is main and east is the remote one. A single step of job df_schedd.3 stands as
// sent to east, and each test checks whether a report moves it from that state.
class DistributeFailTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        ASSERT_EQ(cfg.read("machine df_schedd {\n  SCHEDD_RUNS_HERE = true\n}\n"
                           "machine df_other {\n  SCHEDD_RUNS_HERE = true\n}\n"
                           "machine df_plain {\n  SCHEDD_RUNS_HERE = false\n}\n"
                           "cluster main {\n  LOCAL = true\n  MAIN_SCALE_ACROSS_CLUSTER = true\n}\n"
                           "cluster east {\n  ALLOW_SCALE_ACROSS_JOBS = true\n}\n"),
                  0);
        ZvMCluster *own = ZvConfig::this_cluster->getMCluster();
        east = own->getRemoteCluster("east");
        // The own cluster was needed only to look up east, so its reference goes back at once; the
        // one on east is kept until TearDown.
        own->rel_ref("test");
        ASSERT_NE(east, nullptr);
        job = new cmJob;
        job->get_ref("test");
        // Host and number are set before createId() builds the job's id from them. The host also
        // settles whose step this is, so a report from df_other comes from the wrong daemon.
        job->scheddHost("df_schedd");
        job->number(3);
        job->createId();
        step = new cmStep;
        step->id("df_schedd.3.0");
        step->get_ref("test");
        // The step is flagged as scale-across before its data is set up; getScaleAcross() is used
        // without a null check from here on.
        step->stepVars().scaleAcross(1);
        step->initializeScaleAcrossStepData();
        job->addStep(step);
        string key(step->id());
        ASSERT_EQ(process->global_steppath.enqueue(step, &key), 1);
        // Neither outcome of a report, STATE_NOT_SENT or STATE_TIMEOUT, equals this starting
        // state, so a change can be told from no change.
        setState(ScaleAcross::STATE_SENT);
    }
    void TearDown() override {
        string key(step->id());
        // The path lets go of the step first, then the test drops its own reference.
        process->global_steppath.dequeue(&key);
        step->rel_ref("test");
        job->rel_ref("test");
        east->rel_ref("test");
        process.reset();
    }
    void setState(ScaleAcross::ArrivalState s) {
        // The per-cluster states are guarded by this lock: p() is taken to write them, pr() to
        // read them, and v() ends either.
        step->_scale_across_lock.p();
        step->getScaleAcross()->_distribute.state(east, s);
        step->_scale_across_lock.v();
    }
    ScaleAcross::ArrivalState state() {
        step->_scale_across_lock.pr();
        // Copied out while the lock is held, so the caller compares a value that can no longer
        // change.
        ScaleAcross::ArrivalState s = step->getScaleAcross()->_distribute.state(east);
        step->_scale_across_lock.v();
        return s;
    }
    // The report from the machine, and what it was answered.
    static PairReply report(const char *from, const char *id, int reason, const char *cluster) {
        // The transaction reads step id, reason and cluster name in this order. The sender is
        // whatever machine from names, which lets a test report in another daemon's name.
        string step_id(id), name(cluster);
        return serveOverPair<DistributeFailInboundTransaction>(
            Machine::find_machine(from, 0), ZV_XactSchedd, DistributeFailCmd, [&](ZvStream &d) {
                return d.route(step_id) > 0 && d.route(reason) > 0 && d.route(name) > 0;
            });
    }

    LogCapture log{DBG_ALWAYS | DBG_DETAIL};
    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    ZvMCluster *east = nullptr;
    cmJob *job = nullptr;
    cmStep *step = nullptr;
};

TEST_F(DistributeFailTest, TheReasonDecidesBetweenARetryAndGivingTheClusterUp) {
    // Reason 1 puts the cluster back to not sent, so it can be offered the job again. Reasons 0
    // and 2 both end in a timeout, which gives it up.
    struct Case {
        int reason;
        ScaleAcross::ArrivalState after;
    } cases[] = {
        {1, ScaleAcross::STATE_NOT_SENT},
        {0, ScaleAcross::STATE_TIMEOUT},
        {2, ScaleAcross::STATE_TIMEOUT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        // State and event still hold the last case's result. Without the reset, the third case
        // would pass on the timeout and the post left by the second.
        setState(ScaleAcross::STATE_SENT);
        step->getScaleAcross()->_event.reset();
        PairReply r = report("df_schedd", "df_schedd.3.0", c.reason, "east");
        EXPECT_TRUE(r.replied);
        EXPECT_EQ(r.ack, 1);
        EXPECT_EQ(state(), c.after);
        // The scheduler waiting on the distribution is woken.
        EXPECT_NE(step->getScaleAcross()->_event.isPosted(), 0);
    }
    EXPECT_TRUE(
        log->contains("SA: virtual void DistributeFailInboundTransaction::do_command():"
                      "receive step df_schedd.3.0 from cluster east"));
}

// Each is answered 1 first, then logged and dropped: the step is unchanged.
TEST_F(DistributeFailTest, ReportsThatCannotApplyAreAnsweredThenDropped) {
    // Each row spoils one thing: the cluster, the step or the sender. The name main fails as well
    // because the lookup covers remote clusters, and main is the local one.
    struct Case {
        const char *what, *from, *step, *cluster, *line;
    } cases[] = {
        {"unknown cluster", "df_schedd", "df_schedd.3.0", "west",
         "SA: DistributeFailInboundTransaction: ERROR - can not locate cluster with cluster "
         "name west"},
        {"the own cluster", "df_schedd", "df_schedd.3.0", "main",
         "can not locate cluster with cluster name main"},
        {"unknown step", "df_schedd", "df_schedd.9.0", "east",
         "SA: receive DistributeFailInboundTransaction for non-existing step df_schedd.9.0 from "
         "east"},
        {"another daemon's step", "df_other", "df_schedd.3.0", "east",
         "step df_schedd.3.0 was not distributed by the job-queue daemon on df_other. Report "
         "ignored."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Reason 2 would turn the state into a timeout if the report were applied, so a state
        // still at sent shows that it was dropped.
        PairReply r = report(c.from, c.step, 2, c.cluster);
        EXPECT_TRUE(r.replied);
        EXPECT_EQ(r.ack, 1);
        EXPECT_TRUE(log->contains(c.line)) << log->text();
        EXPECT_EQ(state(), ScaleAcross::STATE_SENT);
    }
}

TEST_F(DistributeFailTest, AMachineWithoutAJobQueueDaemonIsRefusedUnanswered) {
    // Step and cluster are both valid here; the sender alone is at fault, as its SCHEDD_RUNS_HERE
    // is false. Unlike the dropped reports above, this one gets no answer.
    PairReply r = report("df_plain", "df_schedd.3.0", 2, "east");
    EXPECT_FALSE(r.replied);
    EXPECT_TRUE(
        log->contains("DistributeFailCmd from df_plain refused: the sender runs no "
                      "job-queue daemon."));
    EXPECT_EQ(state(), ScaleAcross::STATE_SENT);
}

TEST_F(DistributeFailTest, WithoutAScaleAcrossEnvironmentTheReportIsOnlyAnswered) {
    // The new configuration has no cluster stanza at all. The step and east live on through the
    // references the fixture holds, so the state can still be read afterwards.
    ASSERT_EQ(cfg.read("machine df_schedd {\n  SCHEDD_RUNS_HERE = true\n}\n"), 0);
    // Reason 1 on a known step would normally set the state to not sent.
    PairReply r = report("df_schedd", "df_schedd.3.0", 1, "east");
    EXPECT_TRUE(r.replied);
    EXPECT_EQ(r.ack, 1);
    EXPECT_TRUE(
        log->contains("SA: DistributeFailInboundTransaction: ERROR - Non-scale-across "
                      "cluster does not accept DistributeFailInboundTransaction."));
    EXPECT_EQ(state(), ScaleAcross::STATE_SENT);
}

}  // namespace

// The move job request: a job whose steps can all be moved gets the
// move-job hold on each and one order to its job-queue daemon; one that
// cannot is refused before the reply, and nothing changes.
#include "cm/request/MoveJobCommand.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/config/ZvMoveJobParms.h"
#include "tests/cm/request/JobOrdersFixture.h"

namespace {

class MoveJobTest : public JobControlTest {
protected:
    PairReply move(cmJob *j) {
        ZvMoveJobParms p(CmdParms::CMD_FROM_USER);
        p.job_id = j != nullptr ? j->id() : "node1.99";
        p.cluster_name = "west";
        return serve<MoveJobInboundTransaction>(MoveJobCmd, p);
    }
};

TEST_F(MoveJobTest, AnIdleJobOfTwoStepsIsHeldAndOneOrderGoesOut) {
    cmJob *j = newJob();
    cmStep *a = idle(j);
    cmStep *b = idle(j);
    PairReply r = move(j);
    ASSERT_TRUE(r.replied);
    EXPECT_EQ(r.ack, 0);
    EXPECT_NE(a->moveJobHold(), 0);
    EXPECT_NE(b->moveJobHold(), 0);
    EXPECT_EQ(orders(), (std::vector<JobOrder>{{MoveJobCmd, j->id(), "", -1}}));
    EXPECT_TRUE((*log)->contains("User " + myName() + " requested to move job " + j->id() +
                                 " to cluster west\n"));

    // The second request finds the job being moved.
    EXPECT_EQ(move(j).ack, MoveJobInboundTransaction::MOVE_JOB_NOT_IDLE);
    EXPECT_EQ(orders().size(), 1u);
}

// A held idle job moves too; its hold stays beside the move-job hold.
TEST_F(MoveJobTest, AHeldJobKeepsItsHold) {
    cmJob *j = newJob();
    cmStep *s = idle(j);
    cm::thecm->lockQueues("test");
    s->stepLock().p();
    cm::thecm->dequeue_step(s);
    s->setUserHold(1);
    cm::thecm->enqueue_step(s);
    s->stepLock().v();
    cm::thecm->unlockQueues("test");
    EXPECT_EQ(move(j).ack, 0);
    EXPECT_NE(s->moveJobHold(), 0);
    EXPECT_NE(s->userHold(), 0);
    EXPECT_EQ(orders().size(), 1u);
}

// Every refusal is answered before anything changes, with its own code.
TEST_F(MoveJobTest, AJobThatCannotBeMovedIsRefusedAndLeftAlone) {
    cmJob *busy = newJob();
    cmStep *waiting = idle(busy);
    cmStep *started = running(busy);
    cmJob *shell = newJob(Job::INTERACTIVE);
    cmStep *prompt = idle(shell);
    cmJob *flexible = newJob();
    cmStep *box = idle(flexible);
    box->setContainerStep(true);
    struct {
        const char *name;
        cmJob *job;
        int ack;
    } cases[] = {
        {"a running step", busy, MoveJobInboundTransaction::MOVE_JOB_NOT_IDLE},
        {"an interactive job", shell, -1},
        {"a container step", flexible, -1},
        {"no such job", nullptr, MoveJobInboundTransaction::MOVE_JOB_NO_JOB},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        PairReply r = move(c.job);
        ASSERT_TRUE(r.replied);
        EXPECT_EQ(r.ack, c.ack);
    }
    EXPECT_TRUE((*log)->contains("Job node1.99 does not exist.\n"));
    for (cmStep *s : {waiting, started, prompt, box}) EXPECT_EQ(s->moveJobHold(), 0) << s->id();
    EXPECT_EQ(stateOf(started), STATE_RUNNING);
    EXPECT_TRUE(orders().empty());
}

class MoveJobByAUserTest : public MoveJobTest {
protected:
    std::string admins() override { return "boss"; }
};

TEST_F(MoveJobByAUserTest, ARequesterWhoIsNoAdministratorGetsMinusOne) {
    cmJob *j = newJob();
    cmStep *s = idle(j);
    EXPECT_EQ(move(j).ack, -1);
    EXPECT_TRUE((*log)->contains("Zorvane administrator must issue MoveJob command\n"));
    EXPECT_EQ(s->moveJobHold(), 0);
    EXPECT_TRUE(orders().empty());
}

}  // namespace

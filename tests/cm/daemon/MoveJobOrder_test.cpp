// The move-job order: delivered on the daemon's answer of 1; resent three
// times while the daemon is up, then given up; a refusal and a give-up
// release the steps from the move-job hold.
#include "cm/daemon/MoveJobOrder.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvMoveJobParms.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "tests/cm/StepRecords.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/peers/BodyPeer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

// Job jq1.7 of the daemon on jq1 with three idle steps: 0 held for the
// move only, 1 also held by its user, 2 released from the move already.
class MoveJobOrderTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        ASSERT_EQ(readTestConfiguration("SYSPRIO = 50\nuser default {\n}\ngroup default {\n}\n"
                                        "class default {\n  user default {\n  }\n}\n"
                                        "machine jq1 {\n}\n"),
                  0);
        // The lookup is paired with a rel_ref("test") on this machine at the end of TearDown, so a
        // test must not drop that reference itself.
        schedd = dynamic_cast<cmMachine *>(Machine::find_machine("jq1"));
        ASSERT_NE(schedd, nullptr);
        // This bit decides whether a failed send is tried again. With it set the order is resent,
        // and the test of a daemon marked down clears it after SetUp.
        schedd->machine_flags |= SCHEDD_UP;
        for (int k = 0; k < 3; k++) {
            auto *s = new cmStep;
            // The reference lets a test read the holds after the order has finished with the
            // steps. TearDown gives it back once the steps are out of the queues.
            s->get_ref("test");
            s->id(("jq1.7." + std::to_string(k)).c_str());
            s->insertState(STATE_IDLE);
            giveStepRecords(*process, s, "ann", "staff", "default");
            // Each step gets its own queue date, 1700000000, 1700000001 and 1700000002, so no two
            // of them tie on it.
            s->q_date = s->adj_q_date = 1700000000 + k;
            s->StepCnt = static_cast<unsigned>(k + 1);
            string id(s->id());
            process->global_steppath.enqueue(s, &id);
            enterStep(s);
            if (k < 2) s->setMoveJobHold();
            if (k == 1) s->setUserHold(1);
            steps.push_back(s);
        }
    }
    void TearDown() override {
        cm::thecm->lockQueues("test");
        for (cmStep *s : steps) {
            ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
            // The step is taken out of the queues before its state changes and filed again
            // afterwards, with the queue lock taken before the step lock. A state changed while
            // the step is filed would leave it under its old state.
            cm::thecm->dequeue_step(s);
            s->state(STATE_TERMINATED);
            cm::thecm->enqueue_step(s);
            ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        }
        cm::thecm->unlockQueues("test");
        for (cmStep *s : steps) s->rel_ref("test");
        schedd->rel_ref("test");
        // The records go only after the steps have been released, and the process object goes last
        // because the deletions above still reach into it.
        deleteAllRecords(cm::userpath);
        deleteAllRecords(cm::grouppath);
        deleteClassRecords(*process);
        delete process->globalCMFairShareHashtable;
        process.reset();
    }

    MoveJobOutboundTransaction *order(bool from_other_cluster = false) {
        auto *parms = new ZvMoveJobParms;
        parms->job_id = "jq1.7";
        parms->cluster_name = "west";
        // The nested parameters mark a request that came from another cluster. They decide whether
        // a failure is also answered through return data, which the give-up tests check both ways.
        if (from_other_cluster) parms->remote_cmd_parms = new ZvMoveJobParms(CmdParms::CMD_FROM_CM);
        SimpleVector<cmStep *> list(0, 5);
        // All three steps go into the order, including step 2, which has no move hold, so a
        // release also meets a step with nothing to release.
        for (cmStep *s : steps) list.insert(s);
        auto *tx = new MoveJobOutboundTransaction(parms, schedd, list);
        tx->origin(ZV_XactCM);
        tx->destination(ZV_XactSchedd);
        return tx;
    }

    // Sends tx to a daemon that answers answer; the attempts it served.
    int send(MoveJobOutboundTransaction *tx, int answer) {
        BodyPeer peer(answer, [this](ZvStream &s) {
            ZvMoveJobParms got;
            // Decoding is given an existing object to fill, which is why the job and cluster names
            // can be read from the local afterwards.
            Element *into = &got;
            if (Element::route_decode(s, into) <= 0) return false;
            std::lock_guard<std::mutex> hold(mtx);
            received.push_back(std::string(got.job_id.c_str()) + " to " + got.cluster_name.c_str());
            return true;
        });
        EXPECT_TRUE(peer.ok());
        MachineQueue queue(schedd, ZV_XactSchedd, "127.0.0.1", peer.port());
        // With no delay between attempts, the resends follow at once and waitIdle covers the whole
        // series.
        queue.setRetryDelay(0);
        // The test's reference spans only the enqueue. After the release below, tx may be gone and
        // must not be touched here.
        tx->get_ref("test");
        queue.enqueue(tx);
        tx->rel_ref("test");
        // The count is read only when the queue has nothing left to do. Read earlier, it could
        // miss resends still to come.
        queue.waitIdle();
        return peer.servedCount();
    }

    // Filed once: queued, or not queued.
    bool filedOnce(cmStep *s) {
        // The inequality of the two lookups works as an exclusive or: it fails for a step filed in
        // both places as well as for one filed in neither.
        return (s->uclass_rec->find_step(s) != nullptr) !=
               (s->uclass_rec->find_notqueued_step(s) != nullptr);
    }

    LogCapture log{DBG_ALWAYS | DBG_MULTICLUSTER};
    std::unique_ptr<cm> process;
    cmMachine *schedd = nullptr;
    std::vector<cmStep *> steps;
    std::mutex mtx;
    std::vector<std::string> received;
};

TEST_F(MoveJobOrderTest, AnAnswerOfOneKeepsTheStepsHeld) {
    EXPECT_EQ(send(order(), 1), 1);
    EXPECT_EQ(received, std::vector<std::string>{"jq1.7 to west"});
    EXPECT_TRUE(log->contains(": Sending MoveJob data to Schedd on jq1.\n")) << log->text();
    // Delivery alone does not lift the hold, so both steps that were held for the move must still
    // be held.
    EXPECT_NE(steps[0]->moveJobHold(), 0);
    EXPECT_NE(steps[1]->moveJobHold(), 0);
    EXPECT_FALSE(log->contains("cannot be moved"));
}

TEST_F(MoveJobOrderTest, ADaemonThatDropsEveryAttemptIsTriedFourTimes) {
    // Four attempts are the first send plus three resends.
    EXPECT_EQ(send(order(true), BodyPeer::REFUSE_CONNECTION), 4);
    for (int n = 1; n <= 3; n++)
        EXPECT_TRUE(
            log->contains("Failed to send MoveJobCmd to Schedd on jq1, will retry. Retry "
                          "count = " +
                          std::to_string(n) + ".\n"))
            << log->text();
    EXPECT_FALSE(log->contains("Retry count = 4"));
    EXPECT_TRUE(
        log->contains(": Job jq1.7 cannot be moved, cannot connect to the schedd on jq1.\n"))
        << log->text();
    // The requester in the other cluster is answered through its cluster,
    // which this configuration does not have.
    EXPECT_TRUE(log->contains("The return data of MoveJobCmd (rc -2) has no cluster in force"))
        << log->text();
    // Giving up lifts the move hold alone. Step 1 was also held by its user, and that hold has to
    // survive.
    EXPECT_EQ(steps[0]->moveJobHold(), 0);
    EXPECT_EQ(steps[1]->moveJobHold(), 0);
    EXPECT_NE(steps[1]->userHold(), 0);
    for (cmStep *s : steps) EXPECT_TRUE(filedOnce(s)) << s->id();
}

TEST_F(MoveJobOrderTest, ADaemonMarkedDownGivesUpAtTheFirstFailure) {
    schedd->machine_flags &= ~SCHEDD_UP;
    EXPECT_EQ(send(order(), BodyPeer::REFUSE_CONNECTION), 1);
    EXPECT_FALSE(log->contains("will retry"));
    EXPECT_TRUE(log->contains("cannot be moved, cannot connect to the schedd on jq1.\n"));
    // A local requester has nobody to be answered through the return data.
    EXPECT_FALSE(log->contains("The return data of"));
    EXPECT_EQ(steps[0]->moveJobHold(), 0);
}

TEST_F(MoveJobOrderTest, ARefusalIsFinalAndReleasesTheSteps) {
    for (int answer : {0, -1}) {
        SCOPED_TRACE(answer);
        // The round for answer 0 ends with the holds released, so they are set again before the
        // round for -1. Otherwise the second round would pass without any release.
        for (int k = 0; k < 2; k++) steps[k]->setMoveJobHold();
        log->clear();
        // A refusal is an answer from a daemon that was reached, so one attempt is served even
        // though the daemon is marked up.
        EXPECT_EQ(send(order(), answer), 1);
        EXPECT_TRUE(log->contains("The schedd on jq1 refused to move job jq1.7 (reply " +
                                  std::to_string(answer) + ").\n"))
            << log->text();
        EXPECT_EQ(steps[0]->moveJobHold(), 0);
        EXPECT_EQ(steps[1]->moveJobHold(), 0);
        EXPECT_NE(steps[1]->userHold(), 0);
        EXPECT_FALSE(log->contains("will retry"));
    }
}

}  // namespace

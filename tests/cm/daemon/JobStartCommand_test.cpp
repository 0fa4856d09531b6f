#include "cm/daemon/JobStartCommand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/Node.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"
#include "tests/cm/IntakeFixture.h"
#include "tests/peers/BodyPeer.h"
#include "tests/peers/HoldingSchedd.h"
#include "tests/support/LogCapture.h"

namespace {

// One idle step node1.1.0 of the daemon node1, made pending on node2 as
// the scheduler leaves it, and a queue to node1's daemon on loopback.
class JobStartCommandTest : public IntakeFixture {
protected:
    void SetUp() override {
        IntakeFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(receive(jobListBytes({job("node1", 1)}, ListEnd::INTEGER)), 1);
        merge();
        step = heldStep("node1.1.0");
        ASSERT_NE(step, nullptr);
        step->addNode(new Node);
        ASSERT_NE(step->class_rec, nullptr);
        ZV_MACHINE_LOCK_WRITE(other->machineLock(), other->name());
        other->get_runclass(step->class_rec);
        ZV_MACHINE_LOCK_RELEASE(other->machineLock(), other->name());
        makePending();
    }
    void TearDown() override {
        if (queue != nullptr) queue->stop();
        schedd->setScheddQueue(&parked);
        // Their machines are given back while the steps still have their class.
        for (cmStep *s : more) idle(s);
        idle(step);
        IntakeFixture::TearDown();
        deleteAllRecords(other->runclasspath);
    }

    void idle(cmStep *s) {
        if (s == nullptr || stateNow(s) == STATE_IDLE) return;
        cm::thecm->lockQueues("test");
        ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
        cm::thecm->dequeue_step(s);
        s->state(STATE_IDLE);
        cm::thecm->enqueue_step(s);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        cm::thecm->unlockQueues("test");
    }

    // As the scheduler leaves a started step: node2 assigned, pending.
    void makePending(cmStep *s = nullptr) {
        if (s == nullptr) s = step;
        cm::thecm->lockQueues("test");
        ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
        cm::thecm->dequeue_step(s);
        UiList<Node>::cursor_t c = nullptr;
        Node::machine_cursor_t link = nullptr;
        s->getFirstNode(c)->addMachine(other, link);
        s->run_mach[0] = other;
        s->first_run_mach = other;
        s->num_nodes = 1;
        s->state(STATE_PENDING);
        s->dispatched(1700000000);
        cm::thecm->enqueue_step(s);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        cm::thecm->unlockQueues("test");
    }

    // Step 0 of another job of node1, pending as makePending leaves it.
    cmStep *pendingStep(int job_number) {
        if (receive(jobListBytes({job("node1", job_number)}, ListEnd::INTEGER)) != 1)
            return nullptr;
        merge();
        cmStep *s = heldStep(("node1." + std::to_string(job_number) + ".0").c_str());
        if (s == nullptr) return nullptr;
        more.push_back(s);
        s->addNode(new Node);
        makePending(s);
        return s;
    }

    // A queue to the daemon node1 at port, as the machine's own keeps it.
    void openQueue(int port, int retry_delay_ms = 0, bool keep = false) {
        schedd->setScheddQueue(&parked);
        queue = std::make_unique<MachineQueue>(schedd, ZV_XactSchedd, "127.0.0.1", port);
        queue->setRetryDelay(retry_delay_ms);
        queue->keepConnection(keep);
        schedd->setScheddQueue(queue.get());
    }

    void queueOrder(int code, cmStep *s) {
        auto *tx = new JobStartCommand(code, s);
        tx->origin(ZV_XactCM);
        tx->destination(ZV_XactSchedd);
        tx->get_ref("test");
        ASSERT_EQ(schedd->queueSchedd(tx), 1);
        tx->rel_ref("test");
    }

    // Sends one order for the step through a queue to port.
    void send(int code, int port, int retry_delay_ms = 0) {
        openQueue(port, retry_delay_ms);
        queueOrder(code, step);
    }

    Step::state_code stateNow(cmStep *s = nullptr) {
        if (s == nullptr) s = step;
        ZV_STEP_LOCK_READ(s->stepLock(), s->id());
        Step::state_code state = s->state();
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        return state;
    }

    cmStep *step = nullptr;
    std::vector<cmStep *> more;  // steps of further jobs, held by the process
    std::unique_ptr<MachineQueue> queue;
};

// The daemon decodes the identifier and then the step object under the
// order's own route word; its acknowledgement of 1 makes the step starting.
TEST_F(JobStartCommandTest, AnAcknowledgedStartOrderCarriesTheStepAndMakesItStarting) {
    LogCapture log(DBG_DETAIL);
    std::mutex mtx;
    std::string id, object_id;
    BodyPeer peer(1, [&](ZvStream &s) {
        string text;
        if (!s.route(text)) return false;
        auto *decoded = new cmStep;
        decoded->get_ref("test");
        Element *e = decoded;
        bool ok = Element::route_decode(s, e) != 0;
        std::lock_guard<std::mutex> hold(mtx);
        id = text.c_str();
        object_id = decoded->id();
        decoded->rel_ref("test");
        return ok;
    });
    ASSERT_TRUE(peer.ok());
    int refs = step->display_ref();
    send(JobStartCmd, peer.port());
    ASSERT_TRUE(peer.waitFor(1));
    ASSERT_EQ(queue->waitIdle(10000), 0);

    EXPECT_EQ(peer.lastCode(), JobStartCmd);
    {
        std::lock_guard<std::mutex> hold(mtx);
        EXPECT_EQ(id, "node1.1.0");
        EXPECT_EQ(object_id, "node1.1.0");
        EXPECT_EQ(peer.lastWord(), 0x32000003);
    }
    EXPECT_EQ(stateNow(), STATE_STARTING);
    EXPECT_TRUE(
        log->contains("Sent JobStartCmd (3) to schedd on node1 for step node1.1.0, "
                      "dispatched at "));
    EXPECT_TRUE(log->contains("Received ack=1 from JobStartCmd for node1.1.0\n"));
    EXPECT_EQ(step->display_ref(), refs);
}

// A refusal is delivered but starts nothing: the step is not left pending.
TEST_F(JobStartCommandTest, ARefusedStartOrderGivesTheStepBackIdleWithoutADispatch) {
    LogCapture log(DBG_DETAIL);
    BodyPeer peer(0, [](ZvStream &s) {
        string text;
        return s.route(text) != 0;
    });
    ASSERT_TRUE(peer.ok());
    send(JobStartCmd, peer.port());
    ASSERT_TRUE(peer.waitFor(1));
    ASSERT_EQ(queue->waitIdle(10000), 0);
    EXPECT_EQ(stateNow(), STATE_IDLE);
    EXPECT_EQ(step->dispatched(), 0);
    EXPECT_EQ(step->num_nodes, 0);
    EXPECT_TRUE(log->contains("Received ack=0 from JobStartCmd for node1.1.0\n"));
    EXPECT_TRUE(log->contains("Schedd on node1 refused JobStartCmd for step node1.1.0 (ack=0)"));
}

// An order its step's end purged before it went out is dropped unsent and
// leaves the step to that end.
TEST_F(JobStartCommandTest, APurgedStartOrderIsDroppedUnsent) {
    LogCapture log(DBG_DETAIL);
    BodyPeer peer(1, [](ZvStream &s) {
        string text;
        return s.route(text) != 0;
    });
    ASSERT_TRUE(peer.ok());
    queue = std::make_unique<MachineQueue>(schedd, ZV_XactSchedd, "127.0.0.1", peer.port());
    schedd->setScheddQueue(queue.get());
    auto *tx = new JobStartCommand(JobStartCmd, step);
    tx->origin(ZV_XactCM);
    tx->destination(ZV_XactSchedd);
    tx->purge();
    tx->get_ref("test");
    ASSERT_EQ(schedd->queueSchedd(tx), 1);
    tx->rel_ref("test");
    ASSERT_EQ(queue->waitIdle(10000), 0);
    EXPECT_TRUE(
        log->contains("transaction JobStartCmd for step node1.1.0 was purged and is not "
                      "sent.\n"));
    EXPECT_FALSE(log->contains("Sent JobStartCmd (3)"));
    EXPECT_EQ(peer.lastWord(), 0);
    EXPECT_EQ(stateNow(), STATE_PENDING);
    EXPECT_NE(step->dispatched(), 0);
}

// Attempts that fail: a distributed step's count runs to its limit, any
// other step is retried while its daemon is up within the queue's limit
// and is given up at once when the daemon is down.
TEST_F(JobStartCommandTest, UndeliveredOrdersAreRetriedAsTheirStepAllowsThenGiveTheStepBack) {
    struct Case {
        bool distributed;
        bool daemon_up;
        int attempts;
        const char *count_word;  // the retry lines' count: 1..5, or 0
    };
    const Case cases[] = {
        {false, false, 1, nullptr},
        {false, true, 6, "zero"},
        {true, true, 6, "counted"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.distributed << c.daemon_up);
        // The step pending again for each case.
        if (stateNow() != STATE_PENDING) makePending();
        if (c.distributed) step->stepVars().setDistribute();
        schedd->machine_flags = c.daemon_up ? unsigned{SCHEDD_UP} : 0u;
        LogCapture log(DBG_DETAIL | DBG_MULTICLUSTER);
        BodyPeer peer(BodyPeer::REFUSE_CONNECTION, [](ZvStream &) { return true; });
        ASSERT_TRUE(peer.ok());
        send(JobStartCmd, peer.port());
        ASSERT_TRUE(peer.waitFor(c.attempts));
        ASSERT_EQ(queue->waitIdle(10000), 0);
        EXPECT_EQ(stateNow(), STATE_IDLE);
        EXPECT_EQ(step->dispatched(), 0);
        const std::string retry =
            "Failed to send JobStartCmd transaction to Schedd on node1 for "
            "step node1.1.0, will retry. Retry count = ";
        if (c.count_word == nullptr) {
            EXPECT_TRUE(
                log->contains("JobStartCmd: Job node1.1.0 Cannot contact schedd on node1 "
                              "because schedd is down.  Job Start will not be retried.\n"));
            EXPECT_EQ(log->count(retry), 0u);
            EXPECT_EQ(log->count("times, Giving up.\n"), 0u);
        } else {
            for (int n = 1; n <= 5; n++) {
                int shown = std::string(c.count_word) == "counted" ? n : 0;
                EXPECT_TRUE(log->contains(retry + std::to_string(shown) + ".\n")) << n;
            }
            EXPECT_EQ(log->count(retry), 5u);
            EXPECT_TRUE(
                log->contains("Failed to send JobStartCmd transaction to Schedd on node1 "
                              "for step node1.1.0, 6 times, Giving up.\n"));
        }
        queue->stop();
        schedd->setScheddQueue(&parked);
        queue.reset();
    }
}

// A daemon that reads a start order and never answers it: once the stall
// time-out passes the attempt fails and reInit decides as for any start
// order that did not get through: given up at once while the daemon is
// marked down (the step back to idle), resent on a fresh connection while
// it is up. The order queued behind it goes out on a fresh connection too
// and takes its own answer, never the late refusal written on the first.
TEST_F(JobStartCommandTest, AStartOrderWhoseAnswerStallsFailsAndTheNextGoesOutAnew) {
    struct Case {
        bool daemon_up;
        Step::state_code first_after;
        // The orders as the daemon read them: code and a start order's step.
        std::vector<std::string> orders;
    };
    const Case cases[] = {
        // The step given back is eligible again (235).
        {false, STATE_IDLE, {"3 node1.1.0", "3 node1.2.0", "235 "}},
        {true, STATE_STARTING, {"3 node1.1.0", "3 node1.1.0", "3 node1.3.0"}},
    };
    ShortStall stall(1000);
    int job_number = 2;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "daemon up " << c.daemon_up);
        if (stateNow() != STATE_PENDING) makePending();
        // A daemon marked down has its new jobs refused.
        schedd->machine_flags = SCHEDD_UP;
        cmStep *next = pendingStep(job_number++);
        ASSERT_NE(next, nullptr);
        schedd->machine_flags = c.daemon_up ? unsigned{SCHEDD_UP} : 0u;
        LogCapture log(DBG_DETAIL | DBG_MULTICLUSTER);
        HoldingSchedd fake(0);
        ASSERT_TRUE(fake.ok());
        openQueue(fake.port(), 0, true);
        queueOrder(JobStartCmd, step);
        ASSERT_TRUE(fake.waitForOrders(1));
        queueOrder(JobStartCmd, next);
        ASSERT_EQ(queue->waitIdle(10000), 0);

        EXPECT_EQ(stateNow(), c.first_after);
        EXPECT_EQ(stateNow(next), STATE_STARTING);
        // An order without an answer may be done before the daemon read it.
        ASSERT_TRUE(fake.waitForOrders(c.orders.size()));
        std::vector<HoldingSchedd::Order> got = fake.orders();
        std::vector<std::string> read;
        for (size_t i = 0; i < got.size(); i++) {
            read.push_back(std::to_string(got[i].code) + " " + got[i].step);
            EXPECT_EQ(got[i].connection == 1, i == 0) << "order " << i;
        }
        // Those after the first in any order: the give-up queues its own.
        std::vector<std::string> expected = c.orders;
        if (read.size() > 1) std::sort(read.begin() + 1, read.end());
        std::sort(expected.begin() + 1, expected.end());
        EXPECT_EQ(read, expected);
        ASSERT_TRUE(fake.waitForHeldEnd());
        EXPECT_TRUE(fake.heldClosed());
        EXPECT_TRUE(
            log->contains("Closed the connection of transaction JobStartCmd to 127.0.0.1 "
                          "port " +
                          std::to_string(fake.port()) + ": it stalled for 1000 ms.\n"));
        EXPECT_TRUE(log->contains("Error receiving JobStartCmd ack from node1\n"));
        EXPECT_FALSE(log->contains("Received ack=0"));
        if (c.daemon_up) {
            EXPECT_TRUE(
                log->contains("Failed to send JobStartCmd transaction to Schedd on node1 for step "
                              "node1.1.0, will retry. Retry count = 0.\n"));
        } else {
            EXPECT_TRUE(
                log->contains("JobStartCmd: Job node1.1.0 Cannot contact schedd on node1 "
                              "because schedd is down.  Job Start will not be retried.\n"));
            EXPECT_EQ(step->dispatched(), 0);
        }
        queue->stop();
        schedd->setScheddQueue(&parked);
        queue.reset();
    }
}

// The give-up finds the step gone on, and a stopped queue gives up too.
TEST_F(JobStartCommandTest, AGivenUpOrderLeavesAStepThatMovedOnAndAStoppedQueueGivesUp) {
    LogCapture log(DBG_ALWAYS);
    // Nobody listens there; the next attempt waits a minute, cut short by
    // the stop.
    BodyPeer peer(BodyPeer::REFUSE_CONNECTION, [](ZvStream &) { return true; });
    ASSERT_TRUE(peer.ok());
    send(JobStartCmd, peer.port(), 60000);
    ASSERT_TRUE(peer.waitFor(1));
    queue->stop();
    EXPECT_EQ(stateNow(), STATE_IDLE);
    EXPECT_EQ(step->dispatched(), 0);

    cm::thecm->lockQueues("test");
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    JobStartCommand::returnToIdle(step, "JobStartCmd");
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    cm::thecm->unlockQueues("test");
    EXPECT_TRUE(log->contains("Step node1.1.0 is not pending when JobStartCmd command aborted.\n"));
}

// The scale-across forms carry their own fields before the step and leave
// the state alone.
TEST_F(JobStartCommandTest, TheScaleAcrossFormsCarryTheirFieldsBeforeTheStep) {
    LogCapture log(DBG_ALWAYS);
    std::mutex mtx;
    std::vector<std::string> fields;
    auto record = [&](std::vector<std::string> got) {
        std::lock_guard<std::mutex> hold(mtx);
        fields = std::move(got);
    };
    BodyPeer dispatch(1, [&](ZvStream &s) {
        string id;
        Vector<string> names;
        if (!s.route(id) || !s.route(&names)) return false;
        record({id.c_str(), std::to_string(names.size())});
        return true;
    });
    BodyPeer local(1, [&](ZvStream &s) {
        string id, name;
        int when = 0;
        if (!s.route(id) || !s.route(name) || !s.route(when)) return false;
        record({id.c_str(), name.c_str(), std::to_string(when)});
        return true;
    });
    ASSERT_TRUE(dispatch.ok());
    ASSERT_TRUE(local.ok());
    send(ScaleAcrossDispatchTx, dispatch.port());
    ASSERT_TRUE(dispatch.waitFor(1));
    ASSERT_EQ(queue->waitIdle(10000), 0);
    {
        std::lock_guard<std::mutex> hold(mtx);
        EXPECT_EQ(fields, (std::vector<std::string>{"node1.1.0", "0"}));
    }
    queue->stop();
    send(LocalResourcesTx, local.port());
    ASSERT_TRUE(local.waitFor(1));
    ASSERT_EQ(queue->waitIdle(10000), 0);
    {
        std::lock_guard<std::mutex> hold(mtx);
        EXPECT_EQ(fields, (std::vector<std::string>{"node1.1.0", "", "1700000000"}));
    }
    EXPECT_TRUE(
        log->contains("Unable to find local cluster information to send with "
                      "transaction LocalResourcesTx for step node1.1.0 to schedd at "
                      "node1.\n"));
    EXPECT_EQ(stateNow(), STATE_PENDING);
}

}  // namespace

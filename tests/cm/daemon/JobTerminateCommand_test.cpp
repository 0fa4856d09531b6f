/*
 * Queues JobTerminateCommand orders to a scripted daemon on loopback and checks the fields it
 * decodes, the sender's log lines and the references left on the step. ScheddStepFixture supplies
 * the machine and the step node1.9.0. Each test installs a local MachineQueue on the machine,
 * sends through queueSchedd(), and waits first for the peer and then for the queue. The machine
 * outlives that queue, so the queue is detached from it before it is stopped and destroyed.
 */
#include "cm/daemon/JobTerminateCommand.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/Preemption.h"
#include "lib/thread/Thread.h"
#include "tests/cm/daemon/ScheddOrderFixture.h"
#include "tests/peers/BodyPeer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

// One order as the peer decoded it, its members in the order they are routed; the texts are copied
// because the routed strings end with the callback.
struct Body {
    std::string step, user;
    int type;
};

using JobTerminateCommandTest = ScheddStepFixture;

// Every type but removal is logged as a vacate, and each carries its own
// value; the step is read under its lock and let go once the order is sent.
TEST_F(JobTerminateCommandTest, EachTypeReachesTheDaemonWithTheStepAndTheRequester) {
    struct Case {
        int type;
        const char *user;
        const char *kind;
    };
    const Case cases[] = {
        {TERMINATE_BY_REMOVE, "ann", "JOB_REMOVE"},
        {TERMINATE_BY_VACATE, "Zorvane", "JOB_VACATE"},
        {TERMINATE_BY_USER_HOLD, "bob", "JOB_VACATE"},
        {TERMINATE_BY_SYSTEM_HOLD, "carl", "JOB_VACATE"},
        {TERMINATE_BY_SIGNAL, "root", "JOB_VACATE"},
    };
    LogCapture log(DBG_DETAIL);
    std::mutex mtx;
    std::vector<Body> read;
    BodyPeer peer(1, [&](ZvStream &s) {
        string id, user;
        int type = -1;
        if (!s.route(id) || !s.route(user) || !s.route(type)) return false;
        // Taken after the routes, so the lock is not held while the stream is read.
        std::lock_guard<std::mutex> hold(mtx);
        read.push_back({id.c_str(), user.c_str(), type});
        return true;
    });
    ASSERT_TRUE(peer.ok());
    MachineQueue queue(schedd, ZV_XactSchedd, "127.0.0.1", peer.port());
    schedd->setScheddQueue(&queue);
    // Compared again once the queue has stopped: whatever references the five orders took on the
    // step must be back by then.
    int refs = step->display_ref();
    int n = 0;
    for (const Case &c : cases) {
        auto *tx = new JobTerminateCommand(step, c.type, c.user);
        tx->get_ref("test");
        ASSERT_EQ(schedd->queueSchedd(tx), 1);
        tx->rel_ref("test");
        // waitFor takes a running total, 1 for the first case and 5 for the last, and n doubles as
        // the expected size of read.
        ASSERT_TRUE(peer.waitFor(++n));
        // The peer having read the body does not mean the sender is done with the order, so the
        // log is checked after the queue is idle.
        EXPECT_EQ(queue.waitIdle(10000), 0);
        EXPECT_EQ(peer.lastCode(), JobTerminateCmd);
        // One capture spans all the cases; the differing users keep each line unique although four
        // of them share JOB_VACATE.
        EXPECT_EQ(
            log->count(std::string("Sent ") + c.kind + " (133) for node1.9.0 by " + c.user + "\n"),
            1u)
            << c.type;
        // Held to the end of the iteration and released before the next order goes out, as the
        // callback needs it too.
        std::lock_guard<std::mutex> hold(mtx);
        ASSERT_EQ(read.size(), static_cast<size_t>(n));
        EXPECT_EQ(read.back().step, "node1.9.0");
        EXPECT_EQ(read.back().user, c.user);
        EXPECT_EQ(read.back().type, c.type);
    }
    schedd->setScheddQueue(nullptr);
    queue.stop();
    EXPECT_EQ(step->display_ref(), refs);
}

// A daemon that closes without answering fails the attempt, named by the
// order's kind.
TEST_F(JobTerminateCommandTest, AnUnansweredOrderIsAFailedAttempt) {
    LogCapture log(DBG_ALWAYS);
    BodyPeer peer(BodyPeer::REFUSE_CONNECTION, [](ZvStream &s) {
        string id, user;
        int type = -1;
        return s.route(id) && s.route(user) && s.route(type);
    });
    ASSERT_TRUE(peer.ok());
    MachineQueue queue(schedd, ZV_XactSchedd, "127.0.0.1", peer.port());
    queue.setRetryDelay(0);
    schedd->setScheddQueue(&queue);
    auto *tx = new JobTerminateCommand(step, TERMINATE_BY_SYSTEM_HOLD, "Zorvane");
    tx->get_ref("test");
    // Without repeats there is one attempt, so the error line below must appear exactly once.
    tx->setRetryLimit(0);
    ASSERT_EQ(schedd->queueSchedd(tx), 1);
    ASSERT_TRUE(peer.waitFor(1));
    EXPECT_EQ(queue.waitIdle(10000), 0);
    // The failed attempt shows in the log, while the order's own error code stays 0; the test's
    // reference keeps tx readable here.
    EXPECT_EQ(tx->getErrorCode(), 0);
    tx->rel_ref("test");
    schedd->setScheddQueue(nullptr);
    queue.stop();
    EXPECT_EQ(log->count("Error receiving JOB_VACATE ack from node1\n"), 1u);
}

}  // namespace

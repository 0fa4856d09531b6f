/*
 * Puts orders for a step through a MachineQueue set as the schedd's queue and checks what comes
 * out at the far end. In the delivery tests sendOnce runs a loopback BodyPeer whose reader decodes
 * the body, while the retry test uses a capture sink that fails to encode it. The reader and the
 * test share locals under a mutex. The tests hold their own reference on an order so that its
 * error code can still be read after the queue has finished with it.
 */
#include "cm/daemon/StepOrders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/NetStream.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/ZV_Specification.h"
#include "tests/cm/daemon/ScheddOrderFixture.h"
#include "tests/peers/BodyPeer.h"
#include "tests/support/LogCapture.h"

namespace {

using StepOrdersTest = ScheddStepFixture;

// Sends one order to a daemon that reads its body with reader and answers
// answer; false when the daemon never saw it.
bool sendOnce(cmMachine *schedd, OutboundTransAction *tx, int answer, BodyPeer::Reader reader) {
    // The peer comes first because the queue needs its port.
    BodyPeer peer(answer, std::move(reader));
    if (!peer.ok()) return false;
    MachineQueue queue(schedd, ZV_XactSchedd, "127.0.0.1", peer.port());
    schedd->setScheddQueue(&queue);
    // This reference is left to the caller, who reads the error code after the queue is done and
    // then calls rel_ref.
    tx->get_ref("test");
    // With no retries a failed delivery ends at once instead of reaching the peer a second time.
    tx->setRetryLimit(0);
    // The wait is skipped when queueing fails, since no connection would come.
    bool seen = schedd->queueSchedd(tx) == 1 && peer.waitFor(1);
    // The peer may have read the body while the queue is still finishing the order, so the queue
    // must be idle before it is detached and stopped.
    EXPECT_EQ(queue.waitIdle(10000), 0);
    // queue is a local of this function, so the schedd must not keep a pointer to it after the
    // return.
    schedd->setScheddQueue(nullptr);
    queue.stop();
    EXPECT_EQ(peer.lastCode(), tx->getCommand());
    return seen;
}

TEST_F(StepOrdersTest, APriorityOrderCarriesTheStepsUserPriority) {
    step->prio(77);
    LogCapture log(DBG_DETAIL);
    std::mutex mtx;
    std::string id;
    // Starts at a value the order does not carry, so a body that was never read cannot pass as
    // priority 77.
    int prio = -1;
    auto *tx = new JobPrioCommand(step);
    ASSERT_TRUE(sendOnce(schedd, tx, 1, [&](ZvStream &s) {
        string read_id;
        int read_prio = -1;
        // The fields are read in the order they were written, the step id and then the priority.
        // Swapping them would misread the body.
        if (!s.route(read_id) || !s.route(read_prio)) return false;
        std::lock_guard<std::mutex> hold(mtx);
        id = read_id.c_str();
        prio = read_prio;
        return true;
    }));
    // A delivered order ends with a nonzero code. Zero is what the order given up in the retry
    // test below ends with.
    EXPECT_NE(tx->getErrorCode(), 0);
    tx->rel_ref("test");
    std::lock_guard<std::mutex> hold(mtx);
    EXPECT_EQ(id, "node1.9.0");
    EXPECT_EQ(prio, 77);
    EXPECT_EQ(log->count("Sent JOB_PRIO (5) for node1.9.0\n"), 1u);
}

TEST_F(StepOrdersTest, AResumeOrderCarriesTheStepId) {
    std::mutex mtx;
    std::string id;
    auto *tx = new ResumeJobOutboundTransaction("node1.4.1");
    ASSERT_TRUE(sendOnce(schedd, tx, 1, [&](ZvStream &s) {
        string read_id;
        if (!s.route(read_id)) return false;
        std::lock_guard<std::mutex> hold(mtx);
        id = read_id.c_str();
        return true;
    }));
    EXPECT_NE(tx->getErrorCode(), 0);
    tx->rel_ref("test");
    std::lock_guard<std::mutex> hold(mtx);
    EXPECT_EQ(id, "node1.4.1");
}

// The resource value keeps all 64 bits, and the order needs no reply.
TEST_F(StepOrdersTest, AnOstrabOrderIsCompleteWithoutAReply) {
    // This is 21474836487. Cut to 32 bits it would arrive as 7, so the comparison at the end
    // catches a narrowed field.
    const int64_t value = (int64_t{5} << 32) + 7;
    std::mutex mtx;
    std::string id;
    int type = -1;
    int64_t read_value = 0;
    auto *tx = new UpdateOSTRABCommand("node1.9.0", 3, value);
    // The peer is given REFUSE_CONNECTION in place of an answer, yet the order must still end with
    // a nonzero code below.
    ASSERT_TRUE(sendOnce(schedd, tx, BodyPeer::REFUSE_CONNECTION, [&](ZvStream &s) {
        string read_id;
        int read_type = -1;
        int64_t v = 0;
        if (!s.route(read_id) || !s.route(read_type) || !s.route(v)) return false;
        std::lock_guard<std::mutex> hold(mtx);
        id = read_id.c_str();
        type = read_type;
        read_value = v;
        return true;
    }));
    EXPECT_NE(tx->getErrorCode(), 0);
    tx->rel_ref("test");
    std::lock_guard<std::mutex> hold(mtx);
    EXPECT_EQ(id, "node1.9.0");
    EXPECT_EQ(type, 3);
    EXPECT_EQ(read_value, value);
}

// A record that cannot be written is not taken as sent: the queue tries it
// again up to its limit, then gives it up.
TEST_F(StepOrdersTest, AnOstrabOrderThatCannotBeWrittenIsSentAgainWithinTheLimit) {
    constexpr int limit = 2;
    LogCapture log(DBG_ALWAYS);
    std::atomic<int> attempts{0};
    MachineQueue queue(schedd, ZV_XactSchedd, "127.0.0.1", 1);
    // Without a delay the retries follow at once and the wait below stays short.
    queue.setRetryDelay(0);
    // Room for the header only: the body does not fit.
    queue.setCaptureSink([&](OutboundTransAction &tx) {
        char room[8];
        datum d;
        d.dptr = room;
        d.dsize = sizeof room;
        // A new stream over the same small buffer is made for each attempt, so a retry starts from
        // the beginning and fails in the same way.
        ZvStream s(d, XDR_ENCODE);
        ++attempts;
        // The order's own result is handed back to the queue, which takes it as the outcome of the
        // attempt and tries again.
        return tx.executeCommand(s);
    });
    schedd->setScheddQueue(&queue);
    auto *tx = new UpdateOSTRABCommand("node1.9.0", 3, 9);
    tx->get_ref("test");
    tx->setRetryLimit(limit);
    ASSERT_EQ(schedd->queueSchedd(tx), 1);
    EXPECT_EQ(queue.waitIdle(10000), 0);
    // The limit counts retries and not attempts: with a limit of 2 the order goes out once and
    // then twice more, 3 in all.
    EXPECT_EQ(attempts.load(), 1 + limit);
    EXPECT_EQ(tx->getErrorCode(), 0);
    tx->rel_ref("test");
    schedd->setScheddQueue(nullptr);
    queue.stop();
    // Each failed attempt writes its own line, so the count equals the attempts, 3 here.
    EXPECT_EQ(log->count("Cannot send UPDATE_OSTRAB data to schedd on node1\n"),
              static_cast<size_t>(1 + limit));
}

}  // namespace

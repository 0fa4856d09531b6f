/*
 * Sends a preempt order through a real send queue to a loopback peer and checks the body the peer
 * read, the number of attempts and the errors logged. The reader runs on the peer's side and
 * stores what it decodes in a list shared with the test under a mutex. The queue is attached to
 * the machine before the order is queued and detached before it is destroyed. Results are compared
 * once the queue is idle, when no further attempt can change them.
 */
#include "cm/daemon/PreemptJobOutboundTransaction.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "lib/config/Machine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/Thread.h"
#include "tests/cm/daemon/ScheddOrderFixture.h"
#include "tests/peers/BodyPeer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

struct Body {
    std::string step, by;
    int adapter;
};

class PreemptJobOutboundTransactionTest : public ScheddOrderFixture {
protected:
    // A body is stored only when all three fields decode, so a short one leaves the list smaller
    // than the number of attempts. The lambda keeps this, so the fixture must outlive the peer
    // that runs it.
    BodyPeer::Reader reader() {
        return [this](ZvStream &s) {
            string step, by;
            int adapter = -1;
            if (!s.route(step) || !s.route(by) || !s.route(adapter)) return false;
            std::lock_guard<std::mutex> hold(mtx);
            read.push_back({step.c_str(), by.c_str(), adapter});
            return true;
        };
    }

    std::mutex mtx;
    std::vector<Body> read;  // guarded by mtx
};

// The daemon reads the three fields in order; an answer other than 1 is
// final, and only no answer makes the queue send it again (once here).
TEST_F(PreemptJobOutboundTransactionTest, TheDaemonReadsTheFieldsAndOnlyNoAnswerIsSentAgain) {
    struct Case {
        int answer;
        int served;  // the attempts the daemon sees
        size_t refused_lines;
    };
    // With a retry limit of 1, a lost reply gives 1 + 1 = 2 attempts and an error line for both;
    // answers 1 and 0 give one attempt and no such line.
    for (const Case &c : {Case{1, 1, 0}, Case{0, 1, 0}, Case{BodyPeer::REFUSE_CONNECTION, 2, 2}}) {
        LogCapture log(DBG_ALWAYS);
        {
            std::lock_guard<std::mutex> hold(mtx);
            read.clear();
        }
        BodyPeer peer(c.answer, reader());
        ASSERT_TRUE(peer.ok());
        MachineQueue queue(schedd, ZV_XactSchedd, "127.0.0.1", peer.port());
        queue.setRetryDelay(0);
        schedd->setScheddQueue(&queue);
        auto *tx = new PreemptJobOutboundTransaction("node1.3.0", "user bob", 1);
        tx->get_ref("test");
        // Set before queueing, since the queue may start on the order at once.
        tx->setRetryLimit(1);
        ASSERT_EQ(schedd->queueSchedd(tx), 1);
        // Waiting for the expected attempts and then for idleness lets the last reply be handled,
        // so the counts below also catch an attempt too many.
        ASSERT_TRUE(peer.waitFor(c.served));
        EXPECT_EQ(queue.waitIdle(10000), 0);
        tx->rel_ref("test");
        // The queue is local to this pass, so the machine must not keep a pointer to it.
        schedd->setScheddQueue(nullptr);
        queue.stop();

        EXPECT_EQ(peer.lastCode(), JobPreemptCmd);
        EXPECT_EQ(peer.servedCount(), c.served) << c.answer;
        EXPECT_EQ(log->count("Error receiving Preempt command ack from node1"), c.refused_lines)
            << c.answer;
        std::lock_guard<std::mutex> hold(mtx);
        // The body is read on both attempts even when the peer gives no answer, so the sizes agree
        // in that case too.
        ASSERT_EQ(read.size(), static_cast<size_t>(c.served));
        for (const Body &b : read) {
            EXPECT_EQ(b.step, "node1.3.0");
            EXPECT_EQ(b.by, "user bob");
            EXPECT_EQ(b.adapter, 1);
        }
    }
}

}  // namespace

// The step-limit order on the wire: the step id and the limit type; any
// answer counts as delivered, a missing one as a failed attempt.
#include "common/StepLimitOutboundTransaction.h"

#include <gtest/gtest.h>

#include <optional>

#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvStream.h"
#include "tests/peers/SocketPairPeer.h"
#include "tests/support/LogCapture.h"

namespace {

// Runs the transaction against a socket-pair peer, then reads from the peer's end what was sent.
// Each row sets the limit type and whether an answer comes, and expects the log lines and result
// that follow. The values are read back in sending order: version, command word, step id, type.
// They are checked in the unanswered row as well, because the order goes out before the wait for
// its answer.
TEST(StepLimitOutboundTransactionTest, SendsTheIdAndTheTypeAndReadsTheAnswer) {
    Thread::setup();
    const struct {
        // 2 is logged as the hard limit; 3 and 0 both as the soft one.
        int type;
        bool answers;
        const char *sent;
        const char *failure;  // null: none
    } cases[] = {
        {2, true, "Sent STEP_LIMIT (90) for Hard Wall Clock limit for step s1.2.0 to st port 1\n",
         nullptr},
        {3, true, "Sent STEP_LIMIT (90) for Soft Wall Clock limit for step s1.2.0 to st port 1\n",
         nullptr},
        {0, false, "Sent STEP_LIMIT (90) for Soft Wall Clock limit for step s1.2.0 to st port 1\n",
         "Error receiving STEP_LIMIT ack from st port 1\n"},
    };
    MachineQueue queue(nullptr, ZV_XactStartd, "st", 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        // The answer's value is not looked at.
        SocketPairPeer peer(c.answers ? std::optional<int>(0) : std::nullopt);
        ASSERT_TRUE(peer.ok());
        auto *tx = new StepLimitOutboundTransaction(string("s1.2.0"), c.type);
        // Holds the transaction until rel_ref below, as nothing here deletes it.
        tx->get_ref("test");
        tx->enqueued(&queue);
        // Opened after queueing, so the text covers executeCommand onwards.
        LogCapture log(DBG_ALWAYS | DBG_FILTER);
        EXPECT_EQ(tx->executeCommand(peer.sender()) != 0, c.answers);
        EXPECT_TRUE(log->contains(c.sent)) << log->text();
        if (c.failure != nullptr) {
            EXPECT_TRUE(log->contains(c.failure)) << log->text();
        }
        tx->rel_ref("test");

        ZvStream &daemon = peer.daemon();
        // type starts at -1, a value no row uses, so an unread field can't pass for the 0 row.
        int version = 0, word = 0, type = -1;
        string id;
        ASSERT_GT(daemon.route(version), 0);
        ASSERT_GT(daemon.route(word), 0);
        EXPECT_EQ(zv_route_code(word), 90);
        EXPECT_EQ(zv_route_word(ZV_XactCM, ZV_XactStartd, 90), word);
        ASSERT_GT(daemon.route(id), 0);
        ASSERT_GT(daemon.route(type), 0);
        EXPECT_STREQ(id.c_str(), "s1.2.0");
        EXPECT_EQ(type, c.type);
    }
}

}  // namespace

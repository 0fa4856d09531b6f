/*
 * Runs the inbound reservation exchange against a simulated job-queue daemon on loopback and
 * checks who is served, what is sent back and what is logged. The serve helper puts the daemon on
 * its own thread while the transaction runs on the test's thread, then joins the two and returns
 * both sides' results. The tests vary the sender's machine, its version and whether it
 * acknowledges the answer.
 */
#include "cm/daemon/ReservationSyncTransaction.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "lib/config/Machine.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/thread/Thread.h"
#include "tests/peers/InboundLoopback.h"
#include "tests/peers/ReservationWire.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

// Compared with the log letter for letter, so the spelling here must stay equal to the logged
// text.
constexpr const char *ACK_ERROR =
    "RES_SYNC: Error Receiving acknowldegement from schedd on node1.\n";

// node1 says nothing of SCHEDD_RUNS_HERE and counts as running a job-queue daemon; plain turns it
// off, so its version cannot matter to the refusal.
class ReservationSyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        ASSERT_EQ(readTestConfiguration("machine node1 {\n}\n"
                                        "machine plain {\n  SCHEDD_RUNS_HERE = false\n}\n"),
                  0);
    }

    // What both ends saw: driven and status come from the transaction's side, back is what the
    // daemon read.
    struct Served {
        bool driven = false;
        int status = 0;
        ReservationsBack back;
    };
    // One 132 from a daemon of that version on the named machine, holding
    // two reservations of node1; it acknowledges the answer or closes first.
    Served serve(const char *from, int version, bool acknowledge) {
        Served out;
        Machine *peer = Machine::find_machine(from);
        EXPECT_NE(peer, nullptr);
        ZvSocket listener;
        // Port 0 lets the system pick a free port. Listening starts before the thread does, so the
        // daemon cannot connect too early.
        EXPECT_EQ(listener.listenInet(AF_INET, "127.0.0.1", 0), 0);
        // The two ends wait for each other's data, so they need a thread each.
        std::thread daemon([&] {
            out.back =
                sendReservationSync(listener.port(), version,
                                    {{"node1.1.r", "node1"}, {"node1.2.r", "node1"}}, acknowledge);
        });
        out.driven = driveAccepted<ReservationSyncInboundTransaction>(listener, peer, out.status);
        // The thread writes into out through a reference, so it must have ended before out is
        // returned.
        daemon.join();
        // Gives back the reference that came with find_machine.
        peer->rel_ref("test");
        return out;
    }

    std::unique_ptr<cm> process;
};

// Only a job-queue daemon below version 133 starts the exchange itself.
TEST_F(ReservationSyncTest, OnlyABacklevelJobQueueDaemonIsServed) {
    struct Case {
        const char *from;
        int version;
        const char *refusal;  // null: served
    };
    // The first two rows differ only in version, 132 against 133, and the first and third only in
    // machine, so each refusal has a single cause.
    const Case cases[] = {
        {"node1", 132, nullptr},
        {"node1", 133,
         "ReservationSyncCmd from node1 refused: a job-queue daemon of version 133 synchronises "
         "its "
         "reservations through SendAllReservations.\n"},
        {"plain", 132,
         "ReservationSyncCmd from plain refused: the sender runs no job-queue daemon.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + std::to_string(c.version));
        LogCapture log(DBG_ALWAYS | DBG_RESERVATION);
        Served s = serve(c.from, c.version, true);
        ASSERT_TRUE(s.driven);
        if (c.refusal != nullptr) {
            EXPECT_TRUE(log->contains(c.refusal)) << log->text();
            EXPECT_FALSE(log->contains("RES_SYNC: Receiving reservations"));
            // A refused daemon gets nothing at all, not even the -1 that ends an answer.
            EXPECT_TRUE(s.back.integers.empty());
            continue;
        }
        EXPECT_TRUE(s.back.whole);
        // The manager has no reservations to send, so the answer is the closing -1 alone, which
        // matches "sent 0" in the log line below.
        EXPECT_EQ(s.back.integers, std::vector<int>{-1});
        EXPECT_TRUE(
            log->contains("RES_SYNC: Received 2 reservations from schedd on node1, sent 0.\n"))
            << log->text();
        EXPECT_TRUE(log->contains("RES_SYNC: Sending endofrecord.\n"));
        EXPECT_FALSE(log->contains(ACK_ERROR));
    }
}

// A daemon that closes before its acknowledgement has had the whole answer;
// the missing acknowledgement is logged and fails the transaction.
TEST_F(ReservationSyncTest, ADaemonClosingBeforeItsAcknowledgementIsLogged) {
    LogCapture log(DBG_ALWAYS | DBG_RESERVATION);
    Served s = serve("node1", 132, false);
    ASSERT_TRUE(s.driven);
    EXPECT_TRUE(s.back.whole);
    EXPECT_EQ(s.back.integers, std::vector<int>{-1});
    EXPECT_TRUE(log->contains("RES_SYNC: Receiving acknowldegement from schedd.\n"));
    EXPECT_TRUE(log->contains(ACK_ERROR)) << log->text();
    // Status 0 marks the failure, although the daemon had read the whole answer.
    EXPECT_EQ(s.status, 0);
}

}  // namespace

/*
 * Drives the change, removal and bind orders of a reservation and checks their bodies, their
 * resending, the handling of an unknown owner host and the lock during a failed write. The fixture
 * ties one reservation and one step to node1, and sendAll passes the three orders through that
 * machine's queue to a loopback daemon that records them. The last two tests need no daemon: one
 * counts queued orders through a capture sink, the other writes a removal straight into a small
 * buffer.
 */
#include "cm/daemon/ReservationOrders.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "cm/reservation/cmReservation.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/ZvStream.h"
#include "lib/reservation/ReservationCodes.h"
#include "tests/cm/daemon/ScheddOrderFixture.h"
#include "tests/peers/ReservationSchedd.h"
#include "tests/support/LogCapture.h"

namespace {

// The ack=-1 in this line and in the bind line stands for a reply that never came; a daemon that
// really answers -1 causes neither line.
constexpr const char *CHANGE_ACK_ERROR =
    "RES: ChangeReservationOutboundTransaction::do_command: Error receiving ack from Schedd. "
    "ack=-1.\n";
constexpr const char *REMOVE_ACK_ERROR =
    "RES: virtual void RemoveReservationOutboundTransaction::do_command(): Error receiving ack "
    "from Schedd.\n";
constexpr const char *BIND_ACK_ERROR =
    "RES: JobBindOutboundTransaction::do_command: Error receiving ack from Schedd. ack=-1.\n";

// Adds a reservation whose owner host is node1 and binds the inherited step to it, so the
// reservation orders and the bind order all reach the same machine.
class ReservationOrdersTest : public ScheddStepFixture {
protected:
    void SetUp() override {
        ScheddStepFixture::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only; without this check
        // the code below would go on with a step that was never made.
        if (HasFatalFailure()) return;
        res = new cmReservation(string("node1.3.r"));
        res->get_ref("test");
        res->scheddHost(string("node1"));
        step->reservationId("node1.3.r");
        step->setReservationBindingMethod(RESERVATION_BIND_FIRM);
    }
    void TearDown() override {
        // Null when SetUp stopped early or when a test has already given up the reservation
        // itself.
        if (res != nullptr) res->rel_ref("test");
        ScheddStepFixture::TearDown();
    }

    // The three orders, to the daemon through node1's queue, which is idle
    // again on return: the orders are let go before the test's capture.
    void sendAll(ReservationSchedd &daemon) {
        MachineQueue queue(schedd, ZV_XactSchedd, "127.0.0.1", daemon.port());
        queue.setRetryDelay(0);
        // The orders find their queue through the machine, so it must be attached before the first
        // send call.
        schedd->setScheddQueue(&queue);
        sendReservationData(res);
        sendReservationRemoveOrder(res);
        sendJobBindInfo(step);
        // An EXPECT rather than an ASSERT, so the queue is still detached below when the wait
        // fails; it is destroyed on return.
        EXPECT_EQ(queue.waitIdle(30000), 0);
        schedd->setScheddQueue(nullptr);
    }

    cmReservation *res = nullptr;
};

TEST_F(ReservationOrdersTest, EachOrderCarriesItsBody) {
    struct Case {
        std::vector<int> pending;
        int type;
    };
    // A removal with no pending occurrence sends an empty vector.
    for (const Case &c : {Case{{}, 0}, Case{{4, 5}, 1}}) {
        SCOPED_TRACE(c.pending.size());
        res->setReservationStatus(RESERVATION_ACTIVE);
        // Raised on each pass, so the two passes expect different counts and the value is compared
        // with the reservation's own, not with a constant.
        res->incrementReservationUpdateCount();
        res->setActualReservationEndTime(1700000120);
        res->setReservationType(c.type);
        // Both passes share one reservation, so occurrences from an earlier pass must not leak
        // into the next body.
        res->getHistoryPendingOccurrences().clear();
        for (int n : c.pending) res->getHistoryPendingOccurrences().insert(n);
        ReservationSchedd daemon;
        ASSERT_TRUE(daemon.ok());
        LogCapture log(DBG_ALWAYS | DBG_RESERVATION);
        sendAll(daemon);

        std::vector<ReservationOrder> change = daemon.ordersOf(ChangeReservationCmd);
        // Exactly one order must have arrived before element 0 is read; the same holds for the two
        // lists below.
        ASSERT_EQ(change.size(), 1u);
        EXPECT_EQ(change[0].id, "node1.3.r");
        EXPECT_EQ(change[0].state, RESERVATION_ACTIVE);
        EXPECT_EQ(change[0].update_count, res->getReservationUpdateCount());
        std::vector<ReservationOrder> remove = daemon.ordersOf(RemoveReservationCmd);
        ASSERT_EQ(remove.size(), 1u);
        EXPECT_EQ(remove[0].id, "node1.3.r");
        EXPECT_EQ(remove[0].end_time, 1700000120);
        EXPECT_EQ(remove[0].type, c.type);
        EXPECT_EQ(remove[0].pending, c.pending);
        std::vector<ReservationOrder> bind = daemon.ordersOf(JobBindCmd);
        ASSERT_EQ(bind.size(), 1u);
        EXPECT_EQ(bind[0].step, "node1.9.0");
        EXPECT_EQ(bind[0].id, "node1.3.r");
        EXPECT_EQ(bind[0].method, RESERVATION_BIND_FIRM);
        EXPECT_TRUE(
            log->contains("RES: ChangeReservationOutboundTransaction::do_command: send "
                          "the entire object of reservation node1.3.r to Schedd.\n"))
            << log->text();
        EXPECT_TRUE(
            log->contains("RES: JobBindOutboundTransaction::do_command: step node1.9.0: "
                          "Update Schedd with reservation_id=node1.3.r.\n"));
    }
}

// Any answer completes an order; one that got none is sent again.
TEST_F(ReservationOrdersTest, AnyAnswerCompletesAnOrderAndOnlyAnUnansweredOneIsResent) {
    struct Case {
        int answer;
        size_t attempts;
    };
    // One first attempt plus the default number of resends. The send functions build their
    // transactions themselves, so the test has no object on which to set a smaller limit.
    const size_t unanswered = 1 + OutboundTransAction::DEFAULT_RETRY_LIMIT;
    for (const Case &c :
         {Case{1, 1}, Case{0, 1}, Case{-1, 1}, Case{ReservationSchedd::CLOSE, unanswered}}) {
        SCOPED_TRACE(c.answer);
        ReservationSchedd daemon;
        ASSERT_TRUE(daemon.ok());
        daemon.setAnswer(c.answer);
        LogCapture log(DBG_ALWAYS);
        sendAll(daemon);
        for (int code : {ChangeReservationCmd, RemoveReservationCmd, JobBindCmd})
            EXPECT_EQ(daemon.ordersOf(code).size(), c.attempts) << code;
        // Every unanswered attempt logs its own line, so the count equals the attempts; the
        // answers 1, 0 and -1 log none.
        const size_t errors = c.answer == ReservationSchedd::CLOSE ? unanswered : 0;
        EXPECT_EQ(log->count(CHANGE_ACK_ERROR), errors) << log->text();
        EXPECT_EQ(log->count(REMOVE_ACK_ERROR), errors);
        EXPECT_EQ(log->count(BIND_ACK_ERROR), errors);
    }
}

// An owner host that is no machine of the configuration gets no order, and
// the reservation keeps no reference of one.
TEST_F(ReservationOrdersTest, AnOwnerHostNamingNoMachineQueuesNothing) {
    std::mutex mtx;
    int queued = 0;
    // The sink is static state and captures locals by reference, so it must be removed before this
    // test returns. It counts whatever order would have been queued.
    MachineQueue::setDefaultCaptureSink([&](OutboundTransAction &) {
        std::lock_guard<std::mutex> hold(mtx);
        queued++;
        return 1;
    });
    res->scheddHost(string("nowhere"));
    LogCapture log(DBG_ALWAYS);
    sendReservationData(res);
    sendReservationRemoveOrder(res);
    MachineQueue::setDefaultCaptureSink(nullptr);
    EXPECT_EQ(queued, 0);
    for (const char *fn : {"void sendReservationData(cmReservation*)",
                           "void sendReservationRemoveOrder(Reservation*)"})
        EXPECT_TRUE(log->contains(std::string("RES: ") + fn +
                                  ": the schedd host \"nowhere\" of Reservation node1.3.r names "
                                  "no machine; the order is not queued.\n"))
            << log->text();
    // A result of 0 means the test held the last reference, so neither refused order kept one.
    EXPECT_EQ(res->rel_ref("test"), 0);
    // Keeps TearDown from releasing the reservation a second time.
    res = nullptr;
}

// The removal's fields are written under the reservation's read lock; a
// field that fails lets the lock go once, as every other path does.
TEST_F(ReservationOrdersTest, AFailedFieldOfARemovalReleasesTheLockOnce) {
    struct Case {
        // The id node1.3.r takes 16 bytes in XDR: a 4-byte length and nine characters padded to
        // twelve. So 20 bytes run out inside the id, 24 hold the header and id but no end time, 28
        // add the end time but not the type, and 32 add the type but leave no room for the
        // occurrences.
        int capacity;  // bytes the stream takes: the header is 8, the id 16
        const char *failed;
    };
    const Case cases[] = {
        {20, "the reservation_id"},
        {24, "the actual end time"},
        {28, "the reservation type"},
        {32, "the reservation HistoryPendingOccurrences"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failed);
        std::vector<char> bytes(static_cast<size_t>(c.capacity));
        datum d;
        d.dptr = bytes.data();
        d.dsize = c.capacity;
        // An encoding stream over a buffer of exactly that capacity makes the chosen field fail
        // without a daemon or a connection.
        ZvStream s(d, XDR_ENCODE);
        RemoveReservationOutboundTransaction tx(res);
        LogCapture log(DBG_ALWAYS | DBG_LOCKING);
        tx.executeCommand(s);
        // Zero is the failure value here.
        EXPECT_EQ(tx.getErrorCode(), 0);
        EXPECT_TRUE(log->contains(
            std::string("RES: virtual void RemoveReservationOutboundTransaction::do_command(): "
                        "failed to send ") +
            c.failed + " to Schedd.\n"))
            << log->text();
        // The count must be exactly one: none would mean a lock still held, two a lock released
        // twice. DBG_LOCKING is in the capture's mask for this line.
        EXPECT_EQ(log->count("Releasing lock on Reservation node1.3.r"), 1u) << log->text();
        // After a failed field the record must not be ended, so no error from that step may appear
        // either.
        EXPECT_FALSE(log->contains("Error routing endofrecord"));
    }
}

}  // namespace

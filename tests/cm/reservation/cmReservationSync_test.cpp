/*
 * Drives ReservationExchange through both halves of a reservation sync, with memory streams in
 * place of a connection. The tests write reservations and, where wanted, the integer that closes
 * them, rewind the stream and hand it to receive(); reply() then writes an answer that is decoded
 * again. The exchange carries its received count from one call to the other, so receive() comes
 * first. Outcomes are read from the return values, the kept count and the RES_SYNC log lines, so
 * the log capture is opened before the exchange runs.
 */
#include "cm/reservation/cmReservationSync.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "lib/reservation/Reservation.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/ZV_Type.h"
#include "lib/thread/Thread.h"
#include "tests/peers/ReservationWire.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryStream.h"
#include "tests/support/TestConfig.h"

namespace {

class ReservationExchangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        // Both machines are configured, while the host "nowhere" in the receipt cases is not. With
        // node1 as the sender, a reservation of either node2 or nowhere is refused with the same
        // message.
        ASSERT_EQ(readTestConfiguration("machine node1 {\n}\nmachine node2 {\n}\n"), 0);
    }

    std::unique_ptr<cm> process;
};

// What a daemon on node1 may hand in: its own reservations whose identifiers
// keep the rule; every other one is refused alone.
TEST_F(ReservationExchangeTest, ReceiptKeepsOnlyTheSendersWellNamedReservations) {
    struct Case {
        const char *name;
        std::vector<HeldReservation> held;
        // What receivedCount() must give. In the second case four are sent and three refused,
        // which leaves node1.5.r alone.
        int kept;
        std::vector<std::string> lines;
    };
    // Host and identifier are separate grounds for refusal: node1/../x names the sender's own host
    // and still fails on its identifier, and that message does not mention whom it belongs to.
    const Case cases[] = {
        {"own",
         {{"node1.1.r", "node1"}, {"node1.2.r", "node1"}},
         2,
         {"RES_SYNC: Received reservation node1.1.r from schedd.\n",
          "RES_SYNC: Received reservation node1.2.r from schedd.\n",
          "RES_SYNC: Received end of reservations from schedd.\n"}},
        {"others",
         {{"node2.1.r", "node2"},
          {"node1.4.r", "nowhere"},
          {"node1.5.r", "node1"},
          {"node1/../x", "node1"}},
         1,
         {"RES_SYNC: Refused reservation node2.1.r from schedd on node1: it belongs to schedd "
          "host \"node2\".\n",
          "RES_SYNC: Refused reservation node1.4.r from schedd on node1: it belongs to schedd "
          "host \"nowhere\".\n",
          "RES_SYNC: Refused a reservation from schedd on node1: its identifier \"node1/../x\" "
          "breaks the identifier rule.\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryStream s;
        for (const HeldReservation &r : c.held) ASSERT_TRUE(routeReservation(s, r));
        // The closing integer is 0 here, whereas reply() closes its own list with -1, so the
        // receipt must not depend on finding -1.
        Element *end = Element::allocate_int(0);
        ASSERT_TRUE(Element::route(s, end));
        end->deallocate();
        s.rewind();
        LogCapture log(DBG_ALWAYS | DBG_RESERVATION);
        ReservationExchange exchange(string("node1"));
        // Refusals do not fail the receipt: it returns 1 even for the case with three of them.
        EXPECT_EQ(exchange.receive(s), 1) << log->text();
        EXPECT_EQ(exchange.receivedCount(), c.kept);
        for (const std::string &line : c.lines) EXPECT_TRUE(log->contains(line)) << line;
        EXPECT_FALSE(log->contains("Error receiving reservations"));
    }
}

// Anything but reservations and the integer that ends them, or an end that
// never comes, fails the receipt and lets go of what was read.
TEST_F(ReservationExchangeTest, AnotherElementOrAMissingEndFailsTheReceipt) {
    // The type's name is taken from type_to_string(), so a renamed type does not break the test;
    // the number before it is fixed.
    const std::string unexpected = std::string("RES_SYNC: Received unexpected data type (55:") +
                                   type_to_string(ZV_StringType) + ") from schedd.\n";
    struct Case {
        const char *name;
        bool text_element;
        const char *line;
    };
    // Both streams begin with an acceptable reservation, so the failure comes after something was
    // already read: once at a string element, once because the stream runs out.
    for (const Case &c : {Case{"a text", true, unexpected.c_str()}, Case{"no end", false, ""}}) {
        SCOPED_TRACE(c.name);
        MemoryStream s;
        ASSERT_TRUE(routeReservation(s, {"node1.1.r", "node1"}));
        if (c.text_element) {
            Element *text = Element::allocate_string("x");
            ASSERT_TRUE(Element::route(s, text));
            text->deallocate();
        }
        s.rewind();
        LogCapture log(DBG_ALWAYS | DBG_RESERVATION);
        ReservationExchange exchange(string("node1"));
        EXPECT_EQ(exchange.receive(s), 0);
        EXPECT_TRUE(log->contains(c.line)) << log->text();
        EXPECT_TRUE(
            log->contains("RES_SYNC: Error receiving reservations from schedd on node1.\n"));
        EXPECT_FALSE(log->contains("Received end of reservations"));
    }
}

// Nothing is reconciled yet: the answer is the end marker alone.
TEST_F(ReservationExchangeTest, TheAnswerIsTheEndMarkerAndTheCounts) {
    MemoryStream in;
    ASSERT_TRUE(sendHeldReservations(in, {{"node1.1.r", "node1"}, {"node1.2.r", "node1"}}));
    in.rewind();
    LogCapture log(DBG_ALWAYS | DBG_RESERVATION);
    ReservationExchange exchange(string("node1"));
    // Asserted, not just expected, because the counts that reply() logs rest on this receipt
    // having succeeded.
    ASSERT_EQ(exchange.receive(in), 1);
    MemoryStream out;
    EXPECT_EQ(exchange.reply(out), 1);
    out.rewind();
    // Starts null and is set by route_decode(); the test gives the element back with deallocate()
    // once its type and value are checked.
    Element *el = nullptr;
    ASSERT_TRUE(Element::route_decode(out, el));
    EXPECT_EQ(el->type(), ZV_IntegerType);
    EXPECT_EQ(el->to_int(), -1);
    el->deallocate();
    for (const char *id : {"node1.1.r", "node1.2.r"})
        EXPECT_TRUE(log->contains(std::string("RES_SYNC: reconciling Reservation ") + id +
                                  " from schedd on node1 is not built yet; it is not entered and "
                                  "nothing is sent back for it.\n"));
    EXPECT_TRUE(log->contains("RES_SYNC: Sending end of reservations marker.\n"));
    EXPECT_TRUE(log->contains("RES_SYNC: Received 2 reservations from schedd on node1, sent 0.\n"))
        << log->text();
}

}  // namespace

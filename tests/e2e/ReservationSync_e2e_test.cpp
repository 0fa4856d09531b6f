// The reservation exchange end to end: the real central manager and a fake
// job-queue daemon on loopback that holds two reservations. From version 133
// the manager opens the exchange after a reset (131); below it the daemon
// starts the exchange itself (132).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvSocket.h"
#include "tests/e2e/NegotiatorRun.h"
#include "tests/peers/ReservationWire.h"
#include "tests/peers/WireClient.h"
#include "tests/peers/WireSchedd.h"

namespace {

// Two tests each start a manager process next to a WireSchedd and look at the exchange from both
// ends: the integers the manager sent back and the lines in its log. The WireSchedd comes first,
// because its port goes into the manager's configuration, and reset() connects only after the log
// shows the listening line. The first test then waits for the exchange on the order's connection;
// the second plays the daemon itself through sendReservationSync.
constexpr const char *RECEIVED_TWO =
    "RES_SYNC: Received 2 reservations from schedd on 127.0.0.1, sent 0.\n";
const std::vector<HeldReservation> TWO = {{"127.0.0.1.1.r", "127.0.0.1"},
                                          {"127.0.0.1.2.r", "127.0.0.1"}};

class Negotiator : public NegotiatorRun {
public:
    explicit Negotiator(int schedd_port)
        : NegotiatorRun("D_ALWAYS D_RESERVATION D_SCHEDULE",
                        "MIN_CM_CYCLE_DELAY = 0\nMAX_CM_CYCLE_DELAY = 1\nSCHEDD_STREAM_PORT = " +
                            std::to_string(schedd_port) + "\n") {}
};

// The version is the same one the test gives its WireSchedd. The transaction's reply is dropped,
// so callers judge the reset by what the manager does next.
void reset(const Negotiator &n, int version) {
    wireTransaction(ZvSocket::connectInet("127.0.0.1", n.port, 10000), version,
                    zv_route_word(ZV_XactSchedd, ZV_XactCM, ScheddResetCmd), {});
}

TEST(ReservationSync, AResetFromVersion133ExchangesReservationsOnTheOrdersConnection) {
    WireSchedd schedd(jobListWords("127.0.0.1", {}, 0), 133);
    ASSERT_TRUE(schedd.ok());
    schedd.holdReservations(TWO);
    Negotiator n(schedd.port());
    ASSERT_TRUE(n.logShows("Listening on stream port " + std::to_string(n.port) + "\n"))
        << n.logText();
    reset(n, 133);
    ASSERT_TRUE(schedd.waitForCode(SendAllReservationsCmd, NegotiatorRun::DEADLINE.count()))
        << n.logText();
    // The order's arrival does not mean the exchange is over, so the reply is polled before it is
    // compared. The manager sends no reservations (its log says "sent 0"), and a lone -1 is all
    // that comes back.
    EXPECT_TRUE(
        waitUntil([&] { return !schedd.reservationReply().empty(); }, NegotiatorRun::DEADLINE));
    EXPECT_EQ(schedd.reservationReply(), std::vector<int>{-1});
    EXPECT_TRUE(n.logShows(RECEIVED_TWO)) << n.logText();
    EXPECT_EQ(n.stop(), 0) << n.logText();
}

TEST(ReservationSync, ABacklevelDaemonStartsTheExchangeAndTheManagerServesOn) {
    WireSchedd schedd(jobListWords("127.0.0.1", {}, 0), 132);
    ASSERT_TRUE(schedd.ok());
    Negotiator n(schedd.port());
    ASSERT_TRUE(n.logShows("Listening on stream port " + std::to_string(n.port) + "\n"))
        << n.logText();
    // Its 131 is empty and acknowledged.
    reset(n, 132);
    ASSERT_TRUE(schedd.waitForCode(SendAllReservationsCmd, NegotiatorRun::DEADLINE.count()))
        << n.logText();
    EXPECT_TRUE(
        n.logShows("The Schedd version is 132. The Schedd on 127.0.0.1 will use the "
                   "ReservationSync transaction to synchronize reservation data.\n"));
    // Checked only once the log shows the manager's choice, so that an empty reply is not just one
    // that has yet to arrive.
    EXPECT_TRUE(schedd.reservationReply().empty());

    ReservationsBack back = sendReservationSync(n.port, 132, TWO, true);
    EXPECT_TRUE(back.whole);
    EXPECT_EQ(back.integers, std::vector<int>{-1});
    EXPECT_TRUE(n.logShows(RECEIVED_TWO)) << n.logText();

    // Closing before the acknowledgement: logged, and the next exchange is
    // served.
    back = sendReservationSync(n.port, 132, TWO, false);
    EXPECT_EQ(back.integers, std::vector<int>{-1});
    EXPECT_TRUE(n.logShows("RES_SYNC: Error Receiving acknowldegement from schedd on 127.0.0.1.\n"))
        << n.logText();
    // An empty list logs "Received 0", a line neither exchange above could have written, so it
    // shows that this one was served after the broken one.
    back = sendReservationSync(n.port, 132, {}, true);
    EXPECT_TRUE(back.whole);
    EXPECT_EQ(back.integers, std::vector<int>{-1});
    EXPECT_TRUE(n.logShows("RES_SYNC: Received 0 reservations from schedd on 127.0.0.1, sent 0.\n"))
        << n.logText();
    EXPECT_EQ(n.stop(), 0) << n.logText();
}

}  // namespace

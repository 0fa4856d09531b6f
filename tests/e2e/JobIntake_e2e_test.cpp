// New jobs end to end: a fake job-queue daemon on loopback sends JobNew (7)
// to the real central manager, which merges them as they arrive under the
// external scheduler kind and at its next pass under the default kind; a
// daemon's reset brings the orders that resynchronise it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvSocket.h"
#include "tests/e2e/NegotiatorRun.h"
#include "tests/peers/WireClient.h"
#include "tests/peers/WireSchedd.h"

namespace {

constexpr std::chrono::milliseconds DEADLINE{60000};
constexpr int PROTOCOL_VERSION = 234;

// The central manager; the fake daemon's connections come from 127.0.0.1,
// the one machine it knows.
class Negotiator : public NegotiatorRun {
public:
    explicit Negotiator(const std::string &settings = "SCHEDULER_TYPE = API\n")
        : NegotiatorRun("D_JOBQUEUE D_ALWAYS D_RESERVATION", settings) {}
};

FileDesc *connect(int port) {
    return ZvSocket::connectInet("127.0.0.1", port, 10000);
}

TEST(JobIntake, NewJobsOfTheSendingDaemonAreMergedAndOthersAreRefused) {
    Negotiator n;
    ASSERT_TRUE(n.logShows("Listening on stream port " + std::to_string(n.port) + "\n"))
        << n.logText();
    // The daemon says it is up first, as one does when it starts.
    wireTransaction(connect(n.port), PROTOCOL_VERSION,
                    zv_route_word(ZV_XactSchedd, ZV_XactCM, ScheddResetCmd), {});
    ASSERT_TRUE(n.logShows("Schedd on machine 127.0.0.1 is up\n")) << n.logText();
    const int word = zv_route_word(ZV_XactSchedd, ZV_XactCM, JobNewCmd);

    WireReply r = wireTransaction(connect(n.port), PROTOCOL_VERSION, word,
                                  jobListWords("127.0.0.1", {1, 2}, 2));
    EXPECT_TRUE(r.replied);
    EXPECT_EQ(r.ack, 1);
    EXPECT_TRUE(n.logShows("Job 127.0.0.1.1 added to jobpath.\n")) << n.logText();
    EXPECT_TRUE(n.logShows("Step 127.0.0.1.2.1 added to global_steppath.\n")) << n.logText();

    // Another daemon's job is not taken from this one.
    r = wireTransaction(connect(n.port), PROTOCOL_VERSION, word, jobListWords("node9", {3}, 1));
    EXPECT_FALSE(r.replied);
    EXPECT_TRUE(n.logShows("Job node9.3 discarded")) << n.logText();

    // A list cut short of its end, and garbage, take nothing.
    std::vector<int> cut = jobListWords("127.0.0.1", {4}, 1);
    cut.resize(cut.size() / 2);
    r = wireTransaction(connect(n.port), PROTOCOL_VERSION, word, cut);
    EXPECT_FALSE(r.replied);
    r = wireTransaction(connect(n.port), PROTOCOL_VERSION, word, {7, 7, 7});
    EXPECT_FALSE(r.replied);
    EXPECT_TRUE(n.logShows("Cannot receive Job from schedd\n")) << n.logText();
    EXPECT_EQ(n.logText().find("Job 127.0.0.1.4 added"), std::string::npos) << n.logText();
    EXPECT_EQ(n.stop(), 0) << n.logText();
}

// The default kind takes the jobs in at its next pass; passes come each
// second here. The orders of the reset go to a port nobody serves.
TEST(JobIntake, UnderTheDefaultKindNewJobsAreMergedAtTheNextPass) {
    Negotiator n("MIN_CM_CYCLE_DELAY = 0\nMAX_CM_CYCLE_DELAY = 1\nSCHEDD_STREAM_PORT = 1\n");
    ASSERT_TRUE(n.logShows("Listening on stream port " + std::to_string(n.port) + "\n"))
        << n.logText();
    wireTransaction(connect(n.port), PROTOCOL_VERSION,
                    zv_route_word(ZV_XactSchedd, ZV_XactCM, ScheddResetCmd), {});
    ASSERT_TRUE(n.logShows("Schedd on machine 127.0.0.1 is up\n")) << n.logText();
    WireReply r = wireTransaction(connect(n.port), PROTOCOL_VERSION,
                                  zv_route_word(ZV_XactSchedd, ZV_XactCM, JobNewCmd),
                                  jobListWords("127.0.0.1", {1, 2}, 2));
    EXPECT_TRUE(r.replied);
    EXPECT_EQ(r.ack, 1);
    EXPECT_TRUE(n.logShows("Job 127.0.0.1.2 added to jobpath.\n")) << n.logText();
    EXPECT_TRUE(n.logShows("Step 127.0.0.1.1.0 added to global_steppath.\n")) << n.logText();
    EXPECT_TRUE(n.logShows("Step 127.0.0.1.2.1 added to global_steppath.\n")) << n.logText();
    EXPECT_EQ(n.stop(), 0) << n.logText();
}

// A reset brings the reservations (131), the send-all (25) and the queue
// enable (118) in the order the daemon's version asks for; the jobs of the
// send-all reply are merged, and a step the daemon no longer reports goes.
TEST(JobIntake, AResetResynchronisesTheDaemonByItsVersionAndMergesItsJobs) {
    struct Case {
        int version;
        std::vector<int> orders;
        const char *line;
    };
    const Case cases[] = {
        {133,
         {SendAllReservationsCmd, SendAllJobsCmd, EnableNegotiatorQueue},
         "Synchronize reservations with schedd on 127.0.0.1.\n"},
        {132,
         {SendAllJobsCmd, EnableNegotiatorQueue, SendAllReservationsCmd},
         "The Schedd version is 132. The Schedd on 127.0.0.1 will use the ReservationSync "
         "transaction to synchronize reservation data.\n"},
        {89,
         {SendAllJobsCmd, EnableNegotiatorQueue},
         "SendAllReservations will not be sent to backlevel Schedd on 127.0.0.1.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        WireSchedd schedd(jobListWords("127.0.0.1", {5, 6}, 2), c.version);
        ASSERT_TRUE(schedd.ok());
        Negotiator n("MIN_CM_CYCLE_DELAY = 0\nMAX_CM_CYCLE_DELAY = 1\nSCHEDD_STREAM_PORT = " +
                     std::to_string(schedd.port()) + "\n");
        ASSERT_TRUE(n.logShows("Listening on stream port " + std::to_string(n.port) + "\n"))
            << n.logText();
        wireTransaction(connect(n.port), c.version,
                        zv_route_word(ZV_XactSchedd, ZV_XactCM, ScheddResetCmd), {});
        ASSERT_TRUE(schedd.waitForCode(c.orders.back(), DEADLINE.count())) << n.logText();
        // Orders about the merged steps travel on a queue of their own.
        std::vector<int> resync;
        for (int code : schedd.codes())
            if (code == SendAllReservationsCmd || code == SendAllJobsCmd ||
                code == EnableNegotiatorQueue)
                resync.push_back(code);
        resync.resize(std::min(resync.size(), c.orders.size()));
        EXPECT_EQ(resync, c.orders) << n.logText();
        EXPECT_TRUE(n.logShows(c.line)) << n.logText();
        if (c.version >= 133) {
            // None of the central manager's own, then its end marker.
            EXPECT_TRUE(waitUntil([&] { return !schedd.reservationReply().empty(); }, DEADLINE));
            EXPECT_EQ(schedd.reservationReply(), std::vector<int>{-1});
        }
        for (const char *job : {"127.0.0.1.5", "127.0.0.1.6"}) {
            EXPECT_TRUE(n.logShows("Job " + std::string(job) + " added to jobpath.\n"))
                << n.logText();
            EXPECT_TRUE(n.logShows("Step " + std::string(job) + ".1 added to global_steppath.\n"))
                << n.logText();
        }

        // A job the daemon filed since, and no longer holds at its next reset.
        WireReply r = wireTransaction(connect(n.port), c.version,
                                      zv_route_word(ZV_XactSchedd, ZV_XactCM, JobNewCmd),
                                      jobListWords("127.0.0.1", {3}, 1));
        EXPECT_EQ(r.ack, 1);
        ASSERT_TRUE(n.logShows("Step 127.0.0.1.3.0 added to global_steppath.\n")) << n.logText();
        wireTransaction(connect(n.port), c.version,
                        zv_route_word(ZV_XactSchedd, ZV_XactCM, ScheddResetCmd), {});
        EXPECT_TRUE(
            n.logShows("cm::verify_steps: Remove step 127.0.0.1.3.0 which is no longer "
                       "reported by its schedd.\n"))
            << n.logText();
        const std::string text = n.logText();
        EXPECT_EQ(text.find("Remove step 127.0.0.1.5."), std::string::npos) << text;
        EXPECT_EQ(text.find("Remove step 127.0.0.1.6."), std::string::npos) << text;
        EXPECT_EQ(n.stop(), 0) << n.logText();
    }
}

// On a local cluster of a scale-across configuration, a reset (180) from a
// job-queue daemon of the main cluster brings the remote send-all (181) and
// queue enable (182), never a reservation order; a back-level daemon is
// named all the same.
TEST(JobIntake, ARemoteResetBringsTheRemoteOrdersAndNoReservationOrder) {
    for (int version : {PROTOCOL_VERSION, 89}) {
        SCOPED_TRACE(version);
        WireSchedd schedd(jobListWords("127.0.0.1", {}, 0), version);
        ASSERT_TRUE(schedd.ok());
        const std::string port = std::to_string(schedd.port());
        Negotiator n(
            "MIN_CM_CYCLE_DELAY = 0\nMAX_CM_CYCLE_DELAY = 1\nSCHEDD_STREAM_PORT = " + port +
            "\ncluster main {\n  MAIN_SCALE_ACROSS_CLUSTER = true\n"
            "  CENTRAL_MANAGER_HOST = 127.0.0.1\n  CENTRAL_MANAGER_PORT = " +
            std::to_string(probeFreePort()) +
            "\n  INBOUND_HOSTS = 127.0.0.1\n  INBOUND_SCHEDD_PORT = " + port +
            "\n}\ncluster east {\n  LOCAL = true\n  ALLOW_SCALE_ACROSS_JOBS = true\n"
            "  CENTRAL_MANAGER_HOST = 127.0.0.1\n}\n");
        ASSERT_TRUE(n.logShows("Listening on stream port " + std::to_string(n.port) + "\n"))
            << n.logText();
        wireTransaction(connect(n.port), version,
                        zv_route_word(ZV_XactSchedd, ZV_XactCM, RemoteScheddResetCmd), {});
        ASSERT_TRUE(schedd.waitForCode(RemoteEnableNegotiatorQueue, DEADLINE.count()))
            << n.logText();
        // Whatever else the reset sends has gone out, and its lines are
        // written, once the daemon has ended.
        EXPECT_EQ(n.stop(), 0) << n.logText();
        const std::string text = n.logText();
        std::vector<int> resync;
        for (int code : schedd.codes())
            if (code == SendAllReservationsCmd || code == SendAllJobsCmd ||
                code == EnableNegotiatorQueue || code == RemoteSendAllJobsCmd ||
                code == RemoteEnableNegotiatorQueue)
                resync.push_back(code);
        EXPECT_EQ(resync, (std::vector<int>{RemoteSendAllJobsCmd, RemoteEnableNegotiatorQueue}))
            << text;
        // The daemon holds no job: its empty list is taken whole.
        EXPECT_EQ(text.find("Giving up transaction RemoteSendAllJobsCmd"), std::string::npos)
            << text;
        EXPECT_EQ(text.find("SendAllReservations will not be sent to backlevel Schedd on "
                            "127.0.0.1.\n") != std::string::npos,
                  version <= 89)
            << text;
    }
}

}  // namespace

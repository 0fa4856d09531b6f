// The stand-ins with the real central manager: the execution stand-in's
// report brings its machine up; the job-queue stand-in's reset brings the
// resynchronising orders, which it answers, and its jobs are filed; its
// stop says it is shutting down. A job file with a bad line, or jobs of a
// user it may not hand in, are refused before anything is sent. A second
// job file goes in once the first's steps have run. A preempt and a resume
// order, sent as the central manager sends them, stop and continue a run,
// and the central manager takes the reports that follow.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/util/String.h"
#include "tests/e2e/StandinCluster.h"
#include "tests/peers/WireClient.h"
#include "tests/support/RunGate.h"

namespace {

TEST(Standins, TheirMachineComesUpTheirResetIsAnsweredAndTheirJobsAreFiled) {
    StandinCluster c;
    ASSERT_TRUE(c.startMachine()) << c.report();
    ASSERT_TRUE(c.startSchedd("small /bin/echo \"a b\"\nbig /bin/true\n"));
    ASSERT_TRUE(c.logShows("Schedd on machine 127.0.0.1 is up\n")) << c.report();
    EXPECT_TRUE(c.scheddShows("answered SendAllJobs with 0 jobs.\n")) << c.report();
    EXPECT_TRUE(c.scheddShows("the central manager enabled its queue.\n")) << c.report();
    EXPECT_TRUE(c.logShows("Job 127.0.0.1.2 added to jobpath.\n")) << c.report();
    EXPECT_TRUE(c.logShows("Step 127.0.0.1.1.0 added to global_steppath.\n")) << c.report();
    EXPECT_TRUE(c.logShows("Step 127.0.0.1.2.0 added to global_steppath.\n")) << c.report();
    // A daemon at this version synchronises its reservations on the
    // connection: it holds none, and the exchange ends without an error.
    EXPECT_TRUE(c.scheddShows("synchronised reservations: none held here.\n")) << c.report();
    EXPECT_EQ(c.logText().find("RES_SYNC: Error"), std::string::npos) << c.report();

    EXPECT_EQ(StandinCluster::stop(*c.schedd), 0) << c.report();
    EXPECT_TRUE(c.logShows("@@@ ScheddShutdown machine 127.0.0.1\n")) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.startd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.negotiator), 0) << c.report();
}

TEST(Standins, ABadJobFileOrAnotherUsersJobsAreRefusedBeforeAnythingIsSent) {
    StandinCluster c;
    ASSERT_TRUE(c.startNegotiator()) << c.report();
    ASSERT_TRUE(c.startSchedd("small /bin/true\nsmall echo x\n"));
    ASSERT_TRUE(c.schedd->waitExit(StandinCluster::DEADLINE));
    EXPECT_TRUE(c.schedd->exitedNormally());
    EXPECT_EQ(c.schedd->exitCode(), 2);
    EXPECT_NE(
        c.scheddText().find("is refused: line 2: the program \"echo\" is not an absolute path"),
        std::string::npos)
        << c.scheddText();

    // Root's jobs are never handed in; another user's only by root.
    c.user = getuid() == 0 ? "root" : "nobody";
    ASSERT_TRUE(c.startSchedd("small /bin/true\n"));
    ASSERT_TRUE(c.schedd->waitExit(StandinCluster::DEADLINE));
    EXPECT_TRUE(c.schedd->exitedNormally());
    EXPECT_EQ(c.schedd->exitCode(), 2);
    EXPECT_NE(c.scheddText().find("refuses to hand in jobs: "), std::string::npos)
        << c.scheddText();
    EXPECT_EQ(StandinCluster::stop(*c.negotiator), 0) << c.report();
    EXPECT_EQ(c.logText().find("ScheddReset"), std::string::npos) << c.logText();
}

TEST(Standins, ASecondJobFileIsHandedInOnceTheFirstsStepsHaveRun) {
    StandinCluster c;
    ASSERT_TRUE(c.startNegotiator()) << c.report();
    ASSERT_TRUE(c.startStartd());
    std::ofstream(c.tmp / "jobs2.txt") << "small /bin/true\n";
    ASSERT_TRUE(c.startSchedd("small /bin/true\n", {"-J", c.tmp / "jobs2.txt"}));
    ASSERT_TRUE(c.scheddShows("handed in job 127.0.0.1.2 of class small as step 127.0.0.1.2.0.\n"))
        << c.report();
    ASSERT_TRUE(c.logShows("Step 127.0.0.1.2.0 added to global_steppath.\n")) << c.report();
    const std::string out = c.scheddText();
    const size_t ran = out.find("step 127.0.0.1.1.0 runs as pid ");
    ASSERT_NE(ran, std::string::npos) << c.report();
    EXPECT_LT(ran, out.find("handed in job 127.0.0.1.2 ")) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.schedd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.startd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.negotiator), 0) << c.report();
}

// The order as the central manager's send queue writes it, to the job-queue
// stand-in's port; its one-int answer.
WireReply order(const StandinCluster &c, int code, const std::function<bool(ZvStream &)> &body) {
    return wireExchange(ZvSocket::connectInet("127.0.0.1", c.schedd_port, 10000),
                        ZV_PROTOCOL_VERSION, zv_route_word(ZV_XactCM, ZV_XactSchedd, code), body);
}

TEST(Standins, APreemptAndAResumeOrderStopAndContinueTheRunAndAreReported) {
    StandinCluster c;
    RunGate gate(c.tmp / "gate");
    ASSERT_TRUE(gate.ok());
    ASSERT_TRUE(c.startNegotiator()) << c.report();
    ASSERT_TRUE(c.startStartd());
    ASSERT_TRUE(c.startSchedd("small /usr/bin/flock -s " + (c.tmp / "gate") + " /bin/true\n"));
    ASSERT_TRUE(c.scheddShows("reported JobStartedCmd (9) for step 127.0.0.1.1.0: answered 1.\n"))
        << c.report();
    WireReply preempt = order(c, JobPreemptCmd, [](ZvStream &s) {
        string id("127.0.0.1.1.0"), by("127.0.0.1.2.0");
        int adapter_preemptable = 1;
        return s.route(id) > 0 && s.route(by) > 0 && s.route(adapter_preemptable) > 0;
    });
    EXPECT_TRUE(preempt.replied && preempt.ack == 1) << c.report();
    EXPECT_TRUE(c.logShows("Got JobPreempted command for 127.0.0.1.1.0 errorCode 1 \n"))
        << c.report();
    WireReply resume = order(c, JobResumeCmd, [](ZvStream &s) {
        string id("127.0.0.1.1.0");
        return s.route(id) > 0;
    });
    EXPECT_TRUE(resume.replied && resume.ack == 1) << c.report();
    EXPECT_TRUE(c.logShows("Got JobResumed command for 127.0.0.1.1.0 errorCode 1 \n"))
        << c.report();
    EXPECT_TRUE(c.scheddShows("reported JobResumedCmd (99) for step 127.0.0.1.1.0: answered 1.\n"))
        << c.report();
    gate.openUp();
    EXPECT_TRUE(
        c.scheddShows("reported JobCompletedCmd (10) for step 127.0.0.1.1.0 with completion "
                      "code 0: answered 1.\n"))
        << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.schedd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.startd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.negotiator), 0) << c.report();
}

}  // namespace

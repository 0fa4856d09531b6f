// Job-control requests end to end: the real central manager, a fake
// job-queue daemon and a forwarded execution-daemon report of its one
// machine; each request sent as a tool sends it, over TCP with a credential
// of the test's munged.
// - An administrator's move of a job with a running step is refused with
//   -32 and sends nothing; of a job of two idle steps answers 0 and sends
//   one move order; a second move of it finds the move under way.
// - A vacate of the running step sends its daemon the terminate order.
// - The machine's notices, once its master reported that it runs a startd:
//   a drain from another user is logged and changes nothing; from the
//   daemons' identity it sets "Drain" and takes the machine off the server
//   path; a resume with nothing running sets "Idle" and puts it back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/api/zvapi.h"
#include "lib/config/ZvMoveJobParms.h"
#include "lib/config/ZvPreemptParms.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/Job.h"
#include "lib/job/Preemption.h"
#include "lib/job/Step.h"
#include "tests/e2e/CredentialedRequest.h"
#include "tests/e2e/NegotiatorRun.h"
#include "tests/peers/FakeResourceManager.h"
#include "tests/peers/StartOrderSchedd.h"
#include "tests/peers/WireClient.h"
#include "tests/support/TestMunged.h"

namespace {

constexpr int PROTOCOL_VERSION = 234;
const char *const RUNNING = "127.0.0.1.1.0";
const std::string STANZAS =
    "user default {\n}\ngroup default {\n}\nclass default {\n  user default {\n  }\n}\n"
    "class small {\n  user default {\n  }\n}\nclass big {\n  user default {\n  }\n}\n"
    "machine 127.0.0.1 {\n  MAX_STARTERS = 1\n  CLASS = small(1)\n}\n";

// The central manager of the one machine, root its administrator, its
// job-queue daemon at schedd_port.
std::string settings(int schedd_port) {
    return TestMunged::configLine() + "SCHEDD_STREAM_PORT = " + std::to_string(schedd_port) +
           "\nMIN_CM_CYCLE_DELAY = 0\nMAX_CM_CYCLE_DELAY = 1\nZORVA_ADMIN = root\n"
           "CENTRAL_MANAGER_LIST = 127.0.0.1\n";
}

// The machine's execution daemon reported idle, through a resource
// manager: the machine is on the server path.
bool reportedIdle(NegotiatorRun &n) {
    StartdReport idle{"127.0.0.1"};
    return sendForwardedReport(ZvSocket::connectInet("127.0.0.1", n.collector_port, 10000),
                               PROTOCOL_VERSION, forwardedReport({{"rack", {idle}}})) &&
           n.logShows("Adding machine 127.0.0.1 to server list");
}

int move(int port, const char *job) {
    ZvMoveJobParms p(CmdParms::CMD_FROM_USER);
    p.job_id = job;
    p.cluster_name = "elsewhere";
    return credentialedRequest(port, "root", MoveJobCmd, p);
}

// A machine notice sent as user from the machine, the credential's text
// after the route word; no answer comes.
bool notice(int port, const char *user, int code) {
    const int word = zv_route_word(ZV_XactMaster, ZV_XactCM, code);
    Vector<unsigned int> packed(0, 5);
    if (!TestMunged::credentialAs(user, word, packed)) return false;
    // The packed form back to the text munge made.
    std::string text;
    for (int i = 1; i < packed.size(); i++)
        for (int k = 0; k < 4; k++) text += static_cast<char>(packed[i] >> (24 - 8 * k));
    text.resize(packed[0]);
    ZvStream s(ZvSocket::connectInet("127.0.0.1", port, 10000));
    s.encode();
    int version = ZV_PROTOCOL_VERSION;
    int w = word;
    string credential(text.c_str());
    return s.route(version) > 0 && s.route(w) > 0 && s.route(credential) > 0 && s.endofrecord(TRUE);
}

// The machine's startd state as a query of the central manager shows it.
std::string startdState() {
    void *q = zv_query(MACHINES);
    if (q == nullptr) return "<no query>";
    char host[] = "127.0.0.1";
    char *names[] = {host, nullptr};
    std::string shown = "<none>";
    int count = 0, err = 0;
    if (zv_set_request(q, QUERY_HOST, names, ALL_DATA) == 0) {
        void *m = zv_get_objs(q, ZV_CM, nullptr, &count, &err);
        char *state = nullptr;
        if (m != nullptr && zv_get_data(m, ZV_MachineStartdState, &state) == 0 && state != nullptr)
            shown = state;
        free(state);
    }
    zv_free_objs(q);
    zv_deallocate(q);
    return shown;
}

// The master's report that the machine runs a startd and no job-queue
// daemon; no answer comes.
bool runsAStartd(int port) {
    ZvStream s(ZvSocket::connectInet("127.0.0.1", port, 10000));
    s.encode();
    int version = ZV_PROTOCOL_VERSION;
    int word = zv_route_word(ZV_XactMaster, ZV_XactCM, SendDaemonsRunsHereCmd);
    int startd = 1, schedd = 0;
    return s.route(version) > 0 && s.route(word) > 0 && s.route(startd) > 0 &&
           s.route(schedd) > 0 && s.endofrecord(TRUE);
}

size_t movesSent(StartOrderSchedd &schedd) {
    size_t n = 0;
    for (const StartOrderSchedd::StepOrder &o : schedd.orders()) n += o.code == MoveJobCmd;
    return n;
}

TEST(JobControl, AMoveTakesOnlyAnIdleJobAndAVacateEndsTheRunningStep) {
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    if (getuid() != 0) GTEST_SKIP() << "the administrator's credential needs root";
    StartOrderSchedd schedd;
    ASSERT_TRUE(schedd.ok());
    NegotiatorRun n("D_ALWAYS D_DETAIL D_SCHEDULE", settings(schedd.port()), STANZAS);
    ASSERT_TRUE(n.logShows("Listening on stream port " + std::to_string(n.collector_port) + "\n"))
        << n.logText();
    wireTransaction(ZvSocket::connectInet("127.0.0.1", n.port, 10000), PROTOCOL_VERSION,
                    zv_route_word(ZV_XactSchedd, ZV_XactCM, ScheddResetCmd), {});
    ASSERT_TRUE(n.logShows("Schedd on machine 127.0.0.1 is up\n")) << n.logText();
    ASSERT_TRUE(reportedIdle(n)) << n.logText();

    // Job 1's first step runs on the one starter; every other step is of a
    // class no machine serves and stays idle.
    WireReply filed =
        wireTransaction(ZvSocket::connectInet("127.0.0.1", n.port, 10000), PROTOCOL_VERSION,
                        zv_route_word(ZV_XactSchedd, ZV_XactCM, JobNewCmd),
                        jobListWords("127.0.0.1", {1, 2}, 2, [](Job &job, Step &step) {
                            const bool runs = job.number() == 1 && step.number() == 0;
                            step.stepVars().jobClass(runs ? "small" : "big");
                        }));
    ASSERT_TRUE(filed.replied);
    ASSERT_TRUE(schedd.waitForStart(RUNNING)) << n.logText();
    const int dispatch = static_cast<int>(schedd.starts().front().dispatch);
    for (const auto &[code, ints] : std::vector<std::pair<int, std::vector<int>>>{
             {JobStartingCmd, {}}, {JobStartedCmd, {dispatch}}})
        EXPECT_EQ(sendStepReport(n.port, PROTOCOL_VERSION, code, RUNNING, ints).ack, 1) << code;
    ASSERT_TRUE(n.logShows(std::string("ZV: Step ") + RUNNING +
                           ": state change PENDING(old)->STARTING(cur)->RUNNING(new)\n"))
        << n.logText();

    EXPECT_EQ(move(n.port, "127.0.0.1.1"), -32) << n.logText();
    EXPECT_EQ(move(n.port, "127.0.0.1.2"), 0) << n.logText();
    ASSERT_TRUE(schedd.waitForOrders(1)) << n.logText();
    for (const char *step : {"127.0.0.1.2.0", "127.0.0.1.2.1"})
        EXPECT_TRUE(n.logShows(std::string("Step ") + step + " enqueued HOLD\n")) << step;
    EXPECT_EQ(move(n.port, "127.0.0.1.2"), -32) << n.logText();

    ZvPreemptParms p(CmdParms::CMD_FROM_USER);
    p.preempt_type = PREEMPT_STEP;
    p.preempt_method = ZV_PREEMPT_VACATE;
    p.step_list.insert(string(RUNNING));
    EXPECT_EQ(credentialedRequest(n.port, "root", JobPreemptCmd, p), 0) << n.logText();
    // The daemon's queue sends in order: whatever the refused moves had
    // sent would have come before the terminate order.
    ASSERT_TRUE(schedd.waitForOrders(2)) << n.logText();
    const std::vector<StartOrderSchedd::StepOrder> orders = schedd.orders();
    EXPECT_EQ(orders[0].code, MoveJobCmd);
    EXPECT_EQ(orders[0].id, "127.0.0.1.2");
    EXPECT_EQ(orders[0].text, "elsewhere");
    EXPECT_EQ(orders[1].code, JobTerminateCmd);
    EXPECT_EQ(orders[1].id, RUNNING);
    EXPECT_EQ(orders[1].text, "root");
    EXPECT_EQ(orders[1].value, TERMINATE_BY_VACATE);
    EXPECT_EQ(movesSent(schedd), 1u);
    EXPECT_TRUE(n.logShows(std::string("ZV: Step ") + RUNNING +
                           ": state change STARTING(old)->RUNNING(cur)->VACATE_PENDING(new)\n"))
        << n.logText();
    EXPECT_EQ(n.stop(), 0) << n.logText();
}

TEST(JobControl, OnlyTheMachinesDaemonsDrainAndResumeIt) {
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    if (getuid() != 0) GTEST_SKIP() << "a credential as another user needs root";
    // The locking lines tell when the master's report was applied.
    NegotiatorRun n("D_ALWAYS D_LOCKING", settings(1), STANZAS);
    ASSERT_TRUE(n.logShows("Listening on stream port " + std::to_string(n.collector_port) + "\n"))
        << n.logText();
    ASSERT_TRUE(reportedIdle(n)) << n.logText();
    setenv("ZORVA_MASTER_CONFIG", (n.tmp / "Zorva.cfg").c_str(), 1);
    ASSERT_TRUE(runsAStartd(n.port));
    ASSERT_TRUE(
        n.logShows("SendCMDaemonsRunsHereInboundTransaction::act(): Released lock for "
                   "machine 127.0.0.1.\n"))
        << n.logText();
    EXPECT_EQ(startdState(), "Idle") << n.logText();

    ASSERT_TRUE(notice(n.port, "nobody", DrainCmd));
    ASSERT_TRUE(
        n.logShows("Ignored transaction DrainCmd from 127.0.0.1: the sender is not "
                   "verified as a daemon of that machine"))
        << n.logText();
    EXPECT_EQ(startdState(), "Idle") << n.logText();

    ASSERT_TRUE(notice(n.port, "root", DrainCmd));
    ASSERT_TRUE(n.logShows("Deleting machine 127.0.0.1 from server list")) << n.logText();
    EXPECT_EQ(startdState(), "Drain") << n.logText();

    ASSERT_TRUE(notice(n.port, "root", ResumeCmd));
    ASSERT_TRUE(waitUntil(
        [&] { return countOf(n.logText(), "Adding machine 127.0.0.1 to server list") == 2; },
        NegotiatorRun::DEADLINE))
        << n.logText();
    EXPECT_EQ(startdState(), "Idle") << n.logText();
    unsetenv("ZORVA_MASTER_CONFIG");
    EXPECT_EQ(n.stop(), 0) << n.logText();
}

}  // namespace

// A migration order end to end on the local cluster: the jobs' owner orders
// a step that is not running to migrate, and the job-queue stand-in receives
// the refusal as a failed migration end with the 7315-838 text; another
// user's order is refused and sends nothing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "lib/config/MigrateParms.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "tests/e2e/StandinCluster.h"
#include "tests/support/TestMunged.h"

namespace {

// Sends the order for step as user over TCP, its credential made by the
// test's munged; the central manager answers nothing.
bool sendOrder(int port, const char *user, const char *step) {
    const int word = zv_route_word(ZV_XactCommand, ZV_XactCM, MigrateOrderCmd);
    MigrateParms p;
    p.stepId = step;
    p.fromHostList.insert(string("127.0.0.1"));
    p.toHostList.insert(string("127.0.0.1"));
    if (!TestMunged::credentialAs(user, word, p.encryption_data)) return false;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return false;
    }
    ZvStream s(new FileDesc(fd));
    s.encode();
    int version = ZV_PROTOCOL_VERSION;
    int w = word;
    return s.route(version) > 0 && s.route(w) > 0 && Element::route(s, &p) && s.endofrecord(TRUE);
}

size_t occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

TEST(MigrateOrder, TheOwnersOrderForAnIdleStepIsRefusedToItsJobQueueDaemon) {
    if (getuid() != 0) GTEST_SKIP() << "credentials of other users are made as root only";
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    StandinCluster c(TestMunged::configLine());
    ASSERT_TRUE(c.startNegotiator()) << c.report();
    // No machine serves the class: the step stays idle.
    ASSERT_TRUE(c.startSchedd("big /bin/true\n"));
    const std::string step = "127.0.0.1.1.0";
    ASSERT_TRUE(c.logShows("Step " + step + " added to global_steppath.\n")) << c.report();
    const std::string other = c.user == "daemon" ? "bin" : "daemon";

    ASSERT_TRUE(sendOrder(c.negotiator_port, other.c_str(), step.c_str()));
    ASSERT_TRUE(
        c.logShows("User " + other + " cannot migrate step " + step + "; the order is ignored.\n"))
        << c.report();

    ASSERT_TRUE(sendOrder(c.negotiator_port, c.user.c_str(), step.c_str()));
    const std::string refusal = "7315-838 Request to checkpoint or migrate job step " + step +
                                " is ignored because the job step is not running, current "
                                "state = IDLE.";
    ASSERT_TRUE(c.scheddShows("MigrateUpdate (239) for step " + step +
                              ": event 2, return code 1, message: "))
        << c.report();
    EXPECT_TRUE(c.logShows(refusal)) << c.report();
    // The daemon's queue sends in order: the other user's order, refused
    // before, sent nothing ahead of this one.
    const std::string sched = c.scheddText();
    EXPECT_EQ(occurrences(sched, "MigrateUpdate (239)"), 1u) << sched;
    EXPECT_NE(sched.find(refusal), std::string::npos) << sched;

    EXPECT_EQ(StandinCluster::stop(*c.schedd), 0) << c.report();
    EXPECT_EQ(StandinCluster::stop(*c.negotiator), 0) << c.report();
}

}  // namespace

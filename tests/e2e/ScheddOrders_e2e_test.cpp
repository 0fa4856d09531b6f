// Orders to a job-queue daemon end to end: the real central manager sends
// them on the machine's own send queue to a fake daemon on loopback, at the
// cluster's SCHEDD_STREAM_PORT.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/job/Step.h"
#include "tests/e2e/NegotiatorRun.h"
#include "tests/peers/FakeSchedd.h"
#include "tests/peers/WireClient.h"

namespace {

constexpr int PROTOCOL_VERSION = 234;

// The central manager, whose one machine's job-queue daemon listens at
// schedd_port.
class Negotiator : public NegotiatorRun {
public:
    explicit Negotiator(int schedd_port)
        : NegotiatorRun(
              "D_JOBQUEUE D_ALWAYS",
              "SCHEDD_STREAM_PORT = " + std::to_string(schedd_port) + "\nSCHEDULER_TYPE = API\n") {}
};

// Job 1 of 127.0.0.1, step 0 plain, step 1 dependent on a dependency that is
// false.
std::vector<int> oneJob() {
    return jobListWords("127.0.0.1", {1}, 2, [](Job &, Step &step) {
        if (step.number() != 1) return;
        step.dependency("1 == 0");
        step.flags(step.flags() | Step::FLAG_DEPENDENT_STEP);
    });
}

FileDesc *connect(int port) {
    return ZvSocket::connectInet("127.0.0.1", port, 10000);
}

TEST(ScheddOrders, EligibleAndNotRunOrdersReachTheJobQueueDaemon) {
    FakeSchedd schedd;
    ASSERT_TRUE(schedd.ok());
    Negotiator n(schedd.port());
    ASSERT_TRUE(n.logShows("Listening on stream port " + std::to_string(n.port) + "\n"))
        << n.logText();
    wireTransaction(connect(n.port), PROTOCOL_VERSION,
                    zv_route_word(ZV_XactSchedd, ZV_XactCM, ScheddResetCmd), {});
    ASSERT_TRUE(n.logShows("Schedd on machine 127.0.0.1 is up\n")) << n.logText();

    int before = static_cast<int>(time(nullptr));
    WireReply r = wireTransaction(connect(n.port), PROTOCOL_VERSION,
                                  zv_route_word(ZV_XactSchedd, ZV_XactCM, JobNewCmd), oneJob());
    ASSERT_TRUE(r.replied);
    EXPECT_EQ(r.ack, 1);
    ASSERT_TRUE(schedd.waitFor(JobEligibleCmd, "127.0.0.1.1.0")) << n.logText();
    ASSERT_TRUE(schedd.waitFor(JobNotRunCmd, "127.0.0.1.1.1")) << n.logText();
    int after = static_cast<int>(time(nullptr));

    // The step that is not run is never eligible; it is told so once.
    int not_run = 0;
    for (const FakeSchedd::Order &o : schedd.orders()) {
        if (o.code == JobEligibleCmd) {
            EXPECT_EQ(o.step, "127.0.0.1.1.0");
            EXPECT_GE(o.when, before);
            EXPECT_LE(o.when, after);
        } else if (o.code == JobNotRunCmd) {
            not_run++;
            EXPECT_EQ(o.step, "127.0.0.1.1.1");
            EXPECT_NE(o.text.find(": 7347-869 Step 127.0.0.1.1.1 was marked \"not runnable\" at "),
                      std::string::npos)
                << o.text;
        }
    }
    EXPECT_EQ(not_run, 1);
    EXPECT_EQ(n.stop(), 0) << n.logText();
}

}  // namespace

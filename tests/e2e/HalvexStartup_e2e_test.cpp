// The central manager with a Halvex machine end to end: it makes its
// Halvex objects at start-up and serves whether or not the simulated
// control system answers; a re-read tries the same objects again and makes
// no second set; Halvex steps go through its queues.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/job/Step.h"
#include "tests/e2e/NegotiatorRun.h"
#include "tests/peers/WireClient.h"

namespace {

constexpr int PROTOCOL_VERSION = 234;
const char *const NOT_INITIALIZED = "ZV: HX: ERROR - Could not initialize the Halvex Library\n";
const char *const REFUSED = "HX: simulator: refusing the description";

class HalvexNegotiator : public NegotiatorRun {
public:
    explicit HalvexNegotiator(const std::string &description_path)
        : NegotiatorRun("D_ALWAYS D_JOBQUEUE",
                        "SCHEDULER_TYPE = API\nHX_ENABLED = true\n"
                        "HX_SIMULATOR_DESCRIPTION = " +
                            description_path + "\n") {}

    // Once listening, the job-queue daemon says it is up.
    bool jobQueueUp() {
        if (!logShows("Listening on stream port " + std::to_string(port) + "\n")) return false;
        wireTransaction(ZvSocket::connectInet("127.0.0.1", port, 10000), PROTOCOL_VERSION,
                        zv_route_word(ZV_XactSchedd, ZV_XactCM, ScheddResetCmd), {});
        return logShows("Schedd on machine 127.0.0.1 is up\n");
    }
    // A one-step Halvex job; merged once the queues are free, so after any
    // re-read in progress.
    bool fileHalvexJob(int number) {
        WireReply r = wireTransaction(
            ZvSocket::connectInet("127.0.0.1", port, 10000), PROTOCOL_VERSION,
            zv_route_word(ZV_XactSchedd, ZV_XactCM, JobNewCmd),
            jobListWords("127.0.0.1", {number}, 1, [](Job &, Step &s) { s.mode(Step::HALVEX); }));
        return r.replied && r.ack == 1 &&
               logShows("Job 127.0.0.1." + std::to_string(number) + " added to jobpath.\n");
    }
    size_t count(const std::string &part) { return countOf(logText(), part); }
    // Waits until the log holds part n times.
    bool logShowsTimes(const std::string &part, size_t n) {
        return waitUntil([&] { return count(part) >= n; }, DEADLINE);
    }
};

void describe(const std::string &path, const std::string &text) {
    std::ofstream(path) << text;
}

TEST(HalvexStartup, ServesWithoutTheControlSystemAndConnectsAtARereadWithTheSameObjects) {
    TempDir files;
    const std::string description = files / "halvex.desc";
    describe(description, "machine 0 1 1 1\n");  // out of bounds: refused
    HalvexNegotiator n(description);
    ASSERT_TRUE(n.logShows(NOT_INITIALIZED)) << n.logText();
    EXPECT_EQ(n.count(REFUSED), 1u) << n.logText();
    ASSERT_TRUE(n.jobQueueUp()) << n.logText();
    EXPECT_TRUE(n.fileHalvexJob(1)) << n.logText();

    // A usable description: the re-read connects, silently.
    describe(description, "machine 2 1 1 1\n");
    ASSERT_TRUE(n.run->signal(SIGHUP));
    // The signal is handled on a thread of its own: the job is filed once
    // the re-read has begun, so it is merged after it.
    ASSERT_TRUE(n.logShowsTimes("Re reading config file\n", 1)) << n.logText();
    ASSERT_TRUE(n.fileHalvexJob(2)) << n.logText();
    EXPECT_EQ(n.count("Re reading config file\n"), 1u) << n.logText();
    EXPECT_EQ(n.count(NOT_INITIALIZED), 1u) << n.logText();

    // The connected simulator is kept: a spoilt file is not read again, as
    // it would be by a second set of objects.
    describe(description, "machine 0 1 1 1\n");
    ASSERT_TRUE(n.run->signal(SIGHUP));
    ASSERT_TRUE(n.logShowsTimes("Re reading config file\n", 2)) << n.logText();
    ASSERT_TRUE(n.fileHalvexJob(3)) << n.logText();
    EXPECT_EQ(n.count("Re reading config file\n"), 2u) << n.logText();
    EXPECT_EQ(n.count(REFUSED), 1u) << n.logText();
    EXPECT_EQ(n.count(NOT_INITIALIZED), 1u) << n.logText();
    EXPECT_EQ(n.stop(), 0) << n.logText() << readFile(n.tmp / "output");
}

TEST(HalvexStartup, ServesWithTheControlSystemFromTheStart) {
    TempDir files;
    const std::string description = files / "halvex.desc";
    describe(description, "machine 1 1 1 1\n");
    HalvexNegotiator n(description);
    ASSERT_TRUE(n.jobQueueUp()) << n.logText();
    EXPECT_TRUE(n.fileHalvexJob(1)) << n.logText();
    EXPECT_EQ(n.count(NOT_INITIALIZED), 0u) << n.logText();
    EXPECT_EQ(n.count(REFUSED), 0u) << n.logText();
    EXPECT_EQ(n.stop(), 0) << n.logText();
}

}  // namespace

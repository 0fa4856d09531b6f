// The central manager with the simulated Halvex control system end to end:
// a manager machine's block free releases a block that the backfill cycle
// read from the control system. The block is a user's, booted by the user:
// the cycle keeps it, so only the free releases it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/util/String.h"
#include "tests/e2e/NegotiatorRun.h"
#include "tests/peers/WireClient.h"

namespace {

constexpr int PROTOCOL_VERSION = 234;
const char *const LOADED =
    "ZV: HX: HxManager::return_codes cmHxBlockManager::loadBlocks() end successfully\n";
const char *const DESTROYED = "HX: Block: Block L1 has been destroyed.\n";

TEST(HxBlockFree, AManagerMachinesFreeReleasesTheSimulatedBlock) {
    TempDir files;
    const std::string description = files / "halvex.desc";
    std::ofstream(description)
        << "machine 2 2 1 1\n"
           "block L1 status INITIALIZED owner carol booter carol midplanes M0000,M1000\n";
    NegotiatorRun n("D_ALWAYS D_SCHEDULE D_DETAIL",
                    "SCHEDULER_TYPE = BACKFILL\nMAX_CM_CYCLE_DELAY = 1\nMIN_CM_CYCLE_DELAY = 0\n"
                    "CENTRAL_MANAGER_LIST = 127.0.0.1\nHX_ENABLED = true\n"
                    "HX_SIMULATOR_DESCRIPTION = " +
                        description + "\n");
    ASSERT_TRUE(n.logShows("Listening on stream port " + std::to_string(n.port) + "\n"))
        << n.logText();
    // The cycle has read the control system's blocks into the manager.
    ASSERT_TRUE(n.logShows(LOADED)) << n.logText();
    EXPECT_EQ(countOf(n.logText(), DESTROYED), 0u) << n.logText();

    WireReply r =
        wireExchange(ZvSocket::connectInet("127.0.0.1", n.port, 10000), PROTOCOL_VERSION,
                     zv_route_word(ZV_XactIgnore, ZV_XactCM, HxBlockFreeCmd), [](ZvStream &s) {
                         string step("127.0.0.1.1.0"), block("L1");
                         return s.route(step) > 0 && s.route(block) > 0;
                     });
    ASSERT_TRUE(r.replied) << n.logText();
    EXPECT_EQ(r.ack, 1);
    EXPECT_TRUE(n.logShows("HxBlockFreeInboundTransaction: 127.0.0.1.1.0, destroy block L1.\n"))
        << n.logText();
    EXPECT_TRUE(n.logShows(DESTROYED)) << n.logText();
    EXPECT_TRUE(n.logShows("HX: block \"L1\" added to terminatingAndAvailableBlocks list\n"))
        << n.logText();
    EXPECT_EQ(n.stop(), 0) << n.logText() << readFile(n.tmp / "output");
    EXPECT_EQ(countOf(n.logText(), DESTROYED), 1u) << n.logText();
}

}  // namespace

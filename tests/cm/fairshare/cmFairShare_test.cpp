// The fair-share processor total that execution-daemon updates add to.
#include "cm/fairshare/cmFairShare.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

// Updates run on several pool threads at once: no addition may be lost.
TEST(cmFairShare, ProcessorsAddUpFromConcurrentUpdates) {
    int before = cmFairShare::number_of_processors.load();
    {
        LogCapture log(DBG_FAIRSHARE);
        cmFairShare::addProcessors(8, string("f1"), "int cmMachine::startdInfo()");
        EXPECT_TRUE(
            log->contains("FAIRSHARE: int cmMachine::startdInfo(): 8 processors of f1 added; "
                          "number_of_processors=" +
                          std::to_string(before + 8) + "\n"));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([] {
            for (int i = 0; i < 1000; i++) cmFairShare::addProcessors(2, string("f2"), "test");
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(cmFairShare::number_of_processors.load(), before + 8 + 4 * 1000 * 2);
}

// The machine's count is always kept; with fair share on a change is logged
// and recomputes the per-share seconds, and an unchanged count says nothing.
TEST(cmFairShare, HalvexComputeNodesFollowTheMachine) {
    ASSERT_EQ(readTestConfiguration("FAIR_SHARE_TOTAL_SHARES = 0\n"), 0);
    cmFairShare::setNumberOfHxCnodes(0, "setup");
    {
        LogCapture log(DBG_FAIRSHARE);
        cmFairShare::setNumberOfHxCnodes(512, "off");
        EXPECT_EQ(cmFairShare::number_of_HX_cnodes, 512);
        EXPECT_FALSE(log->contains("FAIRSHARE")) << log->text();
    }
    ASSERT_EQ(readTestConfiguration("FAIR_SHARE_TOTAL_SHARES = 100\nFAIR_SHARE_INTERVAL = 2\n"), 0);
    LogCapture log(DBG_FAIRSHARE);
    cmFairShare::setNumberOfHxCnodes(1024, "cycle");
    EXPECT_TRUE(
        log->contains("FAIRSHARE: cycle: number_of_HX_cnodes has been changed from 512 to 1024.\n"))
        << log->text();
    EXPECT_DOUBLE_EQ(cmFairShare::cnode_seconds_per_share, 1024.0 * 2 * 1200 / 100);
    EXPECT_TRUE(log->contains("total_effective_cnode_seconds = 2457600 seconds.\n")) << log->text();
    size_t before = log->text().size();
    cmFairShare::setNumberOfHxCnodes(1024, "again");
    EXPECT_EQ(log->text().size(), before);
}

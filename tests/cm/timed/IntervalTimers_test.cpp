/*
 * Drives two interval actions, the display of connection and transaction counts and the clean-up
 * of Halvex blocks, and judges both by the lines they log. Most tests call IntervalAction
 * directly; one arms the timer on a fake clock to check its period. bodies cuts the time stamps
 * off the captured lines so that whole logs can be compared with expected texts. The counts are
 * summed over the machines registered in the program, so the first test expects zeros before it
 * adds its own two. The clean-up depends on the cluster's configuration and on the process object,
 * which its fixture sets up and resets.
 */
#include "cm/timed/IntervalTimers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/thread/Clock.h"
#include "lib/thread/Thread.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

// The lines' texts after their time-stamp headers.
std::vector<std::string> bodies(LogCapture &log) {
    std::vector<std::string> out;
    for (const std::string &line : log->lines()) {
        // The header is taken to end at the first blank after a word starting with T, so that word
        // must come before any other such word in the line. A line where none is found is kept
        // whole.
        size_t t = line.find(" T");
        size_t blank = t == std::string::npos ? std::string::npos : line.find(' ', t + 1);
        out.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
    }
    return out;
}

// The order here is connections, out, in, as the lines are logged, whereas the counters in the
// first test are listed as connections, in, out.
std::vector<std::string> statistics(int connections, int failed_connections, int out,
                                    int failed_out, int in, int failed_in) {
    return {
        "Total Connections = " + std::to_string(connections) + ".\n",
        "Failed Connections = " + std::to_string(failed_connections) + ".\n",
        "Total Out Transactions = " + std::to_string(out) + ".\n",
        "Failed Out Transactions = " + std::to_string(failed_out) + ".\n",
        "Total In Transactions = " + std::to_string(in) + ".\n",
        "Failed In Transactions = " + std::to_string(failed_in) + ".\n",
    };
}

// This program makes no other machines: the sums are the test's own.
TEST(ShowThreadCount, LogsTheSixCountsSummedOverEveryMachineInOrder) {
    Thread::setup();
    LogCapture log(DBG_STATISTICS);
    ShowThreadCount display;
    display.IntervalAction();
    // With no machine registered the six lines are still written, each with a zero.
    EXPECT_EQ(bodies(log), statistics(0, 0, 0, 0, 0, 0));

    // By kind: total and failed connections, total and failed in, total
    // and failed out.
    const int bumps[][6] = {{2, 1, 3, 1, 4, 2}, {1, 0, 5, 0, 0, 1}};
    const char *names[] = {"stats-one.example", "stats-two.example"};
    for (int m = 0; m < 2; m++) {
        Machine *machine = Machine::add_machine(names[m]);
        ASSERT_NE(machine, nullptr);
        // The column number is cast to the counter's type, so the columns of bumps must keep the
        // order of that enumeration.
        for (int k = 0; k < 6; k++)
            for (int i = 0; i < bumps[m][k]; i++)
                machine->getCounter()->incrData(static_cast<TransActionCounter::countType>(k));
        machine->rel_ref(nullptr);
    }
    // Drops the six zero lines of the first action, which would otherwise stand before the new
    // ones in the comparison.
    log->clear();
    display.IntervalAction();
    // Connections are 2 + 1 = 3 with 1 + 0 = 1 failed, out 4 + 0 = 4 with 2 + 1 = 3 failed, in 3 +
    // 5 = 8 with 1 + 0 = 1 failed.
    EXPECT_EQ(bodies(log), statistics(3, 1, 4, 3, 8, 1));
}

TEST(ShowThreadCount, WritesOnlyItsFrameWithoutStatistics) {
    LogCapture log(DBG_TRANSACTION);
    ShowThreadCount display;
    display.IntervalAction();
    EXPECT_EQ(bodies(log),
              (std::vector<std::string>{"ShowThreadCount::IntervalAction: Entered\n",
                                        "ShowThreadCount::IntervalAction: Exiting\n"}));
}

// Armed as the thread start-up arms it, the timer logs every five minutes.
TEST(ShowThreadCount, RunsEveryFiveMinutes) {
    Thread::setup();
    FakeClock clock;
    LogCapture log(DBG_STATISTICS);
    ShowThreadCount display;
    display.update_interval(300000);
    // The clock is moved only once the timer is armed on it, so that the whole advance counts
    // towards the interval.
    ASSERT_TRUE(clock.waitForArmedTimers(1));
    for (int round = 1; round <= 2; round++) {
        // 299000 + 1000 makes the 300000 milliseconds of one interval. One second early the first
        // line of a new round must still be missing; at the full time its last line must be there.
        clock.advance(299000);
        EXPECT_EQ(log->count("Total Connections = "), static_cast<size_t>(round - 1));
        clock.advance(1000);
        // The timer armed again is the sign that the action has run, so the log can be read
        // without a race.
        ASSERT_TRUE(clock.waitForArmedTimers(1));
        EXPECT_EQ(log->count("Failed In Transactions = "), static_cast<size_t>(round));
    }
    // An interval of 0 stops the timer. The wait keeps a running action from using display, the
    // log or the clock after these locals are destroyed.
    display.update_interval(0);
    display.wait_till_inactive();
}

class CleanHxBlocksTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
    }
    void TearDown() override {
        delete process->hx_block_manager;
        process->hx_block_manager = nullptr;
        // The cluster object is reached through a static pointer and can outlive this fixture, so
        // the active flag is put back.
        if (ZvConfig::this_cluster != nullptr) ZvConfig::this_cluster->set_hx_active(0);
        delete process->globalCMFairShareHashtable;
    }
    std::unique_ptr<cm> process;
};

// The block clean-up runs only with the Halvex machine enabled and active
// and a block manager; otherwise the action does nothing but its frame.
TEST_F(CleanHxBlocksTest, CleansOnlyWhenEnabledActiveAndManaged) {
    // The second, third and fourth cases each switch off one of the three conditions, which shows
    // that each of them is needed.
    const struct {
        bool enabled, active, manager, cleaned;
    } cases[] = {
        {true, true, true, true},   {false, true, true, false},   {true, false, true, false},
        {true, true, false, false}, {false, false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.enabled) + std::to_string(c.active) +
                     std::to_string(c.manager));
        // The configuration is read first, so that the active flag is set on the cluster this
        // reading leaves in force.
        ASSERT_EQ(readTestConfiguration(c.enabled ? "HX_ENABLED = true\n" : ""), 0);
        ZvConfig::this_cluster->set_hx_active(c.active ? 1 : 0);
        delete process->hx_block_manager;
        process->hx_block_manager = c.manager ? new cmHxBlockManager : nullptr;
        // DBG_TRANSACTION brings the frame lines and DBG_ALWAYS the line of the block manager.
        LogCapture log(DBG_ALWAYS | DBG_TRANSACTION);
        CleanHxBlocks clean;
        clean.IntervalAction();
        std::vector<std::string> expected{"CleanHxBlocks::IntervalAction: Entered\n"};
        // The manager's line is the evidence that it was called. The whole log is compared, so it
        // must stand between the two frame lines.
        if (c.cleaned)
            expected.push_back(
                "void cmHxBlockManager::garbageCollector(): the clean-up of free Halvex blocks is "
                "not built; no block was removed.\n");
        expected.push_back("CleanHxBlocks::IntervalAction: Exiting\n");
        EXPECT_EQ(bodies(log), expected);
    }
}

}  // namespace

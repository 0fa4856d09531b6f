/*
 * Runs the interval action directly, with no timer, and checks the statistics line it logs by
 * parsing the captured text back into numbers.
 */
#include "cm/IntervalTimers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "lib/config/Machine.h"
#include "lib/thread/Thread.h"
#include "tests/support/LogCapture.h"

namespace {

// A threads value of -1 marks a line that could not be parsed.
struct Counts {
    int threads = -1;
    long values[6] = {};
};

// Reads the numbers back from the statistics line.
Counts parse(const std::string &line) {
    Counts c;
    size_t at = line.find(": ");
    if (at == std::string::npos) return c;
    // Scanning starts at the first ": ", so whatever precedes it is ignored. A full match converts
    // seven numbers, the thread count and six counters; fewer marks the line as unparsed.
    int n = std::sscanf(line.c_str() + at,
                        ": %d threads running; connections %ld (%ld failed), inbound transactions "
                        "%ld (%ld failed), outbound transactions %ld (%ld failed).",
                        &c.threads, &c.values[0], &c.values[1], &c.values[2], &c.values[3],
                        &c.values[4], &c.values[5]);
    if (n != 7) c.threads = -1;
    return c;
}

// The counts are sums over every machine of the registry, whatever else the
// process has made; the test compares two lines around its own changes.
TEST(ShowThreadCount, LogsTheThreadsAndTheCountsOfEveryMachine) {
    Thread::setup();
    LogCapture log(DBG_STATISTICS);
    ShowThreadCount display;
    display.IntervalAction();

    // Columns are the countType values 0 to 5, in the order the line prints them; rows are the two
    // machines.
    const int bumps[][6] = {{2, 1, 3, 1, 4, 2}, {1, 0, 5, 0, 0, 1}};
    const char *names[] = {"stats-one.example", "stats-two.example"};
    for (int m = 0; m < 2; m++) {
        Machine *machine = Machine::add_machine(names[m]);
        ASSERT_NE(machine, nullptr);
        for (int k = 0; k < 6; k++)
            for (int i = 0; i < bumps[m][k]; i++)
                machine->getCounter()->incrData(static_cast<TransActionCounter::countType>(k));
        // The second line must still include this machine's counts after the reference is given
        // back.
        machine->rel_ref(nullptr);
    }
    display.IntervalAction();

    auto lines = log->lines();
    ASSERT_EQ(lines.size(), 2u);
    Counts before = parse(lines[0]), after = parse(lines[1]);
    ASSERT_GE(before.threads, 0) << lines[0];
    ASSERT_GE(after.threads, 0) << lines[1];
    EXPECT_EQ(after.threads, Thread::active_thread_list.count());
    // For kind 2 the bumps are 3 and 5, so the second line must show 8 more than the first.
    for (int k = 0; k < 6; k++)
        EXPECT_EQ(after.values[k] - before.values[k], bumps[0][k] + bumps[1][k]) << "kind " << k;
}

TEST(ShowThreadCount, WritesNothingWithoutStatistics) {
    // The capture's mask leaves out DBG_STATISTICS, so the action must log nothing.
    LogCapture log(DBG_NEGOTIATE);
    ShowThreadCount display;
    display.IntervalAction();
    EXPECT_TRUE(log->lines().empty());
}

}  // namespace

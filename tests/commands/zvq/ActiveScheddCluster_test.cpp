// zvq's active job-queue daemons against a local cluster, whose machine is
// in no machine group: the real central manager's machine query lists the
// machine, and its job-queue daemon counts as active once it reported.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "commands/cmdutil/ToolFrame.h"
#include "commands/zvq/ZvqSchedd.h"
#include "tests/e2e/StandinCluster.h"
#include "tests/support/TestMunged.h"

namespace {

TEST(ActiveScheddCluster, TheMachineOfAReportingJobQueueDaemonIsActive) {
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    StandinCluster c(TestMunged::configLine() + "CENTRAL_MANAGER_LIST = 127.0.0.1\n");
    ASSERT_TRUE(c.startMachine()) << c.report();
    setenv("ZORVA_MASTER_CONFIG", (c.tmp / "Zorva.cfg").c_str(), 1);
    MyName = "zvq";

    // The machine comes, but no job-queue daemon reported from it yet.
    SimpleVector<string> schedds;
    EXPECT_EQ(getActiveScheddList(schedds), 0) << c.report();
    EXPECT_EQ(schedds.size(), 0);

    ASSERT_TRUE(c.startSchedd("big /bin/true\n"));
    int found = 0;
    EXPECT_TRUE(waitUntil(
        [&] {
            schedds.clear();
            found = getActiveScheddList(schedds);
            return found != 0;
        },
        StandinCluster::DEADLINE))
        << c.report();
    EXPECT_EQ(found, 1);
    ASSERT_EQ(schedds.size(), 1);
    EXPECT_STREQ(schedds[0].c_str(), "127.0.0.1");

    ASSERT_EQ(StandinCluster::stop(*c.schedd), 0) << c.report();
    ASSERT_EQ(StandinCluster::stop(*c.negotiator), 0) << c.report();
    StandinCluster::stop(*c.startd);
    unsetenv("ZORVA_MASTER_CONFIG");
}

}  // namespace

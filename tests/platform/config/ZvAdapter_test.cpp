// An adapter's charge and release of network usages, its network types and
// the cluster's adapter preemption switch.
#include "lib/config/ZvAdapter.h"

#include <gtest/gtest.h>

#include "lib/config/ZvCluster.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

ZvNetworkUsage usage(ZvNetworkUsage::subsystem_t sub, int instances) {
    ZvNetworkUsage u;
    u.setSubsystem(sub);
    u.setInstances(static_cast<uint16_t>(instances));
    u.setNumberOfWindows(sub == ZvNetworkUsage::US ? 1 : 0);
    return u;
}

// Only US usages take windows; a release beyond the charge stops at none.
TEST(ZvAdapter, UsagesTakeTasksAndUsUsagesTakeWindows) {
    ZvSwitchAdapter sw(string("sw0"), string("switch"), 16, 1.0f, 3);
    sw.chargeUsage(usage(ZvNetworkUsage::US, 2), 3);
    sw.chargeUsage(usage(ZvNetworkUsage::IP, 2), 1);
    EXPECT_EQ(sw.tasksInUse(), 4);
    EXPECT_EQ(sw.windowsInUse(), 6);
    sw.releaseUsage(usage(ZvNetworkUsage::US, 2), 2);
    EXPECT_EQ(sw.windowsInUse(), 2);
    LogCapture log(DBG_ALWAYS);
    sw.releaseUsage(usage(ZvNetworkUsage::US, 2), 3);
    EXPECT_EQ(sw.windowsInUse(), 0);
    EXPECT_EQ(sw.tasksInUse(), 0);
    EXPECT_TRUE(log->contains("adapter sw0 releases 6 windows but holds 2.\n"));
    EXPECT_TRUE(log->contains("adapter sw0 releases 3 tasks but holds 2.\n"));
}

TEST(ZvAdapter, NetworkTypesServeTheirUsageTypes) {
    struct Case {
        const char *type;
        int serves;
    };
    const Case cases[] = {{"ethernet", 1}, {"multilink", 2}, {"switch", 0}, {"Ethernet", 0}};
    for (const Case &c : cases) {
        ZvAdapter a(string("a0"), string(c.type));
        for (int t = 0; t <= 3; t++) EXPECT_EQ(a.compareNetworkType(t), t == c.serves) << c.type;
    }
}

TEST(ZvAdapter, AdapterPreemptionIsOnOnlyWithFullSupport) {
    struct Case {
        const char *text;
        PmptSupType type;
    };
    const Case cases[] = {{"", PMPT_SUP_NOT_SET},
                          {"none", PMPT_SUP_NONE},
                          {"Full", PMPT_SUP_FULL},
                          {"NO_ADAPTER", PMPT_SUP_NO_ADAPTER},
                          {"partial", PMPT_SUP_NOT_SET}};
    for (const Case &c : cases) {
        std::string text = std::string("PREEMPTION_SUPPORT = ") + c.text + "\n";
        ASSERT_EQ(readTestConfiguration(text), 0) << c.text;
        ASSERT_NE(ZvConfig::this_cluster, nullptr);
        EXPECT_EQ(ZvConfig::this_cluster->get_preemption_support_type(), c.type) << c.text;
        EXPECT_EQ(isAdptPmpt(), c.type == PMPT_SUP_FULL) << c.text;
    }
}

}  // namespace

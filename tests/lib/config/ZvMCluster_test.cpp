#include "lib/config/ZvMCluster.h"

#include <gtest/gtest.h>

namespace {

TEST(ZvMCluster, SetClusterUpReportsChangeAndAlwaysMarksTheFlags) {
    struct Step {
        int up;
        int changed;
        int up_after;
    };
    const Step steps[] = {{1, 1, 1}, {1, 0, 1}, {0, 1, 0}, {0, 0, 0}};
    ZvMCluster mc;
    for (const Step &s : steps) {
        mc.changeBits().resetAllChangeBits();
        EXPECT_EQ(mc.set_cluster_up(s.up), s.changed);
        EXPECT_EQ(mc.get_cluster_up(), s.up_after);
        EXPECT_TRUE(mc.changeBits().isChanged(ZV_VarClusterFlags));
    }
}

TEST(ZvMCluster, ConfiguredFlagsFollowTheStatementsAndKeepTheUpState) {
    ZvMCluster mc;
    mc.set_cluster_up(1);
    mc.addStatement("MAIN_SCALE_ACROSS_CLUSTER", "true", "test", 1);
    EXPECT_TRUE(mc.get_main_scale_across_cluster());
    EXPECT_FALSE(mc.get_allow_scale_across_jobs());
    EXPECT_TRUE(mc.flagIsSet(ZvMCluster::ALLOWS_SCALE_ACROSS | ZvMCluster::CLUSTER_UP));
    EXPECT_FALSE(mc.flagIsSet(ZvMCluster::CM_ADDRESS_KNOWN));

    ConfigStringContainer *c = new ConfigStringContainer;
    c->addStatement("ALLOW_SCALE_ACROSS_JOBS", "yes", 1);
    mc.setStatements(c, "test");
    EXPECT_FALSE(mc.get_main_scale_across_cluster());
    EXPECT_TRUE(mc.get_allow_scale_across_jobs());
    EXPECT_TRUE(mc.get_cluster_up());
}

}  // namespace

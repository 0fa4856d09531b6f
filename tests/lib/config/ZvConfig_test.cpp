#include "lib/config/ZvConfig.h"

#include <gtest/gtest.h>

#include "lib/fwork/Debug.h"
#include "tests/support/LogCapture.h"

namespace {

TEST(ZvConfig, InUseOnlyWhenReferencedMoreThanOnce) {
    ZvConfig *c = new ZvConfig;
    c->get_ref("test");
    EXPECT_FALSE(c->inUse());
    c->get_ref("test");
    EXPECT_TRUE(c->inUse());
    c->rel_ref("test");
    c->rel_ref("test");
}

// The generation test: an object of an earlier reading is no longer current.
TEST(ZvConfig, CurrentWhileItsGenerationIsInForce) {
    ZvConfig c;
    EXPECT_TRUE(c.isCurrent());
    int in_force = ZvConfig::global_config_count;
    ZvConfig::global_config_count = in_force + 1;
    EXPECT_FALSE(c.isCurrent());
    c.setConfigCount(in_force + 1);
    EXPECT_TRUE(c.isCurrent());
    EXPECT_EQ(c.getConfigCount(), in_force + 1);
    ZvConfig::global_config_count = in_force;
}

TEST(ZvConfig, GenerationIsReadUnderTheTracedCountLock) {
    ZvConfig c;
    LogCapture log(DBG_LOCKING);
    c.isCurrent();
    auto lines = log->lines();
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string &l : lines)
        EXPECT_NE(l.find("config_count_lock"), std::string::npos) << l;
}

TEST(ZvConfig, SubstanzaFallbackNeedsASubstanza) {
    ZvConfig c;
    EXPECT_EQ(c.get_substanza("alice", ZV_ClassUserType), nullptr);
    EXPECT_EQ(c.select_substanza_list(ZV_ClassUserType), nullptr);
}

}  // namespace

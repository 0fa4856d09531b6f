/*
 * Reads small configurations and checks what cm derives from them for its log: file name, debug
 * flags, truncation on open and size limits. The values are asked for right after each reading,
 * with no step in between. A last test checks which configuration type cm allocates.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "cm/core/cm.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "tests/cm/cmTestConfig.h"

namespace {

// The setting is kept as text so that values beyond the range of int can be written.
struct SizeCase {
    const char *configured;
    int expected;
};

class cmLogTest : public ::testing::Test {
protected:
    std::unique_ptr<cm> process = std::make_unique<cm>();
    cmTestConfig config;
};

TEST_F(cmLogTest, SizesReachTheFrameworkClampedToInt) {
    const SizeCase cases[] = {
        {"0", 0},
        {"1048576", 1048576},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"3221225472", INT_MAX},  // low 32 bits would be negative
        {"4294967296", INT_MAX},  // low 32 bits would be 0
        {"9223372036854775807", INT_MAX},
    };
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(c.configured);
        ASSERT_EQ(0, config.read(std::string("MAX_CM_LOG = ") + c.configured +
                                 "\nMAX_CM_LOGBUFFER = " + c.configured + "\n"));
        EXPECT_EQ(c.expected, process->get_max_log_size());
        EXPECT_EQ(c.expected, process->get_max_logbuffer_size());
    }
}

TEST_F(cmLogTest, SettingsFollowEveryReading) {
    ASSERT_EQ(0, config.read("CM_LOG = /var/log/zorva/CMLog\nCM_DEBUG = D_LOCKING D_DETAIL\n"
                             "TRUNC_CM_LOG_ON_OPEN = true\n"));
    string name("stale");
    process->form_logfilename(name);
    EXPECT_STREQ("/var/log/zorva/CMLog", name.c_str());
    EXPECT_STREQ("D_LOCKING D_DETAIL", process->get_debugflags().c_str());
    EXPECT_EQ(1, process->get_trunc_on_open());

    // The second reading leaves out the flags and the truncation setting, which must fall back to
    // empty and 0 and not keep their earlier values. The size limit was never set, so its default
    // of 64 * 1024 * 1024 = 67108864 shows.
    ASSERT_EQ(0, config.read("CM_LOG = /other/CMLog\n"));
    process->form_logfilename(name);
    EXPECT_STREQ("/other/CMLog", name.c_str());
    EXPECT_STREQ("", process->get_debugflags().c_str());
    EXPECT_EQ(0, process->get_trunc_on_open());
    EXPECT_EQ(67108864, process->get_max_log_size());
}

TEST_F(cmLogTest, EmptyLogSettingGivesAnEmptyName) {
    ASSERT_EQ(0, config.read("MAX_TOP_DOGS = 2\n"));
    // Starts filled, so that a call which left the argument untouched would fail the check.
    string name("stale");
    process->form_logfilename(name);
    EXPECT_STREQ("", name.c_str());
}

TEST_F(cmLogTest, AllocateConfigMakesTheCentralManagersConfiguration) {
    ZvConfig *object = process->allocateConfig();
    ASSERT_NE(object, nullptr);
    EXPECT_STREQ(object->type_name(), "ZvConfigCM");
    // The caller owns the allocated object.
    delete object;
}

}  // namespace

// The effective user switch: one at a time, given back as it was.
#include "lib/fwork/NetProcess.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

namespace {

TEST(NetProcessEuid, SwitchesAndGivesTheFormerUserBack) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
    ASSERT_EQ(NetProcess::setEuid(65534), 0);
    EXPECT_EQ(geteuid(), 65534u);
    ASSERT_EQ(NetProcess::unsetEuid(), 0);
    EXPECT_EQ(geteuid(), 0u);
    // Already that user: nothing to change, still one switch to give back.
    ASSERT_EQ(NetProcess::setEuid(0), 0);
    EXPECT_EQ(NetProcess::unsetEuid(), 0);
}

TEST(NetProcessEuid, GivingBackWithoutASwitchIsRefused) {
    errno = 0;
    EXPECT_EQ(NetProcess::unsetEuid(), -1);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace

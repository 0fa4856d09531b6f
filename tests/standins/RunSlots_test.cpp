// The execution stand-in's slots: one for each starter the CLASS entries
// of its machines' stanzas offer, at least one and at most the cap, within
// the descriptors its process may hold.
#include "standins/RunSlots.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/TestConfig.h"

namespace {

TEST(RunSlots, EachClassStarterOfTheMachinesIsASlot) {
    ASSERT_EQ(readTestConfiguration("class small {\n}\nclass big {\n}\n"
                                    "machine m1 {\n  MAX_STARTERS = 2\n"
                                    "  CLASS = small(600) big(300)\n}\n"
                                    "machine m2 {\n  CLASS = small(100)\n}\n"
                                    "machine m3 {\n}\n"),
              0);
    struct Case {
        std::vector<std::string> machines;
        size_t starters;
    };
    for (const Case &c : {Case{{"m1", "m2"}, 1000}, Case{{"m2"}, 100}, Case{{"m3"}, 0},
                          Case{{"unknown", "m2"}, 100}, Case{{}, 0}}) {
        SCOPED_TRACE(c.machines.empty() ? "none" : c.machines.front());
        EXPECT_EQ(configuredStarters(c.machines), c.starters);
    }
}

TEST(RunSlots, TheSlotsFitTheDescriptorsAndTheCap) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const rlim_t need = 1000 * DESCRIPTORS_PER_SLOT + SPARE_DESCRIPTORS;
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < need)
        GTEST_SKIP() << "the hard descriptor limit is below " << need;

    // A low soft limit is raised as far as the slots need.
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    EXPECT_EQ(fitRunSlots(1000), 1000u);
    rlimit now{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, need);
    EXPECT_EQ(fitRunSlots(0), 1u);
    EXPECT_LE(fitRunSlots(1000000), MAX_RUN_SLOTS);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    // A hard limit too low lowers the slots: in a child, since the hard
    // limit cannot be raised again.
    pid_t child = fork();
    if (child == 0) {
        rlimit hard{512, 512};
        if (setrlimit(RLIMIT_NOFILE, &hard) != 0) _exit(255);
        _exit(static_cast<int>(fitRunSlots(1000)));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status),
              static_cast<int>((512 - SPARE_DESCRIPTORS) / DESCRIPTORS_PER_SLOT));
}

}  // namespace

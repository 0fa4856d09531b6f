// Whom a job runs as: not root, only the stand-in's own user; as root the
// job's user with its groups, never root; unknown users are refused. Step
// ids name folders only when they cannot leave the runs folder.
#include "standins/RunUser.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

namespace {

TEST(RunUser, OnlyTheOwnUserWhenNotRootAndNeverRoot) {
    struct passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t nobody_uid = nobody->pw_uid;
    RunUser user;
    std::string why;

    // A stand-in running as nobody runs nobody's jobs only.
    ASSERT_TRUE(resolveRunUser("nobody", nobody_uid, user, why)) << why;
    EXPECT_EQ(user.uid, nobody_uid);
    EXPECT_EQ(user.name, "nobody");
    ASSERT_FALSE(user.groups.empty());
    EXPECT_EQ(user.groups[0], user.gid);
    EXPECT_FALSE(resolveRunUser("root", nobody_uid, user, why));
    EXPECT_NE(why.find("only jobs of its own user"), std::string::npos) << why;

    // As root it takes the job's user, but not root.
    EXPECT_TRUE(resolveRunUser("nobody", 0, user, why)) << why;
    EXPECT_FALSE(resolveRunUser("root", 0, user, why));
    EXPECT_EQ(why, "no job runs as root");

    EXPECT_FALSE(resolveRunUser("no-such-user-here", 0, user, why));
    EXPECT_FALSE(resolveRunUser("", 0, user, why));
}

TEST(RunUser, OnlyPlainStepIdsNameFolders) {
    for (const char *ok : {"127.0.0.1.1.0", "node-a.5.2", "n_1.3.0"}) EXPECT_TRUE(safeStepName(ok));
    for (const char *bad : {"", ".", "..", "../x", "a/b", ".hidden", "a b", "a;b"})
        EXPECT_FALSE(safeStepName(bad)) << bad;
    EXPECT_FALSE(safeStepName(std::string(256, 'a')));
}

}  // namespace

// The start-up script runs only from a root-owned file that neither its
// group nor others may write, through /bin/sh, within its time limit.
#include "master/StartupScript.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "lib/fwork/Debug.h"
#include "tests/support/LogCapture.h"

namespace {

// Each test gets a new directory holding the script and the marker file that the script's body
// touches, so a test can tell whether the body ran apart from the status returned.
class StartupScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root: the script must be owned by root";
        // mkdtemp fills in the X's in place, so this must be a writable array.
        char pattern[] = "/tmp/zvrcXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        script = dir + "/.zvrc";
        marker = dir + "/ran";
    }
    void TearDown() override {
        // GoogleTest calls this even when SetUp skipped or failed, and dir is then still empty.
        if (dir.empty()) return;
        unlink(script.c_str());
        unlink(marker.c_str());
        rmdir(dir.c_str());
    }
    void write(const std::string &body, mode_t mode, uid_t owner) {
        // The temporary stream closes at the end of the statement, so the whole body is in the
        // file before it is run.
        std::ofstream(script) << body;
        // chmod sets the exact mode whatever the umask; open alone would not.
        ASSERT_EQ(chmod(script.c_str(), mode), 0);
        ASSERT_EQ(chown(script.c_str(), owner, 0), 0);
    }
    bool ran() { return access(marker.c_str(), F_OK) == 0; }

    std::string dir, script, marker;
};

TEST_F(StartupScriptTest, ARootOwnedScriptRunsThroughTheShellAndGivesItsStatus) {
    // Not executable: the shell reads it.
    write("touch " + marker + "\nexit 3\n", 0644, 0);
    EXPECT_EQ(runStartupScript(script.c_str(), 10), 3);
    EXPECT_TRUE(ran());
}

// Each case breaks one rule only: 0664 is 0644 plus group write, 0646 is 0644 plus write for
// others, and 65534 changes just the owner.
struct Refused {
    const char *name;
    mode_t mode;
    uid_t owner;
};

class StartupScriptRefused : public StartupScriptTest,
                             public ::testing::WithParamInterface<Refused> {};

TEST_P(StartupScriptRefused, IsLoggedAndNotRun) {
    LogCapture log(DBG_ALWAYS);
    write("touch " + marker + "\n", GetParam().mode, GetParam().owner);
    EXPECT_EQ(runStartupScript(script.c_str(), 10), -1);
    EXPECT_FALSE(ran());
    EXPECT_TRUE(log->contains(script + " is not run: it must be a regular file owned by root"))
        << log->text();
}

INSTANTIATE_TEST_SUITE_P(Files, StartupScriptRefused,
                         ::testing::Values(Refused{"GroupWritable", 0664, 0},
                                           Refused{"OthersWritable", 0646, 0},
                                           Refused{"NotRootsOwn", 0644, 65534}),
                         [](const ::testing::TestParamInfo<Refused> &i) {
                             // The name becomes part of the test's name, so it must be unique and
                             // alphanumeric.
                             return std::string(i.param.name);
                         });

TEST_F(StartupScriptTest, AMissingScriptIsNotAnError) {
    // SetUp only names the script, so no file exists here; -2 sets this apart from the -1 of a
    // refusal.
    EXPECT_EQ(runStartupScript(script.c_str(), 10), -2);
}

TEST_F(StartupScriptTest, ASymbolicLinkIsRefused) {
    std::string target = dir + "/target";
    std::ofstream(target) << "touch " + marker + "\n";
    ASSERT_EQ(symlink(target.c_str(), script.c_str()), 0);
    EXPECT_EQ(runStartupScript(script.c_str(), 10), -1);
    EXPECT_FALSE(ran());
    // TearDown removes the link but not its target, and rmdir fails on a directory that isn't
    // empty.
    unlink(target.c_str());
}

TEST_F(StartupScriptTest, AScriptPastItsLimitIsKilled) {
    LogCapture log(DBG_ALWAYS);
    // exec puts sleep in the shell's own process, so no child is left behind when that process is
    // killed.
    write("touch " + marker + "\nexec sleep 600\n", 0644, 0);
    EXPECT_EQ(runStartupScript(script.c_str(), 1), -1);
    // A refusal also gives -1; the marker shows that this script did start.
    EXPECT_TRUE(ran());
    EXPECT_TRUE(log->contains("did not end within 1 seconds and was killed.\n")) << log->text();
}

}  // namespace

// The helper's process object: its socket path, formed once in the
// communication directory; its log beside the central manager's; its
// banner; and the peers its Unix listener serves: root and ZorvaUserid, no
// other uid, refused unread with the uid logged.
#include "cm/qryhelper/cmQueryHelper.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "lib/thread/Thread.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

class QueryHelperProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        log = std::make_unique<LogCapture>(DBG_ALWAYS);
        helper = std::make_unique<cmQueryHelper>();
        char dir[] = "/tmp/zvqhpXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        comm = dir;
        // CM_LOG lies in the same temporary directory, and the helper's log name expected below is
        // formed from it.
        ASSERT_EQ(readTestConfiguration("COMM = " + comm + "\nCM_LOG = " + comm +
                                        "/NegotiatorLog\nmachine node1 {\n}\n"),
                  0);
    }
    void TearDown() override {
        // Only the peer test creates this socket; for the other the unlink simply finds nothing.
        // The directory must be empty before rmdir.
        unlink((comm + "/s").c_str());
        rmdir(comm.c_str());
        helper.reset();
        log.reset();
    }
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<cmQueryHelper> helper;
    std::string comm;
};

TEST_F(QueryHelperProcessTest, ItsSocketLogAndBannerAreItsOwn) {
    const char *path = helper->netprocessUnixPath();
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), comm + "/qryhelper_unix_stream_socket");
    // Comparing the pointers, not the text, shows that a second call returns the same stored path
    // and does not form a new one.
    EXPECT_EQ(helper->netprocessUnixPath(), path);
    string name;
    helper->form_logfilename(name);
    EXPECT_EQ(std::string(name.c_str()), comm + "/NegotiatorLog.qryhelper");
    EXPECT_STREQ(helper->startBannerLine(), "***       ZORVA_QRYHELPER STARTING UP         ***");
}

TEST_F(QueryHelperProcessTest, OnlyRootOrZorvaUseridIsServed) {
    if (getuid() != 0) GTEST_SKIP() << "a peer of another uid needs root";
    struct passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // mkdtemp creates the directory for its owner alone. The child running as nobody needs search
    // permission on it, and write permission on the socket file, or connect would fail before the
    // uid check is reached.
    ASSERT_EQ(chmod(comm.c_str(), 0777), 0);
    std::string path = comm + "/s";
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(chmod(path.c_str(), 0777), 0);
    ASSERT_EQ(listen(listener, 2), 0);
    for (bool as_nobody : {false, true}) {
        SCOPED_TRACE(as_nobody ? "nobody" : "root");
        (*log)->clear();
        pid_t child = fork();
        // The child gives up its group before its user, since after setuid it is no longer root
        // and could not change the group.
        if (child == 0) {
            // Only system calls here: the parent has threads.
            if (as_nobody && (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)) _exit(1);
            int c = socket(AF_UNIX, SOCK_STREAM, 0);
            if (connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) _exit(1);
            char b;
            // Exit status 0 means the connection ended without a single byte, so the child also
            // confirms that nothing was sent to it, whether admitted or not.
            _exit(read(c, &b, 1) == 0 ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        int fd = accept(listener, nullptr, nullptr);
        ASSERT_GE(fd, 0);
        // Root gives true with no line naming nobody's uid; nobody gives false and the line.
        EXPECT_EQ(helper->admitUnixPeer(fd), !as_nobody);
        EXPECT_EQ((*log)->contains("from uid " + std::to_string(nobody->pw_uid) + ":"), as_nobody)
            << (*log)->text();
        // The child blocks in read until this end closes, so the close must come before waitpid or
        // both processes would wait for each other.
        close(fd);
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    close(listener);
}

}  // namespace

// A spawned child runs the program by its path with exactly the argument
// vector and environment given, in its folder, with standard input, output
// and error from the plan and no other descriptor, every signal at its
// default and none blocked, whatever the spawning process holds, ignores or
// blocks. As root it takes the plan's user and groups, and the spawning
// process's threads keep theirs. A child that cannot set itself up or run
// the program ends with its own status.
#include "standins/RunSpawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/DaemonRun.h"

namespace {

struct Ran {
    int status = -1;
    std::string out, err;
};

class RunSpawnTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tmp.ok()); }

    // Runs argv in the folder (the temporary one when empty) and waits for
    // its end.
    Ran run(std::vector<std::string> argv, std::vector<std::string> env = {"A=1"},
            std::string folder = "", SpawnPlan user = {}) {
        Ran ran;
        static int n = 0;
        const std::string out_path = tmp / ("out" + std::to_string(n));
        const std::string err_path = tmp / ("err" + std::to_string(n++));
        int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        std::vector<char *> args, envp;
        for (std::string &a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        for (std::string &e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (folder.empty()) folder = tmp.path();
        SpawnPlan plan = user;
        plan.program = args[0];
        plan.argv = args.data();
        plan.envp = envp.data();
        plan.in = in;
        plan.out = out;
        plan.err = err;
        plan.folder = folder.c_str();
        std::string why;
        pid_t pid = spawnRun(plan, why);
        for (int fd : {in, out, err}) close(fd);
        EXPECT_GT(pid, 0) << why;
        if (pid <= 0) return ran;
        EXPECT_EQ(waitpid(pid, &ran.status, 0), pid);
        ran.out = readFile(out_path);
        ran.err = readFile(err_path);
        return ran;
    }

    TempDir tmp;
};

TEST_F(RunSpawnTest, TheChildHasOnlyThePlansVectorEnvironmentFolderAndDescriptors) {
    // What this process holds that a child must not: a descriptor open
    // across execve, an ignored signal and, in this thread, a blocked one.
    const int leaked = fcntl(STDERR_FILENO, F_DUPFD, 200);
    ASSERT_GE(leaked, 200);
    struct sigaction ignore {
    }, was_usr1{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGUSR1, &ignore, &was_usr1), 0);
    sigset_t usr2, was_mask;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr2, &was_mask), 0);

    struct Case {
        std::vector<std::string> argv;
        std::vector<std::string> env;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"/usr/bin/env"}, {"A=1", "B=two words"}, "A=1\nB=two words\n"},
        {{"/usr/bin/env"}, {}, ""},
        {{"/bin/echo", "a b", "", "$HOME;`id`"}, {}, "a b  $HOME;`id`\n"},
        // ls opens the folder itself as 3.
        {{"/bin/ls", "/proc/self/fd"}, {}, "0\n1\n2\n3\n"},
        {{"/bin/grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"},
         {},
         "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n"},
        {{"/bin/pwd"}, {}, tmp.path() + "\n"},
        // Standard input is what the plan gives: here /dev/null.
        {{"/bin/cat"}, {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.argv[0] + (c.argv.size() > 1 ? " " + c.argv[1] : ""));
        Ran ran = run(c.argv, c.env);
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(ran.out, c.out);
    }
    Ran err = run({"/bin/sh", "-c", "echo to-error >&2; exit 5"});
    ASSERT_TRUE(WIFEXITED(err.status));
    EXPECT_EQ(WEXITSTATUS(err.status), 5);
    EXPECT_EQ(err.out, "");
    EXPECT_EQ(err.err, "to-error\n");

    pthread_sigmask(SIG_SETMASK, &was_mask, nullptr);
    sigaction(SIGUSR1, &was_usr1, nullptr);
    close(leaked);
}

TEST_F(RunSpawnTest, AChildThatCannotSetUpOrRunEndsWithItsOwnStatus) {
    struct Case {
        const char *what;
        std::vector<std::string> argv;
        std::string folder;
        int status;
    };
    const std::vector<Case> cases = {
        {"no such program", {"/nonexistent/program"}, "", SPAWN_EXEC_FAILED},
        {"not a program", {"/etc/passwd"}, "", SPAWN_EXEC_FAILED},
        {"no such folder", {"/bin/true"}, tmp / "gone", SPAWN_SETUP_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Ran ran = run(c.argv, {}, c.folder);
        ASSERT_TRUE(WIFEXITED(ran.status));
        EXPECT_EQ(WEXITSTATUS(ran.status), c.status);
    }
}

// Every thread of this process, by its Uid or Gid line: all the same.
std::string threadIds(const char *key) {
    std::string seen;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind(key, 0) == 0) {
                if (seen.empty())
                    seen = line;
                else if (line != seen)
                    return "threads differ: " + seen + " / " + line;
            }
    }
    return seen;
}

TEST_F(RunSpawnTest, AsRootTheChildTakesThePlansUserAndGroupsAndTheStandinKeepsItsOwn) {
    if (getuid() != 0) GTEST_SKIP() << "changes user only as root";
    // Another thread of the spawning process, as the stand-in has.
    std::atomic<bool> done{false};
    std::thread other([&] {
        while (!done) std::this_thread::yield();
    });
    const std::string uid_before = threadIds("Uid:"), gid_before = threadIds("Gid:");
    const std::vector<gid_t> groups = {65534, 4242, 4343};
    SpawnPlan as;
    as.change_user = true;
    as.uid = 65534;
    as.gid = 65534;
    as.groups = groups.data();
    as.group_count = groups.size();
    // The temporary folder is the test's own; the user can enter /.
    Ran ran = run({"/bin/grep", "-E", "^(Uid|Gid|Groups):", "/proc/self/status"}, {}, "/", as);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out,
              "Uid:\t65534\t65534\t65534\t65534\nGid:\t65534\t65534\t65534\t65534\n"
              "Groups:\t4242 4343 65534 \n");
    EXPECT_EQ(threadIds("Uid:"), uid_before);
    EXPECT_EQ(threadIds("Gid:"), gid_before);
    EXPECT_EQ(geteuid(), 0u);
    done = true;
    other.join();
}

}  // namespace

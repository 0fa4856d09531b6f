// Runs a built command-line tool as a child process, as a chosen user or as
// the test's own, and keeps its exit status and both outputs. The wait is
// bounded; a tool that does not end is killed and reported as such.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/BuiltProgram.h"
#include "tests/e2e/DaemonRun.h"

struct ToolResult {
    int exit = -1;  // -1 when the tool did not end normally in time
    std::string out, err;
};

// Runs bin/<program> with args and exactly env, as user (null: unchanged);
// its outputs go through files in dir, its input is the file input (empty:
// the test's own).
inline ToolResult runTool(const std::string &dir, const char *user, const std::string &program,
                          const std::vector<std::string> &args, const std::vector<std::string> &env,
                          const std::string &input = "") {
    ToolResult result;
    uid_t uid = 0;
    gid_t gid = 0;
    if (user != nullptr) {
        // Reentrant: a test may run tools from two threads at once.
        struct passwd pwd, *pw = nullptr;
        char buf[4096];
        if (getpwnam_r(user, &pwd, buf, sizeof buf, &pw) != 0 || pw == nullptr) return result;
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
    const std::string path = builtProgram(program.c_str());
    std::vector<std::string> words{path};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv, envp;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = env;
    for (std::string &e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string out = dir + "/tool.out", err = dir + "/tool.err";
    int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int in_fd = input.empty() ? -1 : open(input.c_str(), O_RDONLY | O_CLOEXEC);
    pid_t child = (out_fd < 0 || err_fd < 0 || (!input.empty() && in_fd < 0)) ? -1 : fork();
    if (child == 0) {
        if (dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0 || (in_fd >= 0 && dup2(in_fd, 0) < 0))
            _exit(127);
        if (user != nullptr && (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            _exit(127);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);
    if (in_fd >= 0) close(in_fd);
    if (child < 0) return result;
    int status = 0;
    // Polled finely: a tool ends within milliseconds, and its time is
    // measured by the benchmark.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool ended = false;
    while (!(ended = waitpid(child, &status, WNOHANG) == child) &&
           std::chrono::steady_clock::now() < deadline)
        usleep(200);
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    } else if (WIFEXITED(status)) {
        result.exit = WEXITSTATUS(status);
    }
    result.out = readFile(out);
    result.err = readFile(err);
    return result;
}

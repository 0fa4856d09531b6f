// Runs a built daemon as a child process for end-to-end tests: a private
// temporary directory, the child's output in a file there, waits on
// conditions with a deadline (never a fixed sleep), signals and exit status.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

// A directory of its own under the system's temporary directory, removed
// with everything in it when the object goes.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zv-e2e-XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) != nullptr) dir = buf.data();
    }
    ~TempDir() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    bool ok() const { return !dir.empty(); }
    const std::string &path() const { return dir; }
    std::string operator/(const std::string &name) const { return dir + "/" + name; }

private:
    std::string dir;
};

// Polls cond until it holds (true) or the deadline passes (false). The
// pause only spaces the polls; no result depends on it.
inline bool waitUntil(const std::function<bool()> &cond, std::chrono::milliseconds deadline) {
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A socket bound to a free port of the IPv6 wildcard address, listening
// when listens; -1 when none. port is set to the port.
inline int bindFreePort(bool listens, int &port) {
    int s = socket(AF_INET6, SOCK_STREAM, 0);
    if (s < 0) return -1;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    socklen_t len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        (listens && listen(s, 1) != 0) ||
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        close(s);
        return -1;
    }
    port = ntohs(a.sin6_port);
    return s;
}

// Claims port for this test process against the other tests of the run: a
// lock on a file named after the port, held until the process ends. The
// tests beside this one probe the same range, and a port probed free here
// would otherwise be free to them too until the daemon binds it. True also
// when no claim can be made at all, so a machine without a shared temporary
// directory falls back to the bind probe alone.
inline bool claimPort(int port) {
    static const std::string folder = [] {
        std::string f = (std::filesystem::temp_directory_path() / "zv-test-ports").string();
        if (mkdir(f.c_str(), 01777) == 0) chmod(f.c_str(), 01777);
        return f;
    }();
    const std::string file = folder + "/" + std::to_string(port);
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return access(folder.c_str(), W_OK) != 0;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    return true;  // the descriptor stays open: the lock lasts the process
}

// A loopback TCP port that nothing uses at the moment of asking and that no
// other test of the run has claimed. Used where the daemon must be told its
// port in advance. It is drawn at random from below the system's ephemeral
// range: the outgoing connections of the tests running beside this one take
// their ports from that range, and would often take one between this probe
// and the daemon's bind.
inline int probeFreePort() {
    int low = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
    const int first = low > 12000 ? low - 12000 : 1024;
    static std::mt19937 draw(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    std::uniform_int_distribution<int> pick(first, low - 1);
    for (int attempt = 0; attempt < 200; attempt++) {
        int s = socket(AF_INET6, SOCK_STREAM, 0);
        if (s < 0) break;
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_any;
        const int port = pick(draw);
        a.sin6_port = htons(static_cast<uint16_t>(port));
        const bool free = bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(s);
        if (free && claimPort(port)) return port;
    }
    int port = -1;
    int s = bindFreePort(false, port);
    if (s >= 0) close(s);
    return port;
}

// A socket listening at a free port, which it holds in use until closed;
// -1 when none.
inline int listenOnFreePort(int &port) {
    return bindFreePort(true, port);
}

// One run of a program with extra environment entries; output (stdout and
// stderr) goes to a file.
class DaemonRun {
public:
    // The process group of the child. One that a test stops leads a group of
    // its own: stopped in the test's group, it is hung up (SIGHUP) when that
    // group is orphaned, as it is once the shell that started the suite in
    // the background has gone. The others stay in the test's group, which a
    // terminal's interrupt ends with the test.
    enum class Group { TEST, OWN };

    DaemonRun(const std::string &program, const std::vector<std::string> &args,
              const std::vector<std::string> &extra_env, const std::string &output_file,
              Group group = Group::TEST) {
        std::vector<std::string> argv_s{program};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : argv_s) argv.push_back(a.data());
        argv.push_back(nullptr);

        std::vector<std::string> env_s;
        for (char **e = environ; *e != nullptr; ++e) env_s.push_back(*e);
        env_s.insert(env_s.end(), extra_env.begin(), extra_env.end());
        std::vector<char *> envp;
        for (std::string &e : env_s) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, output_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
        // The child starts with no signal blocked, whatever this test
        // process's threads block.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        // Nor with a signal ignored that the test sends (a shell may have
        // started the test with SIGINT ignored).
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR2}) sigaddset(&defaults, sig);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (group == Group::OWN) {
            posix_spawnattr_setpgroup(&attr, 0);
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        posix_spawnattr_setflags(&attr, flags);
        if (posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
    }
    // A child still running is killed and reaped.
    ~DaemonRun() {
        if (pid > 0 && !reaped) {
            ::kill(pid, SIGKILL);
            int st;
            waitpid(pid, &st, 0);
        }
    }
    DaemonRun(const DaemonRun &) = delete;
    DaemonRun &operator=(const DaemonRun &) = delete;

    bool started() const { return pid > 0; }
    pid_t id() const { return pid; }
    bool signal(int sig) { return pid > 0 && !reaped && ::kill(pid, sig) == 0; }

    // Whether the child has ended, reaping it the first time.
    bool exited() {
        if (reaped) return true;
        if (pid <= 0) return false;
        int st;
        if (waitpid(pid, &st, WNOHANG) == pid) {
            reaped = true;
            status = st;
        }
        return reaped;
    }
    // Waits until the child has ended; false after the deadline.
    bool waitExit(std::chrono::milliseconds deadline) {
        return waitUntil([this] { return exited(); }, deadline);
    }
    // How the child stands, for a failure's report: still running, or how
    // it ended. It is not reaped here.
    std::string state() const {
        if (pid <= 0) return "not started";
        int st = status;
        if (!reaped) {
            siginfo_t info{};
            if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid)
                return "running";
            if (info.si_code != CLD_EXITED)
                return "ended by signal " + std::to_string(info.si_status);
            st = info.si_status << 8;
        }
        if (WIFEXITED(st)) return "exited with " + std::to_string(WEXITSTATUS(st));
        return "ended by signal " + std::to_string(WTERMSIG(st));
    }
    // The wait status; valid once exited() is true.
    int waitStatus() const { return status; }
    bool exitedNormally() const { return reaped && WIFEXITED(status); }
    int exitCode() const { return WEXITSTATUS(status); }

private:
    pid_t pid = -1;
    bool reaped = false;
    int status = 0;
};

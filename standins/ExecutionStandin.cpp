#include "standins/ExecutionStandin.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "standins/MachineReport.h"

namespace {

// The highest descriptor a child closes before it runs the program.
constexpr int CLOSE_UP_TO = 4096;

// Runs of one step id kept side by side before a run is refused.
constexpr int MAX_FOLDERS_PER_STEP = 100;

// A folder that is a real folder (no link) or is made with the mode.
bool realFolder(const std::string &dir, mode_t mode) {
    if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return false;
    struct stat st;
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int openOwned(const std::string &path, const RunUser &user, bool as_root) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 && as_root && fchown(fd, user.uid, user.gid) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

ExecutionStandin::ExecutionStandin(const Options &options) : options(options) {}

ExecutionStandin::~ExecutionStandin() {
    stop();
}

bool ExecutionStandin::start() {
    if (!realFolder(options.folder + "/runs", 0755)) {
        dprintfx(DBG_ALWAYS, "%s: cannot make the folder %s/runs.\n", dprintf_command(),
                 options.folder.c_str());
        return false;
    }
    orders = std::make_unique<LoopbackListener>(options.startd_port,
                                                [this](FileDesc *fd) { serveOrder(fd); });
    runs_listener = std::make_unique<LoopbackListener>(options.run_port,
                                                       [this](FileDesc *fd) { serveRun(fd); });
    if (!orders->ok() || !runs_listener->ok()) {
        dprintfx(DBG_ALWAYS, "%s: cannot listen on 127.0.0.1 ports %d and %d.\n", dprintf_command(),
                 options.startd_port, options.run_port);
        return false;
    }
    dprintfx(DBG_ALWAYS, "%s: listening for orders on 127.0.0.1 port %d and for runs on port %d.\n",
             dprintf_command(), orders->port(), runs_listener->port());
    if (!sendReport()) return false;
    reporter = std::thread([this] { reportLoop(); });
    return true;
}

void ExecutionStandin::stop() {
    if (!orders) return;
    runs_listener->stop();
    orders->stop();
    std::vector<std::thread> joined;
    {
        StdMutexLock hold(mtx);
        stopping = true;
        joined.swap(runs);
        cv.notify_all();
    }
    if (reporter.joinable()) reporter.join();
    for (std::thread &t : joined) t.join();
    dprintfx(DBG_ALWAYS, "%s: every run has ended.\n", dprintf_command());
    orders.reset();
    runs_listener.reset();
}

void ExecutionStandin::reportLoop() {
    if (options.update_interval <= 0) return;
    for (;;) {
        {
            StdMutexLock hold(mtx);
            if (cv.wait_for(hold.unique(), std::chrono::seconds(options.update_interval),
                            [this]() REQUIRES(mtx) { return stopping; }))
                return;
        }
        sendReport();
    }
}

bool ExecutionStandin::sendReport() {
    std::vector<StartdReport> machines;
    for (const std::string &name : options.machines) machines.push_back(StartdReport{name});
    std::vector<char> bytes = forwardedReport({{options.group, machines}});
    FileDesc *fd =
        ZvSocket::connectInet("127.0.0.1", options.collector_port, STANDIN_IO_SECONDS * 1000);
    if (fd != nullptr) boundWaits(fd->fd(), STANDIN_IO_SECONDS);
    bool sent = sendForwardedReport(fd, ZV_PROTOCOL_VERSION, bytes);
    if (sent)
        dprintfx(DBG_ALWAYS, "%s: reported %zu machines up.\n", dprintf_command(), machines.size());
    else
        dprintfx(DBG_ALWAYS, "%s: cannot send ForwardStartdInfo to port %d.\n", dprintf_command(),
                 options.collector_port);
    return sent;
}

void ExecutionStandin::serveOrder(FileDesc *fd) {
    ZvStream s(fd);
    int version = 0, word = 0;
    if (!readHeader(s, version, word)) return;
    const int code = zv_route_code(word);
    if (code == StepLimitCmd) {
        string step_id;
        int limit_type = 0;
        if (s.route(step_id) <= 0 || s.route(limit_type) <= 0 || !s.skiprecord()) return;
        answerInt(s, 1);
        dprintfx(DBG_ALWAYS, "%s: StepLimitCmd (90) for step %s, limit type %d, answered 1.\n",
                 dprintf_command(), step_id.c_str(), limit_type);
        return;
    }
    s.skiprecord();
    if (code == ResumeCmd || code == FlushCmd) {
        dprintfx(DBG_ALWAYS, "%s: recorded %s (%d).\n", dprintf_command(),
                 transaction_name(static_cast<AllCommands>(code)), code);
        return;
    }
    answerInt(s, 1);
    dprintfx(DBG_ALWAYS, "%s: order %s (%d) taken and answered 1.\n", dprintf_command(),
             transaction_name(static_cast<AllCommands>(code)), code);
}

void ExecutionStandin::serveRun(FileDesc *fd) {
    auto stream = std::make_shared<ZvStream>(fd);
    stream->decode();
    RunRequest request;
    if (!routeRunRequest(*stream, request) || !stream->skiprecord()) {
        dprintfx(DBG_ALWAYS, "%s: a run request could not be read; it is refused.\n",
                 dprintf_command());
        return;
    }
    StdMutexLock hold(mtx);
    if (stopping || active >= MAX_RUNS) {
        RunStarted refused{0, stopping ? "the stand-in is stopping" : "too many runs at once"};
        stream->encode();
        if (routeRunStarted(*stream, refused)) stream->endofrecord(TRUE);
        return;
    }
    active++;
    runs.emplace_back([this, stream, request] {
        RunUser user;
        RunStarted started;
        std::string dir;
        pid_t pid = 0;
        if (!safeStepName(request.step_id))
            started.message = "the step id \"" + request.step_id + "\" cannot name a folder";
        else if (resolveRunUser(request.user, getuid(), user, started.message) &&
                 makeRunFolder(request.step_id, user, dir, started.message))
            pid = launch(request, user, dir, started.message);
        started.pid = pid > 0 ? pid : 0;
        if (pid > 0)
            dprintfx(DBG_ALWAYS, "%s: step %s runs %s as pid %d of user %s in %s.\n",
                     dprintf_command(), request.step_id.c_str(), request.argv[0].c_str(), pid,
                     user.name.c_str(), dir.c_str());
        else
            dprintfx(DBG_ALWAYS, "%s: step %s is not run: %s\n", dprintf_command(),
                     request.step_id.c_str(), started.message.c_str());
        stream->encode();
        bool told = routeRunStarted(*stream, started) && stream->endofrecord(TRUE);
        if (pid > 0) {
            int status = awaitEnd(pid, request.time_limit, request.step_id);
            if (told && routeRunEnded(*stream, status)) stream->endofrecord(TRUE);
        }
        StdMutexLock done(mtx);
        active--;
    });
}

bool ExecutionStandin::makeRunFolder(const std::string &step_id, const RunUser &user,
                                     std::string &dir, std::string &why) {
    const std::string base = options.folder + "/runs/" + step_id;
    for (int n = 1; n <= MAX_FOLDERS_PER_STEP; n++) {
        dir = n == 1 ? base : base + "." + std::to_string(n);
        if (mkdir(dir.c_str(), 0700) == 0) {
            if (getuid() == 0 && chown(dir.c_str(), user.uid, user.gid) != 0) {
                why = "cannot give " + dir + " to " + user.name;
                return false;
            }
            return true;
        }
        if (errno != EEXIST) break;
    }
    why = "cannot make a folder for the run under " + options.folder + "/runs";
    return false;
}

pid_t ExecutionStandin::launch(const RunRequest &request, const RunUser &user,
                               const std::string &dir, std::string &why) {
    const bool as_root = getuid() == 0;
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = openOwned(dir + "/output", user, as_root);
    int err = openOwned(dir + "/error", user, as_root);
    if (in < 0 || out < 0 || err < 0) {
        for (int fd : {in, out, err})
            if (fd >= 0) close(fd);
        why = "cannot open the output and error files in " + dir;
        return -1;
    }
    // Everything the child needs is made before the fork: after it, in a
    // process with threads, only async-signal-safe calls are made.
    std::vector<std::string> env_s = {"PATH=/usr/bin:/bin", "HOME=" + user.home,
                                      "USER=" + user.name, "LOGNAME=" + user.name};
    std::vector<char *> envp, argv;
    for (std::string &e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = request.argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const char *program = args[0].c_str();
    const char *cwd = dir.c_str();
    sigset_t none;
    sigemptyset(&none);

    pid_t pid = fork();
    if (pid == 0) {
        struct sigaction dfl;
        std::memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; sig++) sigaction(sig, &dfl, nullptr);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
            dup2(err, STDERR_FILENO) < 0)
            _exit(126);
        for (int fd = STDERR_FILENO + 1; fd < CLOSE_UP_TO; fd++) close(fd);
        if (as_root && (setgroups(user.groups.size(), user.groups.data()) != 0 ||
                        setgid(user.gid) != 0 || setuid(user.uid) != 0))
            _exit(126);
        if (chdir(cwd) != 0) _exit(126);
        execve(program, argv.data(), envp.data());
        _exit(127);
    }
    close(in);
    close(out);
    close(err);
    if (pid < 0) why = std::string("cannot fork: ") + std::strerror(errno);
    return pid;
}

int ExecutionStandin::awaitEnd(pid_t pid, int time_limit, const std::string &step_id) {
    int limit = time_limit < options.max_time_limit ? time_limit : options.max_time_limit;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
    int status = 0;
    for (;;) {
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) break;
        if (got < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            dprintfx(DBG_ALWAYS, "%s: step %s passed its time limit of %d s; pid %d is killed.\n",
                     dprintf_command(), step_id.c_str(), limit, pid);
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    dprintfx(DBG_ALWAYS, "%s: step %s (pid %d) ended with status %d.\n", dprintf_command(),
             step_id.c_str(), pid, status);
    return status;
}

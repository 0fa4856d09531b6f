#include "standins/ExecutionStandin.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>

#include "lib/api/OstrabStat.h"
#include "lib/config/CmdParms.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/sdo/Element.h"
#include "platform/zvapi/api/ZvQuery.h"
#include "standins/JobQueryAnswer.h"
#include "standins/MachineReport.h"
#include "standins/RunStatistics.h"

namespace {

// Threads that start programs: each waits while its child is set up until
// execve, which on a busy machine is mostly the wait for a processor, so a
// few at once keep the starts going.
constexpr size_t STARTERS = 8;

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

ExecutionStandin::ExecutionStandin(const Options &options)
    : options(options), max_runs(options.max_runs < 1 ? 1 : options.max_runs) {}

ExecutionStandin::~ExecutionStandin() {
    stop();
    if (wake_fd >= 0) close(wake_fd);
}

bool ExecutionStandin::start() {
    if (!realFolder(options.folder + "/runs", 0755)) {
        dprintfx(DBG_ALWAYS, "%s: cannot make the folder %s/runs.\n", dprintf_command(),
                 options.folder.c_str());
        return false;
    }
    wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) {
        dprintfx(DBG_ALWAYS, "%s: cannot make an event descriptor: %s\n", dprintf_command(),
                 std::strerror(errno));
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
    run_loop = std::thread([this] { runLoop(); });
    for (size_t i = 0; i < std::min(STARTERS, max_runs); i++)
        starters.emplace_back([this] { starterLoop(); });
    dprintfx(DBG_ALWAYS,
             "%s: listening for orders on 127.0.0.1 port %d and for runs on port %d; %zu runs at "
             "once.\n",
             dprintf_command(), orders->port(), runs_listener->port(), max_runs);
    if (!sendReport()) return false;
    reporter = std::thread([this] { reportLoop(); });
    return true;
}

void ExecutionStandin::stop() {
    if (!orders) return;
    runs_listener->stop();
    orders->stop();
    {
        StdMutexLock hold(mtx);
        stopping = true;
        cv.notify_all();
    }
    wakeRunLoop();
    if (reporter.joinable()) reporter.join();
    if (run_loop.joinable()) run_loop.join();
    for (std::thread &t : starters) t.join();
    starters.clear();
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
    if (code == QueryOstrabStatCmd) {
        answerStatistics(s, word);
        return;
    }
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

void ExecutionStandin::answerStatistics(ZvStream &s, int word) {
    QueryParms p(CmdParms::CMD_FROM_USER);
    Element *e = &p;
    if (Element::route_decode(s, e) <= 0 || !s.skiprecord()) {
        dprintfx(DBG_ALWAYS, "%s: a statistics query could not be read; it is not answered.\n",
                 dprintf_command());
        return;
    }
    UserIdentity id;
    std::string why;
    const std::string step_id = p.step_list.size() > 0 ? p.step_list[0].c_str() : "";
    int code = ZvQueryOstrabStat::NOT_RUNNING;
    auto *stat = new OstrabStat;
    stat->get_ref(__PRETTY_FUNCTION__);
    stat->step_id = step_id.c_str();
    if (!verifyQueryRequester(p, options.munge_socket, word, id, why)) {
        dprintfx(DBG_ALWAYS,
                 "%s: a statistics query is refused: the requester is not verified: %s.\n",
                 dprintf_command(), why.c_str());
        code = ZV_QUERY_NOT_AUTHORISED;
    } else {
        pid_t pid = 0;
        bool known = false;
        {
            StdMutexLock hold(mtx);
            auto at = run_pids.find(step_id);
            if (at != run_pids.end()) pid = at->second;
            known = requested.count(step_id) != 0;
        }
        if (pid > 0 && measureRun(pid, *stat, why))
            code = ZvQueryOstrabStat::DATA;
        else if (!known)
            code = ZV_QUERY_NOTHING;
    }
    s.encode();
    s.routeFlag(zv_route_word(ZV_XactStartd, ZV_XactCommand, QueryOstrabStatCmd));
    bool sent = code < 0 || Element::route(s, stat) > 0;
    Element *end = Element::allocate_int(code);
    sent = sent && Element::route(s, end) > 0 && s.endofrecord(TRUE);
    end->deallocate();
    s.routeFlag(0);
    stat->rel_ref(__PRETTY_FUNCTION__);
    if (code != ZV_QUERY_NOT_AUTHORISED)
        dprintfx(DBG_ALWAYS, "%s: answered a statistics query of %s for step %s with %d%s.\n",
                 dprintf_command(), id.name.c_str(), step_id.c_str(), code,
                 sent ? "" : " (not sent)");
}

void ExecutionStandin::serveRun(FileDesc *fd) {
    auto stream = std::make_unique<ZvStream>(fd);
    stream->decode();
    int mark = 0;
    if (routeRunMark(*stream, mark) && mark == RUN_SIGNAL_MARK) {
        serveSignal(*stream);
        return;
    }
    RunRequest request;
    if (mark != RUN_REQUEST_MARK || !routeRunRequestItems(*stream, request) ||
        !stream->skiprecord()) {
        dprintfx(DBG_ALWAYS, "%s: a run request could not be read; it is refused.\n",
                 dprintf_command());
        return;
    }
    const int limit = std::min(request.time_limit, options.max_time_limit);
    const std::string step_id = request.step_id;
    {
        StdMutexLock hold(mtx);
        requested.insert(step_id);
        if (!stopping)
            arrived.push_back(Waiting{std::move(stream), std::move(request),
                                      Clock::now() + std::chrono::seconds(limit)});
    }
    if (stream)
        refuse(*stream, step_id, "the stand-in is stopping");
    else
        wakeRunLoop();
}

void ExecutionStandin::serveSignal(ZvStream &s) {
    RunSignal order;
    if (!routeRunSignalItems(s, order) || !s.skiprecord()) {
        dprintfx(DBG_ALWAYS, "%s: a signal order could not be read; it is refused.\n",
                 dprintf_command());
        return;
    }
    const char *done_text = order.order == RUN_STOP       ? "stopped"
                            : order.order == RUN_CONTINUE ? "continued"
                                                          : "sent SIGTERM";
    RunSignalled answer;
    pid_t pid = 0;
    {
        // Under the lock the run is not reaped: its pid, which is its
        // group's id, is still its own.
        StdMutexLock hold(mtx);
        auto run = run_pids.find(order.step_id);
        int rc = 0;
        if (run == run_pids.end()) {
            answer.message = "no run of step " + order.step_id + " is under way";
        } else if (order.order == RUN_END) {
            // A stopped group takes SIGTERM only once it runs again.
            rc = ::kill(-run->second, SIGTERM);
            if (rc == 0) ::kill(-run->second, SIGCONT);
        } else {
            rc = ::kill(-run->second, order.order == RUN_STOP ? SIGSTOP : SIGCONT);
        }
        if (run != run_pids.end() && rc != 0)
            answer.message =
                std::string("cannot signal its process group: ") + std::strerror(errno);
        else if (run != run_pids.end())
            answer.done = 1;
        if (answer.done == 1 && order.order == RUN_END)
            ended[order.step_id] = Clock::now() + std::chrono::seconds(RUN_END_GRACE);
        if (run != run_pids.end()) pid = run->second;
    }
    if (answer.done == 1)
        dprintfx(DBG_ALWAYS, "%s: step %s (pid %d): its process group is %s.\n", dprintf_command(),
                 order.step_id.c_str(), pid, done_text);
    else
        dprintfx(DBG_ALWAYS, "%s: step %s is not %s: %s.\n", dprintf_command(),
                 order.step_id.c_str(),
                 order.order == RUN_STOP       ? "stopped"
                 : order.order == RUN_CONTINUE ? "continued"
                                               : "ended",
                 answer.message.c_str());
    if (answer.done == 1 && order.order == RUN_END) wakeRunLoop();
    s.encode();
    if (routeRunSignalled(s, answer)) s.endofrecord(TRUE);
}

void ExecutionStandin::wakeRunLoop() {
    const uint64_t one = 1;
    if (write(wake_fd, &one, sizeof one) < 0 && errno != EAGAIN)
        dprintfx(DBG_ALWAYS, "%s: cannot wake the run loop: %s\n", dprintf_command(),
                 std::strerror(errno));
}

void ExecutionStandin::refuse(ZvStream &s, const std::string &step_id, const std::string &why) {
    dprintfx(DBG_ALWAYS, "%s: step %s is not run: %s\n", dprintf_command(), step_id.c_str(),
             why.c_str());
    RunStarted refused{0, why};
    s.encode();
    if (routeRunStarted(s, refused)) s.endofrecord(TRUE);
}

void ExecutionStandin::runLoop() {
    std::deque<Waiting> waiting;
    std::vector<Running> running;
    size_t starting = 0;  // handed to the starters, not back yet
    std::vector<pollfd> polled;
    for (;;) {
        std::deque<Waiting> fresh;
        std::deque<Running> back;
        std::map<std::string, Clock::time_point> to_end;
        bool stop = false;
        {
            StdMutexLock hold(mtx);
            stop = stopping;
            fresh.swap(arrived);
            back.swap(came_back);
            to_end.swap(ended);
        }
        for (Running &r : back) {
            starting--;
            if (r.pid > 0) running.push_back(std::move(r));
        }
        for (Running &r : running) {
            auto end = to_end.find(r.step_id);
            if (end == to_end.end()) continue;
            if (!r.ending) r.deadline = std::min(r.deadline, end->second);
            r.ending = true;
            to_end.erase(end);
        }
        if (!to_end.empty()) {
            // A run still on its way back from its starter keeps its end.
            StdMutexLock hold(mtx);
            for (auto &end : to_end)
                if (run_pids.count(end.first) != 0) ended.insert(end);
        }
        for (Waiting &w : fresh) {
            if (waiting.size() >= max_runs) {
                refuse(*w.stream, w.request.step_id, "too many runs wait for a free slot");
                continue;
            }
            if (running.size() + starting + waiting.size() >= max_runs)
                dprintfx(DBG_ALWAYS, "%s: step %s waits for a free slot of the %zu.\n",
                         dprintf_command(), w.request.step_id.c_str(), max_runs);
            waiting.push_back(std::move(w));
        }
        const Clock::time_point now = Clock::now();
        for (auto w = waiting.begin(); w != waiting.end();) {
            if (!stop && w->deadline > now) {
                ++w;
                continue;
            }
            refuse(
                *w->stream, w->request.step_id,
                stop ? "the stand-in is stopping"
                     : "no slot came free in " +
                           std::to_string(std::min(w->request.time_limit, options.max_time_limit)) +
                           " s");
            w = waiting.erase(w);
        }
        if (running.size() + starting < max_runs && !waiting.empty()) {
            StdMutexLock hold(mtx);
            while (running.size() + starting < max_runs && !waiting.empty()) {
                to_start.push_back(std::move(waiting.front()));
                waiting.pop_front();
                starting++;
            }
            start_cv.notify_all();
        }
        if (stop && running.empty() && starting == 0) {
            StdMutexLock hold(mtx);
            starts_over = true;
            start_cv.notify_all();
            return;
        }

        // The wake descriptor, each run's process descriptor, and each
        // waiting request's connection, whose sender may give it up.
        polled.assign(1, pollfd{wake_fd, POLLIN, 0});
        Clock::time_point next = Clock::time_point::max();
        for (const Running &r : running) {
            polled.push_back(pollfd{r.pidfd, POLLIN, 0});
            next = std::min(next, r.deadline);
        }
        for (const Waiting &w : waiting) {
            polled.push_back(pollfd{w.stream->get_fd(), POLLRDHUP, 0});
            next = std::min(next, w.deadline);
        }
        int timeout = -1;
        if (next != Clock::time_point::max()) {
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
            timeout = ms < 0 ? 0 : ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
        }
        if (poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) {
            dprintfx(DBG_ALWAYS, "%s: the run loop cannot wait: %s\n", dprintf_command(),
                     std::strerror(errno));
            // Spaces the retries; the deadlines are still kept below.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        uint64_t woken;
        while (read(wake_fd, &woken, sizeof woken) > 0) {
        }
        const Clock::time_point after = Clock::now();
        // Waiting requests sit after the runs in polled; both are erased
        // from the back so the indices stay.
        for (size_t i = waiting.size(); i-- > 0;) {
            if ((polled[1 + running.size() + i].revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0)
                continue;
            dprintfx(DBG_ALWAYS, "%s: step %s is not run: its request was given up.\n",
                     dprintf_command(), waiting[i].request.step_id.c_str());
            waiting.erase(waiting.begin() + static_cast<long>(i));
        }
        for (size_t i = running.size(); i-- > 0;) {
            const bool ended = (polled[1 + i].revents & POLLIN) != 0;
            if (!ended && running[i].deadline > after) continue;
            endRun(running[i], !ended);
            running.erase(running.begin() + static_cast<long>(i));
        }
    }
}

void ExecutionStandin::starterLoop() {
    for (;;) {
        Waiting w;
        {
            StdMutexLock hold(mtx);
            start_cv.wait(hold.unique(),
                          [this]() REQUIRES(mtx) { return starts_over || !to_start.empty(); });
            if (to_start.empty()) return;
            w = std::move(to_start.front());
            to_start.pop_front();
        }
        Running r = startRun(w);
        {
            StdMutexLock hold(mtx);
            came_back.push_back(std::move(r));
        }
        wakeRunLoop();
    }
}

ExecutionStandin::Running ExecutionStandin::startRun(Waiting &w) {
    const RunRequest &request = w.request;
    RunUser user;
    RunStarted started;
    std::string dir;
    pid_t pid = 0;
    if (!safeStepName(request.step_id))
        started.message = "the step id \"" + request.step_id + "\" cannot name a folder";
    else if (resolveRunUser(request.user, getuid(), user, started.message) &&
             makeRunFolder(request.step_id, user, dir, started.message))
        pid = launch(request, user, dir, started.message);
    Running r;
    if (pid <= 0) {
        refuse(*w.stream, request.step_id, started.message);
        return r;
    }
    r.stream = std::move(w.stream);
    r.step_id = request.step_id;
    r.pid = pid;
    r.limit = std::min(request.time_limit, options.max_time_limit);
    r.deadline = Clock::now() + std::chrono::seconds(r.limit);
    r.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    const int watch_error = errno;
    dprintfx(DBG_ALWAYS, "%s: step %s runs %s as pid %d of user %s in %s.\n", dprintf_command(),
             request.step_id.c_str(), request.argv[0].c_str(), pid, user.name.c_str(), dir.c_str());
    started.pid = pid;
    {
        StdMutexLock hold(mtx);
        run_pids[r.step_id] = pid;
    }
    r.stream->encode();
    r.told = routeRunStarted(*r.stream, started) && r.stream->endofrecord(TRUE);
    if (r.pidfd < 0) {
        // Without its descriptor the run cannot be watched: it ends now.
        dprintfx(DBG_ALWAYS, "%s: step %s (pid %d) cannot be watched: %s; it is killed.\n",
                 dprintf_command(), request.step_id.c_str(), pid, std::strerror(watch_error));
        endRun(r, true);
        r.pid = 0;
    }
    return r;
}

void ExecutionStandin::endRun(Running &r, bool kill) {
    int status = 0;
    if (kill) {
        if (r.ending && r.deadline <= Clock::now())
            dprintfx(DBG_ALWAYS,
                     "%s: step %s did not end within %d s of SIGTERM; pid %d is killed.\n",
                     dprintf_command(), r.step_id.c_str(), RUN_END_GRACE, r.pid);
        else if (r.deadline <= Clock::now())
            dprintfx(DBG_ALWAYS, "%s: step %s passed its time limit of %d s; pid %d is killed.\n",
                     dprintf_command(), r.step_id.c_str(), r.limit, r.pid);
        ::kill(r.pid, SIGKILL);
    }
    {
        StdMutexLock hold(mtx);
        auto entry = run_pids.find(r.step_id);
        if (entry != run_pids.end() && entry->second == r.pid) run_pids.erase(entry);
    }
    pid_t got;
    while ((got = waitpid(r.pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (got != r.pid) status = -1;
    if (r.pidfd >= 0) close(r.pidfd);
    dprintfx(DBG_ALWAYS, "%s: step %s (pid %d) ended with status %d.\n", dprintf_command(),
             r.step_id.c_str(), r.pid, status);
    if (r.told && routeRunEnded(*r.stream, status)) r.stream->endofrecord(TRUE);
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
    pid_t pid = -1;
    if (in < 0 || out < 0 || err < 0) {
        why = "cannot open the output and error files in " + dir;
    } else {
        std::vector<std::string> env_s = {"PATH=/usr/bin:/bin", "HOME=" + user.home,
                                          "USER=" + user.name, "LOGNAME=" + user.name};
        std::vector<char *> envp, argv;
        for (std::string &e : env_s) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = request.argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        SpawnPlan plan;
        plan.program = args[0].c_str();
        plan.argv = argv.data();
        plan.envp = envp.data();
        plan.in = in;
        plan.out = out;
        plan.err = err;
        plan.folder = request.initialdir.empty() ? dir.c_str() : request.initialdir.c_str();
        plan.out_path = request.output.empty() ? nullptr : request.output.c_str();
        plan.err_path = request.error.empty() ? nullptr : request.error.c_str();
        plan.change_user = as_root;
        plan.uid = user.uid;
        plan.gid = user.gid;
        plan.groups = user.groups.data();
        plan.group_count = user.groups.size();
        pid = spawnRun(plan, why);
    }
    for (int fd : {in, out, err})
        if (fd >= 0) close(fd);
    return pid;
}

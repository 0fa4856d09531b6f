// One-int transactions over TCP to the real central manager: each
// iteration connects, sends the header of a reservation request without a
// body, reads the one int answer and closes, as a tool does (one
// transaction per connection). Reservation requests are refused with -1
// until they are served: that answer counts, only a missing one fails. BM_OneIntTransaction uses
// the product's client code (name look-up, connect with a time limit, record stream);
// BM_OneIntTransactionLean sends the same bytes with plain system calls, so
// that the client's own cost weighs less in what is measured of the daemon.
// Run from the build folder (it starts bin/Zorva_negotiator). Beside the
// rate, daemon_cpu_us and client_cpu_us give the CPU time each side spends
// per transaction (the daemon's from its /proc stat, in clock ticks; the
// clients' from this process's usage, which includes the benchmark's own).
// BM_StepStartingReport sends, the same way, a job-queue daemon's report
// that a step is starting, each for a step the central manager has just
// sent its start order for: before each run the job-queue stand-in hands in
// a fresh batch of jobs, fake machines of the execution stand-in take them
// and the stand-in answers every start order, as a job-queue daemon does
// before its report. That answer has made the step starting, so the pass
// that applies the report finds it so and logs that it is not pending.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/Printer.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/fwork/ZvStream.h"
#include "standins/ExecutionStandin.h"
#include "standins/JobList.h"
#include "standins/JobQueueStandin.h"

extern char **environ;

namespace {

int freePort() {
    ZvSocket s;
    if (s.listenInet(AF_INET, "127.0.0.1", 0) != 0) return -1;
    return s.port();
}

// The steps one run of the step reports names, each reported once: the
// jobs handed in before the run, all of them started by the central manager
// on the execution stand-in's fake machines (their starters hold the steps
// of every run, which stay starting). The job-queue daemon is that of
// the machine that loopback connections come from (its first stanza).
// ZVBENCH_REPORTED_STEPS in the environment sets a longer run (a multiple
// of 64; 4,096 when unset or not such a number).
int reportedSteps() {
    static const int n = [] {
        const char *text = std::getenv("ZVBENCH_REPORTED_STEPS");
        const int asked = text != nullptr ? std::atoi(text) : 0;
        return asked >= 64 && asked % 64 == 0 ? asked : 4096;
    }();
    return n;
}
const int REPORTED_STEPS = reportedSteps();
constexpr int RUNS_OF_REPORTS = 3;
constexpr int FAKE_MACHINES = 16;
const int STARTERS = REPORTED_STEPS * RUNS_OF_REPORTS / FAKE_MACHINES;
const char *const REPORTER = "localhost";
const char *const NOT_PENDING = "not found in pending or resume pending state by JobStarting";
// The first job number of the current run's steps (0: none started), and
// the log's not-pending lines before it; set before its clients start.
int run_first = 0;
int not_pending_before = 0;

// A job-queue daemon's report that its step of job number is starting
// (114): read, looked up, filed for the next pass and answered 1.
bool startingReport(int port, int number) {
    FileDesc *fd = ZvSocket::connectInet("127.0.0.1", port, 5000);
    if (fd == nullptr) return false;
    ZvStream s(fd);
    s.encode();
    int version = ZV_PROTOCOL_VERSION;
    int word = zv_route_word(ZV_XactSchedd, ZV_XactCM, JobStartingCmd);
    string step(listedStepId(REPORTER, number).c_str());
    if (s.route(version) <= 0 || s.route(word) <= 0 || s.route(step) <= 0 || !s.endofrecord(TRUE))
        return false;
    s.decode();
    int ack = 0;
    return s.route(ack) > 0 && ack == 1;
}

// The job-queue stand-in's lines of every order are not wanted here.
class DroppingPrinter : public Printer {
protected:
    void write(const char *, size_t) override {}
};

// The daemon, started once for every benchmark and killed at exit.
struct Daemon {
    DroppingPrinter quiet;
    Printer *previous = nullptr;
    int port = -1;
    pid_t pid = -1;
    std::string dir;
    Daemon() {
        previous = Printer::setDefPrinter(&quiet);
        char tmpl[] = "/tmp/zvbench-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return;
        dir = tmpl;
        mkdir((dir + "/comm").c_str(), 0700);
        port = freePort();
        const int collector = freePort();
        const int run_port = freePort();
        // The job-queue stand-in listens first so that its port goes into
        // the configuration.
        JobQueueStandin::Options q;
        q.owner = {REPORTER, "nobody", "default"};
        q.negotiator_port = port;
        q.collector_port = collector;
        q.run_port = run_port;
        q.mode = JobQueueStandin::ANSWER;
        schedd = std::make_unique<JobQueueStandin>(q);
        if (!schedd->listen()) schedd.reset();
        std::ofstream(dir + "/Zorva.cfg") << "ZorvaConfig = Zorva_config\n";
        std::ofstream config(dir + "/Zorva_config");
        config << "NEGOTIATOR_STREAM_PORT = " << port << "\nCOLLECTOR_STREAM_PORT = " << collector
               << "\nSCHEDD_STREAM_PORT = " << (schedd ? schedd->port() : 0)
               << "\nMASTER_STREAM_PORT = 1\nCOMM = " << dir << "/comm\nCM_LOG = " << dir
               << "/log\nMIN_CM_CYCLE_DELAY = 0\nMAX_CM_CYCLE_DELAY = 60\n"
               << "user default {\n}\ngroup default {\n}\n"
               << "class default {\n  user default {\n  }\n}\nmachine localhost {\n}\n"
               << "machine 127.0.0.1 {\n}\n";
        // Numeric names: the central manager resolves every machine's name.
        std::vector<std::string> machines;
        for (int i = 0; i < FAKE_MACHINES; ++i) {
            machines.push_back("10.79.0." + std::to_string(i + 1));
            config << "machine " << machines.back() << " {\n  MAX_STARTERS = " << STARTERS
                   << "\n  CLASS = default(" << STARTERS << ")\n}\n";
        }
        config.close();
        std::string program =
            std::filesystem::read_symlink("/proc/self/exe").parent_path().string() +
            "/../bin/Zorva_negotiator";
        std::string env = "ZORVA_MASTER_CONFIG=" + dir + "/Zorva.cfg";
        std::vector<char *> envp;
        for (char **e = environ; *e != nullptr; ++e) envp.push_back(*e);
        envp.push_back(env.data());
        envp.push_back(nullptr);
        std::string comm = dir + "/comm";
        char f[] = "-f", c[] = "-c";
        char *argv[] = {program.data(), f, c, comm.data(), nullptr};
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) pid = -1;
        // Up once it answers.
        for (int i = 0; i < 500; ++i) {
            FileDesc *fd = ZvSocket::connectInet("127.0.0.1", port, 1000);
            if (fd != nullptr) {
                delete fd;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ExecutionStandin::Options e;
        e.machines = machines;
        e.folder = dir;
        e.collector_port = collector;
        e.update_interval = 0;
        e.run_port = run_port;
        e.max_runs = 16;
        startd = std::make_unique<ExecutionStandin>(e);
        up = schedd && startd->start() && logCounts("Marking startd available", FAKE_MACHINES) &&
             schedd->start() && schedd->waitEnabled(std::chrono::seconds(30));
    }
    std::string log() const {
        std::ifstream in(dir + "/log");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Lines of the log that hold text.
    int logLines(const std::string &text) const {
        const std::string all = log();
        int n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }
    // Waits at most 30 s until the log shows text n times.
    bool logCounts(const std::string &text, int n) const {
        for (int i = 0; i < 1500; ++i) {
            if (logLines(text) >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // The next run's steps: a batch handed in, each started (its start
    // order answered), so pending. The first job number of the batch; 0
    // when the batch was not taken or not all of it was started.
    int handInPending() {
        if (!up) return 0;
        std::string why;
        std::vector<StandinJob> jobs(REPORTED_STEPS, StandinJob{"default", "/bin/true", {}});
        if (!schedd->handIn(jobs, why)) return 0;
        handed_in += REPORTED_STEPS;
        if (!schedd->waitStarts(handed_in, std::chrono::seconds(30))) return 0;
        return static_cast<int>(handed_in) - REPORTED_STEPS + 1;
    }
    std::unique_ptr<JobQueueStandin> schedd;
    std::unique_ptr<ExecutionStandin> startd;
    bool up = false;
    size_t handed_in = 0;
    ~Daemon() {
        if (schedd) schedd->stop();
        if (startd) startd->stop();
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
        Printer::setDefPrinter(previous);
    }
};

Daemon &daemonOnce() {
    static Daemon d;
    return d;
}

bool transaction(int port) {
    FileDesc *fd = ZvSocket::connectInet("127.0.0.1", port, 5000);
    if (fd == nullptr) return false;
    ZvStream s(fd);
    s.encode();
    int version = ZV_PROTOCOL_VERSION;
    int word = zv_route_word(ZV_XactCommand, ZV_XactCM, MakeReservationCmd);
    if (s.route(version) <= 0 || s.route(word) <= 0 || !s.endofrecord(TRUE)) return false;
    s.decode();
    int ack = 0;
    return s.route(ack) > 0 && (ack == 1 || ack == -1);
}

// The same request with plain system calls: one record of the header's two
// XDR ints, and the answer's record mark and int.
bool leanTransaction(const sockaddr_in &to) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0) {
        const uint32_t request[3] = {htonl(0x80000008u), htonl(ZV_PROTOCOL_VERSION),
                                     htonl(static_cast<uint32_t>(zv_route_word(
                                         ZV_XactCommand, ZV_XactCM, MakeReservationCmd)))};
        if (::write(fd, request, sizeof request) == static_cast<ssize_t>(sizeof request)) {
            uint32_t answer[2];
            size_t got = 0;
            while (got < sizeof answer) {
                ssize_t n = ::read(fd, reinterpret_cast<char *>(answer) + got, sizeof answer - got);
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
            int ack = static_cast<int>(ntohl(answer[1]));
            ok = got == sizeof answer && (ack == 1 || ack == -1);
        }
    }
    ::close(fd);
    return ok;
}

// CPU seconds (user and system) the daemon has used so far; 0 when its stat
// cannot be read.
double daemonCpu(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command's closing parenthesis: state is the
    // first, utime the twelfth, stime the thirteenth.
    size_t end = text.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ownCpu() {
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

enum class Client { product, lean, startingReport };

template <Client Kind>
void oneIntTransactions(benchmark::State &state) {
    Daemon &d = daemonOnce();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(d.port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<double> mine;
    int failed = 0;
    // Each client reports on its own share of the run's steps, once each.
    int next = run_first + static_cast<int>(state.thread_index() * state.max_iterations);
    double daemon0 = 0, own0 = 0;
    if (state.thread_index() == 0) {
        daemon0 = daemonCpu(d.pid);
        own0 = ownCpu();
    }
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        bool ok = Kind == Client::lean             ? leanTransaction(to)
                  : Kind == Client::startingReport ? startingReport(d.port, next++)
                                                   : transaction(d.port);
        if (!ok) ++failed;
        mine.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    // Every client's loop has ended here (the loop's end waits for all).
    if (state.thread_index() == 0 && state.iterations() > 0) {
        double all = static_cast<double>(state.iterations()) * state.threads();
        state.counters["daemon_cpu_us"] = (daemonCpu(d.pid) - daemon0) * 1e6 / all;
        state.counters["client_cpu_us"] = (ownCpu() - own0) * 1e6 / all;
        // The run's reports applied so far, each to a step already starting.
        if (Kind == Client::startingReport)
            state.counters["not_pending"] = d.logLines(NOT_PENDING) - not_pending_before;
    }
    state.counters["failed"] = failed;
    state.counters["tx_per_s"] =
        benchmark::Counter(static_cast<double>(mine.size()), benchmark::Counter::kIsRate);
    // The first client's latencies stand for all of them.
    if (state.thread_index() == 0 && !mine.empty()) {
        std::sort(mine.begin(), mine.end());
        state.counters["p99_us"] = mine[mine.size() * 99 / 100];
    }
}
void BM_OneIntTransaction(benchmark::State &state) {
    oneIntTransactions<Client::product>(state);
}
void BM_OneIntTransactionLean(benchmark::State &state) {
    oneIntTransactions<Client::lean>(state);
}
void BM_StepStartingReport(benchmark::State &state) {
    if (run_first == 0) {
        state.SkipWithError("the run's steps were not all started");
        return;
    }
    oneIntTransactions<Client::startingReport>(state);
}
void startSteps(const benchmark::State &) {
    Daemon &d = daemonOnce();
    run_first = d.handInPending();
    not_pending_before = d.logLines(NOT_PENDING);
}
BENCHMARK(BM_OneIntTransaction)->Threads(1)->Threads(16)->Threads(64)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OneIntTransactionLean)
    ->Threads(1)
    ->Threads(16)
    ->Threads(64)
    ->UseRealTime()
    ->MinTime(2.0);
// Beside the refused query of BM_OneIntTransaction in the same run; each
// run reports on a fresh batch of REPORTED_STEPS pending steps, so its
// iterations are fixed.
BENCHMARK(BM_StepStartingReport)
    ->Setup(startSteps)
    ->Threads(1)
    ->Iterations(REPORTED_STEPS)
    ->UseRealTime();
BENCHMARK(BM_StepStartingReport)
    ->Setup(startSteps)
    ->Threads(16)
    ->Iterations(REPORTED_STEPS / 16)
    ->UseRealTime();
BENCHMARK(BM_StepStartingReport)
    ->Setup(startSteps)
    ->Threads(64)
    ->Iterations(REPORTED_STEPS / 64)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

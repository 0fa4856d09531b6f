// Jobs a second through the real central manager from the first hand-in
// (JobNewCmd 7) to the last start order (JobStartCmd 3) at the job-queue
// stand-in, which answers each and runs nothing; and, in the second
// variant, to the last completion, each started step reported starting,
// started and completed at once (114, 9, 10). 100, 1,000 and 10,000 jobs
// on 1, 10 and 100 fake machines: stanzas that only the execution stand-in
// reports for, each with starters for its share of the jobs. Target: 5,000
// jobs a second to the last start order at every size. The third variant
// has the execution stand-in really run /bin/true for each started step,
// to the last completion, and gives the time from each start order to its
// program's start. Target: 1,000 jobs a second. The fourth times 10,000 and
// 20,000 jobs to the first start order.
// Last, the central manager's resident set over ten rounds of jobs that
// complete and leave.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/fwork/Printer.h"
#include "standins/ExecutionStandin.h"
#include "standins/JobQueueStandin.h"
#include "standins/RunSlots.h"
#include "standins/RunUser.h"
#include "tests/e2e/BuiltProgram.h"
#include "tests/e2e/DaemonRun.h"

namespace {

constexpr std::chrono::seconds SETUP_WAIT{60};
// The run is given up once no start order or completion came for this long.
constexpr std::chrono::seconds STALL{30};

// The stand-ins log every order; the figures are taken without the log.
// When timing, its lines are searched for the time of each step's start
// order at the job-queue stand-in and of its program's start at the
// execution stand-in.
class StartTimingPrinter : public Printer {
public:
    explicit StartTimingPrinter(bool timing) : timing(timing) {}

    // Milliseconds from order to start, one a step that started, sorted.
    std::vector<double> delays() EXCLUDES(print_mtx) {
        StdMutexLock hold(print_mtx);
        std::vector<double> out;
        for (const auto &[step, order] : ordered) {
            auto run = started.find(step);
            if (run != started.end())
                out.push_back(
                    std::chrono::duration<double, std::milli>(run->second - order).count());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

protected:
    void write(const char *text, size_t length) override REQUIRES(print_mtx) {
        if (!timing) return;
        const auto now = std::chrono::steady_clock::now();
        std::string line(text, length);
        if (std::string step = after(line, "JobStart (3) for step ", " "); !step.empty())
            ordered.emplace(step, now);
        else if (std::string run = after(line, ": step ", " runs "); !run.empty())
            started.emplace(run, now);
    }

private:
    // The text between head and the next tail; empty without both.
    static std::string after(const std::string &line, const char *head, const char *tail) {
        size_t at = line.find(head);
        if (at == std::string::npos) return "";
        at += std::strlen(head);
        size_t end = line.find(tail, at);
        return end == std::string::npos ? "" : line.substr(at, end - at);
    }

    const bool timing;
    using Time = std::chrono::steady_clock::time_point;
    std::map<std::string, Time> ordered GUARDED_BY(print_mtx);
    std::map<std::string, Time> started GUARDED_BY(print_mtx);
};

// Numeric names: the central manager resolves every machine's name.
std::string fakeMachine(int i) {
    return "10.78." + std::to_string(i / 256) + "." + std::to_string(i % 256);
}

class BenchCluster {
public:
    // extra: more global statements for the central manager.
    BenchCluster(int jobs, int machines, JobQueueStandin::Mode mode,
                 const std::string &extra = "") {
        const int share = (jobs + machines - 1) / machines;
        // The runs' user must reach its folder under the cluster's.
        chmod(tmp.path().c_str(), 0711);
        mkdir((tmp / "comm").c_str(), 0700);
        int negotiator_port = probeFreePort(), collector_port = probeFreePort();
        std::string text =
            "NEGOTIATOR_STREAM_PORT = " + std::to_string(negotiator_port) +
            "\nCOLLECTOR_STREAM_PORT = " + std::to_string(collector_port) +
            "\nSCHEDD_STREAM_PORT = 0\nMASTER_STREAM_PORT = 1\nCOMM = " + (tmp / "comm") +
            "\nLOG_DIRECTORY = " + tmp.path() + "\nCM_LOG = " + (tmp / "NegotiatorLog") +
            "\nMIN_CM_CYCLE_DELAY = 0\nMAX_CM_CYCLE_DELAY = 1\n" + extra +
            "user default {\n}\ngroup default {\n}\n"
            "class default {\n  user default {\n  }\n}\n"
            "class small {\n  user default {\n  }\n}\nmachine 127.0.0.1 {\n}\n";
        std::vector<std::string> names;
        for (int i = 0; i < machines; i++) {
            names.push_back(fakeMachine(i));
            text += "machine " + names.back() + " {\n  MAX_STARTERS = " + std::to_string(share) +
                    "\n  CLASS = small(" + std::to_string(share) + ")\n}\n";
        }
        const int run_port = probeFreePort();
        JobQueueStandin::Options q;
        // The hand-in refuses root's jobs; run as root, they run as nobody.
        q.owner = {"127.0.0.1", getuid() == 0 ? "nobody" : ownUserName(), "default"};
        q.negotiator_port = negotiator_port;
        q.collector_port = collector_port;
        q.run_port = run_port;
        q.mode = mode;
        schedd = std::make_unique<JobQueueStandin>(q);
        // The job-queue stand-in listens first so that its port goes into
        // the configuration.
        if (!schedd->listen()) return;
        text = std::string(text).replace(text.find("SCHEDD_STREAM_PORT = 0"),
                                         sizeof("SCHEDD_STREAM_PORT = 0") - 1,
                                         "SCHEDD_STREAM_PORT = " + std::to_string(schedd->port()));
        std::ofstream(tmp / "Zorva.cfg") << "ZorvaConfig = Zorva_config\n";
        std::ofstream(tmp / "Zorva_config") << text;
        negotiator = std::make_unique<DaemonRun>(
            builtProgram("Zorva_negotiator"), std::vector<std::string>{"-f", "-c", tmp / "comm"},
            std::vector<std::string>{"ZORVA_MASTER_CONFIG=" + (tmp / "Zorva.cfg")},
            tmp / "negotiator.out");
        if (!logShows("Listening on stream port " + std::to_string(negotiator_port) + "\n", 1))
            return;
        ExecutionStandin::Options e;
        e.machines = names;
        e.folder = tmp.path();
        e.collector_port = collector_port;
        e.update_interval = 0;
        e.run_port = run_port;
        e.max_runs = fitRunSlots(static_cast<size_t>(jobs));
        startd = std::make_unique<ExecutionStandin>(e);
        if (!startd->start() || !logShows("Marking startd available in machine object", machines))
            return;
        ready = schedd->start() && schedd->waitEnabled(SETUP_WAIT);
    }
    ~BenchCluster() {
        if (schedd) schedd->stop();
        if (startd) startd->stop();
        if (negotiator) {
            negotiator->signal(SIGTERM);
            negotiator->waitExit(SETUP_WAIT);
        }
    }

    bool logShows(const std::string &text, int count) {
        return waitUntil(
            [&] {
                std::string log = readFile(tmp / "NegotiatorLog");
                int n = 0;
                for (size_t at = log.find(text); at != std::string::npos;
                     at = log.find(text, at + 1))
                    n++;
                return n >= count;
            },
            SETUP_WAIT);
    }

    TempDir tmp;
    bool ready = false;
    std::unique_ptr<JobQueueStandin> schedd;
    std::unique_ptr<DaemonRun> negotiator;
    std::unique_ptr<ExecutionStandin> startd;
};

// first: to the first start order instead, read right after it (the next
// may have come meanwhile, a fraction of a millisecond later).
void measure(benchmark::State &state, JobQueueStandin::Mode mode, bool first = false) {
    StartTimingPrinter quiet(mode == JobQueueStandin::RUN);
    Printer *previous = Printer::setDefPrinter(&quiet);
    const int jobs = static_cast<int>(state.range(0));
    const int machines = static_cast<int>(state.range(1));
    for (auto _ : state) {
        BenchCluster cluster(jobs, machines, mode);
        if (!cluster.ready) {
            state.SkipWithError("the local cluster did not come up");
            break;
        }
        std::vector<StandinJob> batch(static_cast<size_t>(jobs),
                                      StandinJob{"small", "/bin/true", {}});
        std::string why;
        if (!cluster.schedd->handIn(batch, why)) {
            state.SkipWithError(why.c_str());
            break;
        }
        bool done = mode == JobQueueStandin::ANSWER
                        ? cluster.schedd->waitStarts(first ? 1 : static_cast<size_t>(jobs), STALL)
                        : cluster.schedd->waitCompletions(static_cast<size_t>(jobs), STALL);
        if (!done) {
            state.SkipWithError("the start orders or completions stopped before the last job");
            break;
        }
        auto end = mode == JobQueueStandin::ANSWER ? cluster.schedd->lastStart()
                                                   : cluster.schedd->lastCompletion();
        double seconds = std::chrono::duration<double>(end - cluster.schedd->firstHandIn()).count();
        state.SetIterationTime(seconds);
        if (!first) state.counters["jobs_per_s"] = jobs / seconds;
        std::vector<double> delays = quiet.delays();
        if (mode == JobQueueStandin::RUN && !delays.empty()) {
            state.counters["start_ms_p50"] = delays[delays.size() / 2];
            state.counters["start_ms_p99"] = delays[delays.size() * 99 / 100];
            state.counters["start_ms_max"] = delays.back();
        }
    }
    Printer::setDefPrinter(previous);
}

void handInToLastStartOrder(benchmark::State &state) {
    measure(state, JobQueueStandin::ANSWER);
}
void handInToLastCompletion(benchmark::State &state) {
    measure(state, JobQueueStandin::COMPLETE);
}
void handInToLastRunEnd(benchmark::State &state) {
    measure(state, JobQueueStandin::RUN);
}
// What a large hand-in of one user makes its first job wait: the hand-in's
// decoding and admission, then the first pass.
void handInToFirstStartOrder(benchmark::State &state) {
    measure(state, JobQueueStandin::ANSWER, true);
}

// The resident set of a process in bytes; 0 when it cannot be read.
double residentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024;
    return 0;
}

// Counts a line in a growing log, reading only what was added since.
class LineCount {
public:
    LineCount(std::string path, std::string text) : path(std::move(path)), text(std::move(text)) {}
    size_t now() {
        std::ifstream in(path, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        std::string added((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t end = added.rfind('\n');
        if (end == std::string::npos) return count;
        for (size_t at = added.find(text); at != std::string::npos && at < end;
             at = added.find(text, at + 1))
            count++;
        offset += end + 1;
        return count;
    }

private:
    std::string path;
    std::string text;
    size_t offset = 0;
    size_t count = 0;
};

// The central manager's resident set after each of ten rounds of 1,000
// jobs on 10 machines, each job started, completed and removed
// (CM_REMOVE_COMPLETED 0) before the next round is handed in; a step is
// gone when the log shows its destructor (D_JOBQUEUE). Reported in MB per
// round and as the growth from round 3 to round 10.
void residentAfterRounds(benchmark::State &state) {
    StartTimingPrinter quiet(false);
    Printer *previous = Printer::setDefPrinter(&quiet);
    constexpr int ROUNDS = 10, JOBS = 1000, MACHINES = 10;
    for (auto _ : state) {
        BenchCluster cluster(JOBS, MACHINES, JobQueueStandin::COMPLETE,
                             "CM_REMOVE_COMPLETED = 0\nCM_DEBUG = D_JOBQUEUE\n");
        if (!cluster.ready) {
            state.SkipWithError("the local cluster did not come up");
            break;
        }
        LineCount gone(cluster.tmp / "NegotiatorLog", "Entering cmStep destructor for Step");
        std::vector<double> rss;
        for (int round = 1; round <= ROUNDS; round++) {
            std::vector<StandinJob> batch(JOBS, StandinJob{"small", "/bin/true", {}});
            std::string why;
            if (!cluster.schedd->handIn(batch, why)) {
                state.SkipWithError(why.c_str());
                break;
            }
            const size_t total = static_cast<size_t>(round) * JOBS;
            if (!cluster.schedd->waitCompletions(total, STALL) ||
                !waitUntil([&] { return gone.now() >= total; }, STALL)) {
                state.SkipWithError("the jobs of a round did not complete and leave");
                break;
            }
            rss.push_back(residentOf(cluster.negotiator->id()));
            state.counters["rss_round_" + std::to_string(round) + "_MB"] = rss.back() / 1e6;
        }
        if (rss.size() == ROUNDS)
            state.counters["growth_from_round_3_MB"] = (rss.back() - rss[2]) / 1e6;
    }
    Printer::setDefPrinter(previous);
}

BENCHMARK(handInToLastStartOrder)
    ->ArgsProduct({{100, 1000, 10000}, {1, 10, 100}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(handInToLastCompletion)
    ->ArgsProduct({{100, 1000, 10000}, {1, 10, 100}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(handInToLastRunEnd)
    ->ArgsProduct({{100, 1000}, {1, 10}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(handInToFirstStartOrder)
    ->ArgsProduct({{10000, 20000}, {1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(residentAfterRounds)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// zvsubmit as a program against the real central manager, both stand-ins
// and the test munged, as the jobs' user:
// - a one-step job handed in, beside `zvsubmit -v` (the program's start and
//   end alone) in the same series; medians in ms. Target: under 20 ms.
// - a job of 1,000 steps parsed, handed in and in the central manager (its
//   "Job J added to jobpath." line), beside the job-queue stand-in's
//   hand-in of a job file of 1,000 jobs on the same cluster. Target: 1 s.
//   Beside it, the time until its last step entered the queues.
// - `zvsubmit -s` of that job, every step completing at its start order,
//   run under strace (only accept4 and exit_group stop it): the time from
//   the last accepted notice to the program's exit, and the accepts.
//   Target: within 100 ms, one accept per step.
// Run from the build folder as root (the tools run as the jobs' user).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchToolRuns.h"
#include "tests/e2e/StandinCluster.h"
#include "tests/e2e/ToolRun.h"
#include "tests/support/TestMunged.h"

namespace {

constexpr int STEPS = 1000;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A file the jobs' user can read.
std::string writeReadable(const std::string &path, const std::string &text) {
    std::ofstream(path) << text;
    chmod(path.c_str(), 0644);
    return path;
}

// A job of steps steps of class cls, each /bin/true.
std::string jobFile(const StandinCluster &c, const std::string &name, const char *cls, int steps) {
    std::string text = std::string("#@ class = ") + cls + "\n#@ initialdir = /tmp\n";
    for (int i = 0; i < steps; i++) text += "#@ executable = /bin/true\n#@ queue\n";
    return writeReadable(c.tmp / name, text);
}

// Follows a log from where it ends now: has(text) looks only at what was
// written since, reading each byte once.
class LogTail {
public:
    explicit LogTail(std::string path) : path(std::move(path)) {
        struct stat st {};
        if (stat(this->path.c_str(), &st) == 0) offset = st.st_size;
    }
    bool has(const std::string &text) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        // A log that was rolled over starts again.
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) < offset) offset = 0;
        in.seekg(static_cast<std::streamoff>(offset));
        std::string more((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        offset += more.size();
        seen += more;
        if (seen.find(text) != std::string::npos) return true;
        if (seen.size() > text.size()) seen.erase(0, seen.size() - text.size());
        return false;
    }
    // Polls finely: the time to the line is what is measured.
    bool waitFor(const std::string &text, std::chrono::seconds bound = std::chrono::seconds(120)) {
        const auto until = Clock::now() + bound;
        while (!has(text)) {
            if (Clock::now() > until) return false;
            usleep(200);
        }
        return true;
    }

private:
    std::string path;
    size_t offset = 0;
    std::string seen;
};

// The central manager logs what the figures wait for, and not each step's
// every move, in one log that is not rolled over during the run.
std::string benchSettings() {
    return TestMunged::configLine() + "CM_DEBUG = D_ALWAYS D_JOBQUEUE\nMAX_CM_LOG = 4294967296\n";
}

bool startSubmissions(StandinCluster &c, const std::vector<std::string> &args = {}) {
    return startBenchNegotiator(c) && c.startSchedd("", args) &&
           c.scheddShows("the central manager enabled its queue.");
}

void submitOneStep(benchmark::State &state) {
    if (TestMunged::socket().empty()) {
        state.SkipWithError(TestMunged::why().c_str());
        return;
    }
    // Class big has no starter: the jobs wait.
    StandinCluster c(benchSettings());
    if (!startSubmissions(c)) {
        state.SkipWithError("the local cluster did not come up");
        return;
    }
    const std::string cmd = jobFile(c, "one.cmd", "big", 1);
    const std::vector<std::string> env = benchToolEnv(c);
    std::vector<double> submits, versions;
    bool failed = false;
    for (auto _ : state) {
        ToolResult r;
        submits.push_back(
            timed([&] { r = runTool(c.tmp.path(), benchToolUser(c), "zvsubmit", {cmd}, env); }));
        if (r.exit != 0) failed = true;
        versions.push_back(
            timed([&] { runTool(c.tmp.path(), benchToolUser(c), "zvsubmit", {"-v"}, env); }));
    }
    if (failed) state.SkipWithError("a submission was not taken");
    state.counters["submit_median_ms"] = median(submits);
    state.counters["version_median_ms"] = median(versions);
    StandinCluster::stop(*c.schedd);
    StandinCluster::stop(*c.startd);
    StandinCluster::stop(*c.negotiator);
}
BENCHMARK(submitOneStep)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

void submitThousandSteps(benchmark::State &state) {
    if (TestMunged::socket().empty()) {
        state.SkipWithError(TestMunged::why().c_str());
        return;
    }
    StandinCluster c(benchSettings());
    if (!startBenchNegotiator(c)) {
        state.SkipWithError("the central manager did not come up");
        return;
    }
    // The baseline: the stand-in's job file of 1,000 one-step jobs, handed
    // in with one JobNew once the queue is enabled.
    std::string jobs;
    for (int i = 0; i < STEPS; i++) jobs += "big /bin/true\n";
    LogTail schedd(c.tmp / "schedd.out"), cm(c.log());
    if (!c.startSchedd(jobs) || !schedd.waitFor("the central manager enabled its queue.")) {
        state.SkipWithError("the job-queue stand-in did not come up");
        return;
    }
    const auto enabled = Clock::now();
    if (!cm.waitFor("Job 127.0.0.1." + std::to_string(STEPS) + " added to jobpath.")) {
        state.SkipWithError("the job file's jobs did not reach the central manager");
        return;
    }
    const double job_file_ms = msSince(enabled);

    const std::string cmd = jobFile(c, "thousand.cmd", "big", STEPS);
    const std::vector<std::string> env = benchToolEnv(c);
    std::vector<double> exits, in_cm, queued;
    int job = STEPS;
    for (auto _ : state) {
        const std::string id = "127.0.0.1." + std::to_string(++job);
        const std::string added = "Job " + id + " added to jobpath.";
        // Its steps enter the queues after it, each placed among the user's
        // waiting steps.
        const std::string last =
            "Step " + id + "." + std::to_string(STEPS - 1) + " added to global_steppath.";
        const auto t0 = Clock::now();
        ToolResult r = runTool(c.tmp.path(), benchToolUser(c), "zvsubmit", {cmd}, env);
        exits.push_back(msSince(t0));
        if (r.exit != 0 || !cm.waitFor(added)) {
            state.SkipWithError(("the job was not taken: " + r.err).c_str());
            break;
        }
        in_cm.push_back(msSince(t0));
        if (!cm.waitFor(last)) {
            state.SkipWithError("the job's steps did not enter the queues");
            break;
        }
        queued.push_back(msSince(t0));
    }
    state.counters["job_file_1000_jobs_ms"] = job_file_ms;
    state.counters["submit_exit_median_ms"] = median(exits);
    state.counters["in_cm_median_ms"] = median(in_cm);
    state.counters["in_cm_max_ms"] =
        in_cm.empty() ? 0 : *std::max_element(in_cm.begin(), in_cm.end());
    state.counters["last_step_queued_median_ms"] = median(queued);
    StandinCluster::stop(*c.schedd);
    StandinCluster::stop(*c.startd);
    StandinCluster::stop(*c.negotiator);
}
BENCHMARK(submitThousandSteps)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// What strace saw of one run: the accepts that returned a connection, the
// time of the first and last, and of exit_group (seconds).
struct Traced {
    int accepts = 0;
    double first_accept = 0, last_accept = 0, exit = 0;
};

Traced readTrace(const std::string &path) {
    Traced t;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // "PID SECONDS.MICROS call(...) = RESULT"
        std::istringstream words(line);
        std::string pid, when;
        words >> pid >> when;
        const double at = std::atof(when.c_str());
        if (line.find("exit_group(") != std::string::npos) {
            t.exit = at;
        } else if (line.find("accept4") != std::string::npos) {
            const size_t eq = line.rfind(" = ");
            if (eq == std::string::npos || line.compare(eq, 4, " = -") == 0) continue;
            if (t.accepts++ == 0) t.first_accept = at;
            t.last_accept = at;
        }
    }
    return t;
}

// argv as given, env exactly, both outputs to out; the child's pid or -1.
pid_t spawnProgram(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                   const std::string &out) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    std::vector<std::string> words = argv, environment = env;
    std::vector<char *> a, e;
    for (std::string &w : words) a.push_back(w.data());
    a.push_back(nullptr);
    for (std::string &w : environment) e.push_back(w.data());
    e.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, a[0], &files, nullptr, a.data(), e.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

void submitAndWaitThousandSteps(benchmark::State &state) {
    if (TestMunged::socket().empty()) {
        state.SkipWithError(TestMunged::why().c_str());
        return;
    }
    if (access("/usr/bin/strace", X_OK) != 0) {
        state.SkipWithError("strace is not installed");
        return;
    }
    // Starters for every step at once; each completes at its start order.
    StandinCluster c(benchSettings() + "RELEASEDIR = " + binaryDir() + "\n", STEPS);
    if (!startSubmissions(c, {"-m", "complete"})) {
        state.SkipWithError("the local cluster did not come up");
        return;
    }
    const std::string cmd = jobFile(c, "thousand.cmd", "small", STEPS);
    const std::string trace = c.tmp / "strace.out", out = c.tmp / "zvsubmit.out";
    std::vector<std::string> argv{"/usr/bin/strace",
                                  "-f",
                                  "--seccomp-bpf",
                                  "-ttt",
                                  "-e",
                                  "trace=accept4,exit_group",
                                  "-o",
                                  trace};
    if (getuid() == 0) argv.insert(argv.end(), {"-u", c.user});
    argv.insert(argv.end(), {builtProgram("zvsubmit"), "-s", cmd});
    std::vector<double> runs, after_last, spreads;
    int min_accepts = STEPS, max_accepts = 0, job = 0;
    for (auto _ : state) {
        const std::string id = "127.0.0.1." + std::to_string(++job);
        const auto t0 = Clock::now();
        const pid_t pid = spawnProgram(argv, benchToolEnv(c), out);
        int status = -1;
        const auto until = t0 + std::chrono::seconds(180);
        while (pid > 0 && waitpid(pid, &status, WNOHANG) == 0 && Clock::now() < until) usleep(200);
        runs.push_back(msSince(t0));
        if (pid <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, &status, 0);
            state.SkipWithError(("zvsubmit -s failed: " + readFile(out)).c_str());
            break;
        }
        const Traced t = readTrace(trace);
        min_accepts = std::min(min_accepts, t.accepts);
        max_accepts = std::max(max_accepts, t.accepts);
        after_last.push_back((t.exit - t.last_accept) * 1000);
        spreads.push_back((t.last_accept - t.first_accept) * 1000);
        // Every step's monitor program delivered its notice: it ends with 0
        // only once its notice is sent.
        const std::string ended = "ran for JOB_COMPLETED and ended with 0.";
        const std::string of_job = "the monitor program of step " + id + ".";
        auto delivered = [&] {
            std::istringstream lines(c.scheddText());
            std::string line;
            int n = 0;
            while (std::getline(lines, line))
                n +=
                    line.find(of_job) != std::string::npos && line.find(ended) != std::string::npos;
            return n;
        };
        if (!waitUntil([&] { return delivered() == STEPS; }, StandinCluster::DEADLINE)) {
            state.SkipWithError("not every monitor program delivered its notice");
            break;
        }
    }
    state.counters["run_median_ms"] = median(runs);
    state.counters["last_notice_to_exit_median_ms"] = median(after_last);
    state.counters["last_notice_to_exit_max_ms"] =
        after_last.empty() ? 0 : *std::max_element(after_last.begin(), after_last.end());
    state.counters["notices_spread_median_ms"] = median(spreads);
    state.counters["accepts_min"] = min_accepts;
    state.counters["accepts_max"] = max_accepts;
    StandinCluster::stop(*c.schedd);
    StandinCluster::stop(*c.startd);
    StandinCluster::stop(*c.negotiator);
}
BENCHMARK(submitAndWaitThousandSteps)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

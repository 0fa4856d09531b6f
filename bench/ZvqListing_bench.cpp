// zvq's standard listing run as the program, its output on /dev/null:
// - from the fixture back-end, 10,000 jobs of 5 steps (50,000 steps), each
//   step running on 5 machines, beside the same lines made in process with
//   snprintf and sorted with std::sort (the baseline). Reports the wall
//   time and the program's peak resident set. Target: within 1 s, 300 MB
//   peak, and at most 4 times the baseline.
// - from the real central manager on loopback holding 100,000 one-step idle
//   jobs of 1,000 owners (bench/BenchQueuedJobs.h), beside the library's
//   reading of the same query's answer in process (answer_ms). Target:
//   within 2 s wall.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchQueuedJobs.h"
#include "platform/zvapi/api/ZvQuery.h"
#include "tests/commands/zvq/ZvqFixtureJobs.h"
#include "tests/e2e/ToolRun.h"
#include "tests/support/TestMunged.h"

namespace {

constexpr int JOBS = 10000;
constexpr int STEPS = 5;
constexpr int MACHINES = 5;
constexpr int CM_JOBS = 100000;

// One run of zvq with env, standard output on /dev/null: the wall seconds,
// the peak resident set in MB and the CPU seconds (user and system); false
// when it did not exit 0.
bool runZvq(const std::vector<std::string> &env, double &seconds, double &peak_mb,
            double &cpu_seconds) {
    std::vector<char *> envp;
    std::vector<std::string> copy = env;
    for (std::string &e : copy) envp.push_back(e.data());
    envp.push_back(nullptr);
    char name[] = "zvq";
    char *argv[] = {name, nullptr};
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        FILE *null = std::fopen("/dev/null", "w");
        if (null == nullptr) _exit(127);
        dup2(fileno(null), 1);
        execve(ZVQ_PROGRAM, argv, envp.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    auto secondsOf = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
    cpu_seconds = secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<zvq_fixture::JobShape> listingJobs() {
    std::vector<zvq_fixture::JobShape> jobs(JOBS);
    for (int j = 0; j < JOBS; j++) {
        jobs[j].number = j + 1;
        jobs[j].owner = j % 2 == 0 ? "alice" : "bob";
        jobs[j].queued = 1700000000 + j;
        for (int s = 0; s < STEPS; s++) {
            zvq_fixture::StepShape step;
            step.state = s % 2 == 0 ? STATE_RUNNING : STATE_IDLE;
            step.queue_sysprio = (j * 7 + s) % 100;
            for (int m = 0; m < MACHINES; m++)
                step.machines.push_back("node" + std::to_string((j + m) % 1000) + ".example.com");
            jobs[j].steps.push_back(step);
        }
    }
    return jobs;
}

class ListingFolder {
public:
    ListingFolder() {
        std::ofstream(tmp / "Zorva.cfg") << "ZorvaConfig = Zorva_config\n";
        std::ofstream(tmp / "Zorva_config")
            << "CENTRAL_MANAGER_LIST = 127.0.0.1\nLOG_DIRECTORY = " << tmp.path()
            << "\nmachine 127.0.0.1 {\n}\n"
            << TestMunged::configLine();
        ok = zvq_fixture::writeAnswer(tmp / "answer", listingJobs(), size_t{1} << 28);
    }
    std::vector<std::string> env() const {
        return {"ZORVA_MASTER_CONFIG=" + (tmp / "Zorva.cfg"), "NLSPATH=" + binaryDir() + "/%N",
                "ZV_TEST_ONLY_QUERY_FIXTURE=" + (tmp / "answer"), "TZ=UTC"};
    }
    TempDir tmp;
    bool ok = false;
};

void BM_ZvqStandardListingFromFixture(benchmark::State &state) {
    ListingFolder folder;
    if (!folder.ok) {
        state.SkipWithError("the fixture could not be written");
        return;
    }
    double peak = 0, cpu = 0;
    for (auto _ : state) {
        double seconds = 0, run_cpu = 0;
        if (!runZvq(folder.env(), seconds, peak, run_cpu))
            state.SkipWithError("zvq did not exit 0");
        state.SetIterationTime(seconds);
        cpu += run_cpu;
    }
    state.counters["peak_MB"] = peak;
    state.counters["cpu_ms"] = cpu * 1e3 / static_cast<double>(state.iterations());
    state.counters["steps"] = JOBS * STEPS;
}

// The same lines from plain values: snprintf, std::sort, /dev/null.
void BM_SnprintfSortBaseline(benchmark::State &state) {
    struct Row {
        int key1, key2;
        long long key3;
        std::string text;
    };
    for (auto _ : state) {
        std::vector<Row> rows;
        rows.reserve(JOBS * STEPS);
        char line[256];
        for (int j = 0; j < JOBS; j++) {
            for (int s = 0; s < STEPS; s++) {
                char id[64];
                std::snprintf(id, sizeof id, "127.0.0.1.%d.%d", j + 1, s);
                const bool running = s % 2 == 0;
                char host[32];
                std::snprintf(host, sizeof host, "node%d", j % 1000);
                std::snprintf(line, sizeof line,
                              "%-24.24s %-10.10s %2d/%-2d %02d:%02d %-2.2s %-3d %-12.12s %-11s", id,
                              j % 2 == 0 ? "alice" : "bob", 11, 14, 22, 13, running ? "R" : "I", 50,
                              "small", running ? host : "(alloc)");
                rows.push_back({running ? 15 : 12, (j * 7 + s) % 100, 1700000000LL + j, line});
            }
        }
        std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
            if (a.key1 != b.key1) return a.key1 > b.key1;
            if (a.key2 != b.key2) return a.key2 > b.key2;
            return a.key3 < b.key3;
        });
        FILE *null = std::fopen("/dev/null", "w");
        for (const Row &r : rows) std::fprintf(null, "%s\n", r.text.c_str());
        std::fclose(null);
        benchmark::DoNotOptimize(rows.data());
    }
}

void BM_ZvqFromCentralManager(benchmark::State &state) {
    static bench_queue::Cluster c(CM_JOBS, "CENTRAL_MANAGER_LIST = 127.0.0.1\n");
    if (!c.up) {
        state.SkipWithError(c.why.c_str());
        return;
    }
    const std::string config = c.tmp / "Zorva.cfg";
    setenv("ZORVA_MASTER_CONFIG", config.c_str(), 1);
    std::vector<std::string> env{"ZORVA_MASTER_CONFIG=" + config, "NLSPATH=" + binaryDir() + "/%N"};
    double answer = 0, peak = 0, cpu = 0;
    int count = 0;
    for (auto _ : state) {
        // The central manager's answer to zvq's query, read by the library
        // in process: the baseline of the same run.
        ZvQueryJobs query;
        query.setRequest(QUERY_ALL, nullptr, ALL_DATA, CmdParms::CMD_FROM_USER);
        int err = 0;
        const auto t0 = std::chrono::steady_clock::now();
        query.getObjs(ZV_CM, nullptr, count, err);
        answer = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                     .count();
        if (count != CM_JOBS) {
            state.SkipWithError("the answer misses jobs");
            return;
        }
        double seconds = 0, run_cpu = 0;
        if (!runZvq(env, seconds, peak, run_cpu)) {
            state.SkipWithError("zvq did not exit 0");
            return;
        }
        state.SetIterationTime(seconds);
        cpu += run_cpu;
    }
    state.counters["cpu_ms"] = cpu * 1e3 / static_cast<double>(state.iterations());
    state.counters["answer_ms"] = answer;
    state.counters["peak_MB"] = peak;
    state.counters["jobs"] = count;
}

}  // namespace

BENCHMARK(BM_SnprintfSortBaseline)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ZvqStandardListingFromFixture)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_ZvqFromCentralManager)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();

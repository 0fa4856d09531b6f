// Job queries (31) with a MUNGE credential to the real central manager over
// loopback TCP. BM_QueryAllJobs reads the whole answer to QUERY_ALL, every
// job decoded, from a central manager holding JOBS one-step idle jobs of
// OWNERS owners (each owner's jobs handed in as one list of the job-queue
// daemon's, so that admission exchanges keys along one owner's order only);
// beside it, daemon_grow_MiB is the largest growth of the daemon's peak
// resident set over one query (the first grows it most), daemon_cpu_ms and
// client_cpu_ms the CPU each side spends on a query, and encode_ms the
// encoding of the same jobs, as the answer brought them, to a memory stream
// after each query (answer_MiB its size); all three are means over the
// queries, as the time is. BM_QueryOneOwner is one owner's
// QUERY_USER there. BM_VerifiedQuery has 1 and 16 clients each send a
// QUERY_ALL with a fresh credential to a central manager with an empty
// queue, one query a connection; BM_OneIntTransaction the header of a
// reservation request (123, answered -1), the one-int rate of the same run;
// daemon_cpu_us is the daemon's CPU per transaction.
// Run from the build folder (it starts bin/Zorva_negotiator and a munged).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchQueuedJobs.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/Job.h"
#include "lib/sdo/Element.h"

namespace {

using namespace bench_queue;

constexpr int JOBS = 100000;

double statusKiB(pid_t pid, const char *field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string head = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(head, 0) == 0) return std::stod(line.substr(head.size()));
    return 0;
}

// CPU seconds (user and system) a process has used; its stat's utime and
// stime, the 12th and 13th fields after the command's parenthesis.
double cpuOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t end = text.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

Cluster &full() {
    static Cluster c(JOBS);
    return c;
}
Cluster &empty() {
    static Cluster c(0);
    return c;
}

void BM_QueryAllJobs(benchmark::State &state) {
    Cluster &c = full();
    if (!c.up) {
        state.SkipWithError(c.why.c_str());
        return;
    }
    const pid_t pid = c.negotiator->id();
    double grow = 0, encode_ms = 0, daemon_cpu = 0, own_cpu = 0, answer_mib = 0;
    int jobs = 0;
    for (auto _ : state) {
        // The peak resident set starts again from the present one.
        std::ofstream(("/proc/" + std::to_string(pid) + "/clear_refs").c_str()) << "5";
        const double before = statusKiB(pid, "VmRSS");
        Answer a;
        const double daemon0 = cpuOf(pid), own0 = cpuOf(getpid());
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = query(c.port, QUERY_ALL, {}, a, true);
        const auto t1 = std::chrono::steady_clock::now();
        daemon_cpu += cpuOf(pid) - daemon0;
        own_cpu += cpuOf(getpid()) - own0;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        if (!ok || a.jobs != JOBS || a.ending < 0) {
            state.SkipWithError("the answer is not whole");
            return;
        }
        grow = std::max(grow, (statusKiB(pid, "VmHWM") - before) / 1024);
        jobs = a.jobs;
        // The same jobs encoded as the central manager routes them.
        std::vector<char> bytes(size_t{1} << 30);
        datum d{bytes.data(), static_cast<int>(bytes.size())};
        ZvStream m(d, XDR_ENCODE);
        m.setCommonVersion(ZV_PROTOCOL_VERSION);
        const int word = zv_route_word(ZV_XactCM, ZV_XactCommand, QueryJobsCmd);
        const auto e0 = std::chrono::steady_clock::now();
        for (Job *job : a.kept) {
            m.routeFlag(word);
            if (!Element::route(m, job)) {
                state.SkipWithError("a job does not encode to the memory stream");
                return;
            }
        }
        encode_ms +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - e0)
                .count();
        answer_mib = xdr_getpos(m.xdrs()) / 1048576.0;
    }
    state.counters["jobs"] = jobs;
    state.counters["answer_MiB"] = answer_mib;
    state.counters["daemon_grow_MiB"] = grow;
    // Per query, as the time is: the encoding beside it, the daemon's CPU,
    // and this process's (the reading client's).
    const double queries = static_cast<double>(state.iterations());
    state.counters["encode_ms"] = encode_ms / queries;
    state.counters["daemon_cpu_ms"] = daemon_cpu * 1e3 / queries;
    state.counters["client_cpu_ms"] = own_cpu * 1e3 / queries;
}

void BM_QueryOneOwner(benchmark::State &state) {
    Cluster &c = full();
    if (!c.up) {
        state.SkipWithError(c.why.c_str());
        return;
    }
    int jobs = 0;
    for (auto _ : state) {
        Answer a;
        if (!query(c.port, QUERY_USER, {ownerName(OWNERS / 2)}, a) || a.jobs != JOBS / OWNERS) {
            state.SkipWithError("the owner's answer is not whole");
            return;
        }
        jobs = a.jobs;
    }
    state.counters["jobs"] = jobs;
}

template <bool Verified>
void rate(benchmark::State &state) {
    Cluster &c = empty();
    if (!c.up) {
        state.SkipWithError(c.why.c_str());
        return;
    }
    int failed = 0;
    const double daemon0 = state.thread_index() == 0 ? cpuOf(c.negotiator->id()) : 0;
    for (auto _ : state) {
        bool ok = true;
        if (Verified) {
            Answer a;
            ok = query(c.port, QUERY_ALL, {}, a) && a.jobs == 0 && a.ending >= 0;
        } else {
            ok = oneInt(c.port);
        }
        if (!ok) failed++;
    }
    // Every client's loop has ended here: the daemon's CPU per transaction.
    if (state.thread_index() == 0 && state.iterations() > 0)
        state.counters["daemon_cpu_us"] = (cpuOf(c.negotiator->id()) - daemon0) * 1e6 /
                                          static_cast<double>(state.iterations() * state.threads());
    state.counters["failed"] = failed;
    state.counters["tx_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_VerifiedQuery(benchmark::State &state) {
    rate<true>(state);
}
void BM_OneIntTransaction(benchmark::State &state) {
    rate<false>(state);
}

BENCHMARK(BM_QueryAllJobs)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryOneOwner)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_VerifiedQuery)->Threads(1)->Threads(16)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_OneIntTransaction)->Threads(1)->Threads(16)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();

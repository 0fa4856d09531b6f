// The cancel tool as a program, each run cancelling one waiting step of its
// own through the real central manager on loopback, credential included,
// beside runs of `zvcancel -v` (the program's start and end alone) in the
// same series, and the credential alone (one encode by the test munged).
// Reports the medians in milliseconds. Target: the cancel's median under
// 20 ms, at most 5 ms above the -v median.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/BenchToolRuns.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/UserIdentity.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"
#include "tests/e2e/StandinCluster.h"
#include "tests/e2e/ToolRun.h"
#include "tests/support/TestMunged.h"

namespace {

constexpr int RUNS = 60;

void cancelOneStep(benchmark::State &state) {
    if (TestMunged::socket().empty()) {
        state.SkipWithError(TestMunged::why().c_str());
        return;
    }
    StandinCluster c(TestMunged::configLine() + "CENTRAL_MANAGER_LIST = 127.0.0.1\n");
    // Class big has no starter: every step waits to be cancelled.
    std::string jobs;
    for (int i = 0; i < RUNS; i++) jobs += "big /bin/true\n";
    if (!startBenchNegotiator(c) || !c.startSchedd(jobs) ||
        !c.logShows("127.0.0.1." + std::to_string(RUNS) + ".0")) {
        state.SkipWithError("the local cluster did not come up");
        return;
    }
    const char *owner = benchToolUser(c);
    const std::vector<std::string> env = benchToolEnv(c);
    const int word = zv_route_word(ZV_XactCommand, ZV_XactCM, RemoveCmd);
    std::vector<double> cancels, versions, credentials;
    int next = 1;
    bool failed = false;
    for (auto _ : state) {
        if (next > RUNS) {
            state.SkipWithError("more iterations than waiting steps");
            break;
        }
        const std::string step = "127.0.0.1." + std::to_string(next++) + ".0";
        ToolResult r;
        cancels.push_back(
            timed([&] { r = runTool(c.tmp.path(), owner, "zvcancel", {step}, env); }));
        if (r.exit != 0) failed = true;
        versions.push_back(timed([&] { runTool(c.tmp.path(), owner, "zvcancel", {"-v"}, env); }));
        Vector<unsigned int> data(0, 5);
        string why;
        credentials.push_back(
            timed([&] { MungeCredential::encode(TestMunged::socket().c_str(), word, data, why); }));
    }
    if (failed) state.SkipWithError("a cancel was not accepted");
    state.counters["cancel_median_ms"] = median(cancels);
    state.counters["version_median_ms"] = median(versions);
    state.counters["credential_median_ms"] = median(credentials);
    StandinCluster::stop(*c.schedd);
    StandinCluster::stop(*c.startd);
    StandinCluster::stop(*c.negotiator);
}
BENCHMARK(cancelOneStep)->Iterations(RUNS)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

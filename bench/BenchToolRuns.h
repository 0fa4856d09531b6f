// What the benchmarks of the tools as programs share: the medians of timed
// runs and the environment a tool runs with on a local cluster.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/e2e/BuiltProgram.h"
#include "tests/e2e/StandinCluster.h"

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The wall time of f() in milliseconds.
template <class F>
double timed(F f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The cluster's configuration and the build's message catalogue.
inline std::vector<std::string> benchToolEnv(const StandinCluster &c) {
    return {"ZORVA_MASTER_CONFIG=" + (c.tmp / "Zorva.cfg"), "NLSPATH=" + binaryDir() + "/%N"};
}

// The user a tool runs as: the jobs' user when the benchmark runs as root,
// else the benchmark's own (null).
inline const char *benchToolUser(const StandinCluster &c) {
    return getuid() == 0 ? c.user.c_str() : nullptr;
}

// The central manager and the execution stand-in, its machine available.
inline bool startBenchNegotiator(StandinCluster &c) {
    return c.startNegotiator() && c.startStartd() &&
           c.logShows("Marking startd available in machine object for 127.0.0.1\n");
}

// Keys shaped like step identifiers (host, job number, step number), in a
// scattered order, shared by the index benchmarks.
#pragma once

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "lib/util/String.h"

inline std::vector<string> bench_keys(int n) {
    std::vector<string> keys;
    keys.reserve(n);
    char text[64];
    for (int i = 0; i < n; ++i) {
        std::snprintf(text, sizeof text, "node%03d.cluster.%d.0", i % 512, i);
        keys.emplace_back(text);
    }
    std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
    return keys;
}

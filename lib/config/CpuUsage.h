// The processors one task of a step uses on one machine: a set of CPU
// numbers.
#pragma once

#include "lib/util/BitArray.h"

class CpuUsage {
public:
    CpuUsage() {}
    explicit CpuUsage(const BitArray &cpus) : cpuBArray(cpus) {}

    BitArray cpuBArray;
};

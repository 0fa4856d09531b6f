// The processor bookkeeping of one machine: its processors, the processors
// in use over the virtual spaces and the processors given out. A program
// installs its own creator (registerAlloc) to have its subclass made
// wherever the library makes one.
//
// No locks: the machine's lock serialises every use.
#pragma once

#include "lib/config/CpuUsage.h"
#include "lib/config/ZvConfig.h"
#include "lib/util/BitArray.h"
#include "lib/util/ResourceAmountDiscrete.h"
#include "lib/util/SimpleVector.h"

class CpuManager : public ZvConfig {
public:
    CpuManager() {}
    // Members go in reverse order: the amount in use, the machine's set, then
    // the configuration part.
    ~CpuManager() override {}

    // McmManager shares the code.
    ZV_Type sub_type() override { return ZV_CpuManagerType; }
    using Context::type_name;
    const char *type_name() const override { return "CpuManager"; }

    // The machine has CPUs 0 .. count - 1; the sets in use grow to them and
    // keep their bits.
    void setCpus(int count) {
        availCpusBArray = BitArray(count, 1);
        if (used_cpus.getReal().size() < count) used_cpus.resize(count);
    }
    int cpuCount() const { return availCpusBArray.size(); }
    const BitArray &availCpus() const { return availCpusBArray; }
    // The CPUs in use now.
    const BitArray &usedCpusBArray() const { return used_cpus.getReal(); }
    ResourceAmountDiscrete &usedCpus() { return used_cpus; }

    // How many task instances, from min up to max, can each have
    // cpus_per_task CPUs of their own (taken in CPU order) among the
    // available CPUs (within mask, when given) that are free for the timing
    // (a ZvAdapter::_can_service_when): IDEAL counts none as used, any other
    // timing the CPUs used now or in any virtual space from the current to
    // the last interfering one. 0 when fewer than min fit; otherwise one new
    // usage per instance is appended to usages, which the caller owns.
    int check_usage(int cpus_per_task, int min, int max, SimpleVector<CpuUsage *> &usages,
                    const BitArray *mask, int timing);
    // The CPUs that the timing counts as used.
    BitArray usedFor(int timing) const;

    typedef CpuManager *(*Allocator)();
    // Null goes back to the plain class.
    static void registerAlloc(Allocator fcn);
    static CpuManager *createNew();

protected:
    BitArray availCpusBArray;
    ResourceAmountDiscrete used_cpus;
    // The highest CPU of the last usage given back; -1 before the first.
    int last_cpu_given_back = -1;
};

// The library's creator of CpuManager: the registered allocator, or a plain one.
#include "lib/config/CpuManager.h"

namespace {

// Creates the CPU manager and splits its free CPUs into sets for task instances. check_usage only
// proposes sets; it does not mark their CPUs as used.
CpuManager::Allocator cpu_manager_alloc = nullptr;

}  // namespace

void CpuManager::registerAlloc(Allocator fcn) {
    cpu_manager_alloc = fcn;
}

CpuManager *CpuManager::createNew() {
    return cpu_manager_alloc != nullptr ? cpu_manager_alloc() : new CpuManager;
}

BitArray CpuManager::usedFor(int timing) const {
    if (timing == 1 /* ZvAdapter::IDEAL */) return BitArray(0, 0);
    BitArray used = used_cpus.getReal();
    used |= used_cpus.getVirtual();
    return used;
}

int CpuManager::check_usage(int cpus_per_task, int min, int max, SimpleVector<CpuUsage *> &usages,
                            const BitArray *mask, int timing) {
    if (cpus_per_task < 1) cpus_per_task = 1;
    BitArray free_cpus = availCpusBArray;
    if (mask != nullptr) free_cpus &= *mask;
    free_cpus.clearBits(usedFor(timing));
    // With 7 free CPUs and 2 per task this gives 3 instances, cut to max; fewer than min gives 0
    // and adds nothing to usages.
    int instances = free_cpus.count() / cpus_per_task;
    if (instances > max) instances = max;
    if (instances < min || instances <= 0) return 0;
    int cpu = 0;
    for (int i = 0; i < instances; i++) {
        CpuUsage *usage = new CpuUsage(BitArray(free_cpus.size(), 0));
        // cpu runs on across instances, so no two sets share a CPU; the division above ensures
        // that enough set bits remain.
        for (int taken = 0; taken < cpus_per_task; cpu++) {
            if (!free_cpus.isSet(cpu)) continue;
            usage->cpuBArray.set(cpu);
            taken++;
        }
        usages.insert(usage);
    }
    return instances;
}

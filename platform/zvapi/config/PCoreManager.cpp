// The library's creator of PCoreManager: the registered allocator, or a plain one.
#include "lib/config/PCoreManager.h"

#include "lib/util/VirtualSpaces.h"

namespace {

PCoreManager::Allocator pcore_manager_alloc = nullptr;

}  // namespace

void PCoreManager::registerAlloc(Allocator fcn) {
    pcore_manager_alloc = fcn;
}

PCoreManager *PCoreManager::createNew() {
    return pcore_manager_alloc != nullptr ? pcore_manager_alloc() : new PCoreManager;
}

// The cores belong to this manager, so buildCores starts here to delete the old ones rather than
// lose them.
void PCoreManager::clearCores() {
    for (int i = 0; i < core_list.size(); i++) delete core_list[i];
    core_list.clear();
}

void PCoreManager::buildCores(int cpus, int threads_per_core) {
    clearCores();
    if (threads_per_core <= 0) return;
    // Only whole cores are made: 10 CPUs with 4 threads per core give cores 0-3 and 4-7, and CPUs
    // 8 and 9 belong to none.
    for (int first = 0; first + threads_per_core <= cpus; first += threads_per_core) {
        BitArray set(cpus, 0);
        for (int c = first; c < first + threads_per_core; c++) set.set(c);
        ZvPCore *core = ZvPCore::createNew();
        core->setCpus(set);
        core_list.insert(core);
    }
}

int PCoreManager::check_usage(const PCoreReq &req, int min, int max,
                              SimpleVector<CpuUsage *> &usages, const BitArray *mask, int timing,
                              int &pref) {
    pref = 0;
    int per_task = req.pcoreCnt > 0 ? req.pcoreCnt : 1;
    VirtualSpaces &vs = virtual_spaces();
    int current = vs.getCurrentVirtualSpace();
    int last = vs.getLastInterferingVirtualSpace();
    SimpleVector<ZvPCore *> free_cores(0, 8);
    for (int i = 0; i < core_list.size(); i++) {
        ZvPCore *core = core_list[i];
        if (mask != nullptr) {
            // What is left after removing the mask are the CPUs outside it; a single one rules out
            // the core.
            BitArray outside = core->cpus();
            outside.clearBits(*mask);
            if (!outside.none()) continue;
        }
        ResourceAmount<int> &tasks = core->taskCount();
        // Timing 1 ignores the tasks already there. Otherwise a core is busy through real tasks or
        // through virtual ones in the spaces current to last, a range that is empty when last is
        // below current.
        if (timing != 1 /* ZvAdapter::IDEAL */ &&
            (tasks.getReal() > 0 || (last >= current && tasks.getVirtual(current, last) > 0)))
            continue;
        free_cores.insert(core);
    }
    // Seven free cores at two per task make three instances, and the seventh core stays unused.
    // Fewer instances than min gives 0 and leaves usages as it was.
    int instances = free_cores.size() / per_task;
    if (instances > max) instances = max;
    if (instances < min || instances <= 0) return 0;
    for (int i = 0; i < instances; i++) {
        CpuUsage *usage = new CpuUsage;
        for (int k = 0; k < per_task; k++) {
            const BitArray &cpus = free_cores[i * per_task + k]->cpus();
            if (req.cpusPerCore <= 0) {
                usage->cpuBArray |= cpus;
                continue;
            }
            BitArray part(cpus.size(), 0);
            // Takes the lowest-numbered CPUs of the core and stops as soon as cpusPerCore of them
            // are in the set.
            for (int c = 0, taken = 0; c < cpus.size() && taken < req.cpusPerCore; c++) {
                if (!cpus.isSet(c)) continue;
                part.set(c);
                taken++;
            }
            usage->cpuBArray |= part;
        }
        usages.insert(usage);
    }
    return instances;
}

// The library's creator of McmManager: the registered allocator, or a plain one.
#include "lib/config/McmManager.h"

#include <vector>

#include "lib/config/ZvMachine.h"

namespace {

// Null until registerAlloc runs, and read again by each createNew call, so a registration affects
// only managers created after it.
McmManager::Allocator mcm_manager_alloc = nullptr;

}  // namespace

void McmManager::registerAlloc(Allocator fcn) {
    mcm_manager_alloc = fcn;
}

McmManager *McmManager::createNew() {
    return mcm_manager_alloc != nullptr ? mcm_manager_alloc() : new McmManager;
}

// The manager owns its modules: they are deleted here before the list is emptied, and pointers to
// them kept elsewhere are no longer valid.
void McmManager::clearMcms() {
    for (int i = 0; i < mcm_list.size(); i++) delete mcm_list[i];
    mcm_list.clear();
}

// Deals CPU numbers out in consecutive runs, the first cpus % count modules getting one more. With
// 10 CPUs and 4 modules the sizes are 3, 3, 2, 2, and the third module holds CPUs 6 and 7. A count
// of zero or less just empties the list.
void McmManager::buildMcms(int count, int cpus, ZvMachine *machine) {
    clearMcms();
    if (count <= 0) return;
    int base = cpus / count, extra = cpus % count, next = 0;
    for (int m = 0; m < count; m++) {
        int n = base + (m < extra ? 1 : 0);
        BitArray set(cpus, 0);
        for (int c = 0; c < n; c++) set.set(next++);
        ZvMcm *mcm = ZvMcm::createNew();
        mcm->setCpus(set);
        mcm->setMachine(machine);
        mcm_list.insert(mcm);
    }
}

int McmManager::check_usage(const McmReq &req, int min, int max,
                            SimpleVector<RSetUsage *> &rset_usages, ZvMcm *module, int timing,
                            int &rc_usage, int &pref) {
    pref = 0;
    rc_usage = 0;
    int per_task = req.cpusPerTask > 0 ? req.cpusPerTask : 1;
    std::vector<BitArray> free_sets;
    int capacity = 0;
    for (int i = 0; i < mcm_list.size(); i++) {
        ZvMcm *m = mcm_list[i];
        if (module != nullptr && m != module) continue;
        ZvMachine *machine = m->getMachine();
        CpuManager *cpus = machine != nullptr ? machine->getCpuManager() : nullptr;
        BitArray free_cpus = m->cpus();
        // Counted before busy CPUs are taken out, so that a failure can tell busy modules from
        // ones that are too small.
        capacity += free_cpus.count() / per_task;
        free_cpus.clearBits(cpus != nullptr ? cpus->usedFor(timing) : usedFor(timing));
        free_sets.push_back(free_cpus);
    }
    // Slots per module, then tasks placed in module order or round them.
    std::vector<int> slots, placed(free_sets.size(), 0);
    int total = 0;
    for (const BitArray &f : free_sets) {
        slots.push_back(f.count() / per_task);
        total += slots.back();
    }
    if (total > max) total = max;
    // -1 means the modules could hold min tasks if no CPU were busy, -2 that they could not. An
    // empty slots list also leaves here, before the modulo below would divide by zero.
    if (total < min || total <= 0) return capacity >= min && capacity > 0 ? -1 : -2;
    for (int t = 0, k = 0; t < total; k = (k + 1) % static_cast<int>(slots.size())) {
        if (placed[k] >= slots[k]) continue;
        if (req.taskDistribution == MCM_DISTRIBUTE) {
            placed[k]++;
            t++;
        } else {
            // With slots 3 and 1 and three tasks, this branch places 3 and 0, while MCM_DISTRIBUTE
            // places 2 and 1.
            int take = slots[k] - placed[k] < total - t ? slots[k] - placed[k] : total - t;
            placed[k] += take;
            t += take;
        }
    }
    for (size_t k = 0; k < free_sets.size(); k++) {
        // cpu runs on from task to task within a module, so no two tasks share a CPU. placed never
        // exceeds slots, so the scan finds its free CPUs before the set ends.
        int cpu = 0;
        for (int t = 0; t < placed[k]; t++) {
            CpuUsage *usage = new CpuUsage(BitArray(free_sets[k].size(), 0));
            for (int taken = 0; taken < per_task; cpu++) {
                if (!free_sets[k].isSet(cpu)) continue;
                usage->cpuBArray.set(cpu);
                taken++;
            }
            rset_usages.insert(new RSetUsage(usage));
        }
    }
    rc_usage = total;
    return 0;
}

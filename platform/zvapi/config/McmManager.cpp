// The library's creator of McmManager: the registered allocator, or a plain one.
#include "lib/config/McmManager.h"

namespace {

McmManager::Allocator mcm_manager_alloc = nullptr;

}  // namespace

void McmManager::registerAlloc(Allocator fcn) {
    mcm_manager_alloc = fcn;
}

McmManager *McmManager::createNew() {
    return mcm_manager_alloc != nullptr ? mcm_manager_alloc() : new McmManager;
}

void McmManager::clearMcms() {
    for (int i = 0; i < mcm_list.size(); i++) delete mcm_list[i];
    mcm_list.clear();
}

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

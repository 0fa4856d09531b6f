// The library's creator of PCoreManager: the registered allocator, or a plain one.
#include "lib/config/PCoreManager.h"

namespace {

PCoreManager::Allocator pcore_manager_alloc = nullptr;

}  // namespace

void PCoreManager::registerAlloc(Allocator fcn) {
    pcore_manager_alloc = fcn;
}

PCoreManager *PCoreManager::createNew() {
    return pcore_manager_alloc != nullptr ? pcore_manager_alloc() : new PCoreManager;
}

void PCoreManager::clearCores() {
    for (int i = 0; i < core_list.size(); i++) delete core_list[i];
    core_list.clear();
}

void PCoreManager::buildCores(int cpus, int threads_per_core) {
    clearCores();
    if (threads_per_core <= 0) return;
    for (int first = 0; first + threads_per_core <= cpus; first += threads_per_core) {
        BitArray set(cpus, 0);
        for (int c = first; c < first + threads_per_core; c++) set.set(c);
        ZvPCore *core = ZvPCore::createNew();
        core->setCpus(set);
        core_list.insert(core);
    }
}

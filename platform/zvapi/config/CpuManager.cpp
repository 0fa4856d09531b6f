// The library's creator of CpuManager: the registered allocator, or a plain one.
#include "lib/config/CpuManager.h"

namespace {

CpuManager::Allocator cpu_manager_alloc = nullptr;

}  // namespace

void CpuManager::registerAlloc(Allocator fcn) {
    cpu_manager_alloc = fcn;
}

CpuManager *CpuManager::createNew() {
    return cpu_manager_alloc != nullptr ? cpu_manager_alloc() : new CpuManager;
}

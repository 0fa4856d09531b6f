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

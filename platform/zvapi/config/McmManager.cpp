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

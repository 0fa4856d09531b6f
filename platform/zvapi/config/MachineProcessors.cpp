// The library's creators of the processor bookkeeping classes.
#include "lib/config/CpuManager.h"
#include "lib/config/McmManager.h"
#include "lib/config/PCoreManager.h"
#include "lib/config/ZvMcm.h"
#include "lib/config/ZvPCore.h"

namespace {

// Keeps one replaceable allocator for each processor bookkeeping class, so that a program can have
// its own derived objects made wherever createNew is called. registerAlloc only sets the pointer:
// objects made earlier stay as they are, and registering null brings back the plain class.
CpuManager::Allocator cpu_manager_alloc = nullptr;
McmManager::Allocator mcm_manager_alloc = nullptr;
PCoreManager::Allocator pcore_manager_alloc = nullptr;
ZvMcm::Allocator mcm_alloc = nullptr;
ZvPCore::Allocator pcore_alloc = nullptr;

}  // namespace

void CpuManager::registerAlloc(Allocator fcn) {
    cpu_manager_alloc = fcn;
}
CpuManager *CpuManager::createNew() {
    return cpu_manager_alloc != nullptr ? cpu_manager_alloc() : new CpuManager;
}

void McmManager::registerAlloc(Allocator fcn) {
    mcm_manager_alloc = fcn;
}
McmManager *McmManager::createNew() {
    return mcm_manager_alloc != nullptr ? mcm_manager_alloc() : new McmManager;
}

void PCoreManager::registerAlloc(Allocator fcn) {
    pcore_manager_alloc = fcn;
}
PCoreManager *PCoreManager::createNew() {
    return pcore_manager_alloc != nullptr ? pcore_manager_alloc() : new PCoreManager;
}

void ZvMcm::registerAlloc(Allocator fcn) {
    mcm_alloc = fcn;
}
ZvMcm *ZvMcm::createNew() {
    // The allocator's result is returned as it is; a null from it does not lead to a plain object.
    return mcm_alloc != nullptr ? mcm_alloc() : new ZvMcm;
}

void ZvPCore::registerAlloc(Allocator fcn) {
    pcore_alloc = fcn;
}
ZvPCore *ZvPCore::createNew() {
    return pcore_alloc != nullptr ? pcore_alloc() : new ZvPCore;
}

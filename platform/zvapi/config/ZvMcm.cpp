// The library's creator of ZvMcm: the registered allocator, or a plain one.
#include "lib/config/ZvMcm.h"

namespace {

ZvMcm::Allocator mcm_alloc = nullptr;

}  // namespace

void ZvMcm::registerAlloc(Allocator fcn) {
    mcm_alloc = fcn;
}

ZvMcm *ZvMcm::createNew() {
    return mcm_alloc != nullptr ? mcm_alloc() : new ZvMcm;
}

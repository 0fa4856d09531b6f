// The library's creator of ZvMcm: the registered allocator, or a plain one.
#include "lib/config/ZvMcm.h"

#include "lib/util/String.h"

namespace {

ZvMcm::Allocator mcm_alloc = nullptr;

}  // namespace

void ZvMcm::registerAlloc(Allocator fcn) {
    mcm_alloc = fcn;
}

ZvMcm *ZvMcm::createNew() {
    return mcm_alloc != nullptr ? mcm_alloc() : new ZvMcm;
}

ZvMcm::operator string() {
    return static_cast<string>(cpu_set);
}

// The library's creator of ZvPCore: the registered allocator, or a plain one.
#include "lib/config/ZvPCore.h"

namespace {

ZvPCore::Allocator pcore_alloc = nullptr;

}  // namespace

void ZvPCore::registerAlloc(Allocator fcn) {
    pcore_alloc = fcn;
}

ZvPCore *ZvPCore::createNew() {
    return pcore_alloc != nullptr ? pcore_alloc() : new ZvPCore;
}

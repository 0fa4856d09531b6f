// A midplane of the Halvex machine model.
#pragma once

#include <cstdint>

#include "lib/hxv/HxBlock.h"

// A midplane: its location and its compute nodes' memory in megabytes. In
// expressions it answers the name "Memory" with that memory.
class cmHxMP : public HxHardware {
public:
    cmHxMP(const char *where, int64_t memory_mb) : HxHardware(where), _memory_mb(memory_mb) {}
    int64_t computeNodeMemory() const { return _memory_mb; }
    using Context::fetch;
    Element *fetch(const char *name) override;

private:
    int64_t _memory_mb;
};

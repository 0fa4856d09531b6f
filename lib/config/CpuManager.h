// The processor bookkeeping of one machine: its processors, the processors
// in use over the virtual spaces and the processors given out. A program
// installs its own creator (registerAlloc) to have its subclass made
// wherever the library makes one.
#pragma once

#include "lib/config/ZvConfig.h"
#include "lib/util/BitArray.h"
#include "lib/util/ResourceAmountDiscrete.h"

class CpuManager : public ZvConfig {
public:
    CpuManager() {}
    // Members go in reverse order: the given-out set, the amount in use, the
    // machine's set, then the configuration part.
    ~CpuManager() override {}

    // McmManager shares the code.
    ZV_Type sub_type() override { return ZV_CpuManagerType; }
    using Context::type_name;
    const char *type_name() const override { return "CpuManager"; }

    typedef CpuManager *(*Allocator)();
    // Null goes back to the plain class.
    static void registerAlloc(Allocator fcn);
    static CpuManager *createNew();

protected:
    BitArray availCpusBArray;
    ResourceAmountDiscrete used_cpus;
    BitArray usedCpusBArray;
};

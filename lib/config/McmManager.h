// The multi-chip modules of one machine. It keeps the processor manager's
// type code.
#pragma once

#include "lib/config/CpuManager.h"

class McmManager : public CpuManager {
public:
    McmManager() {}
    ~McmManager() override {}

    const char *type_name() const override { return "McmManager"; }

    // The module a device is attached to; the library knows none (-1).
    virtual int getDeviceMcmId(const char *) { return -1; }

    typedef McmManager *(*Allocator)();
    static void registerAlloc(Allocator fcn);
    static McmManager *createNew();
};

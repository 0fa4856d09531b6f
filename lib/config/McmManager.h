// Bodies: platform/zvapi/config/McmManager.cpp.
// The multi-chip modules of one machine, which it owns. It keeps the
// processor manager's type code.
#pragma once

#include "lib/config/CpuManager.h"
#include "lib/config/ZvMcm.h"
#include "lib/util/SimpleVector.h"

class ZvMachine;

class McmManager : public CpuManager {
public:
    McmManager() {}
    ~McmManager() override { clearMcms(); }

    const char *type_name() const override { return "McmManager"; }

    // The module a device is attached to; the library knows none (-1).
    virtual int getDeviceMcmId(const char *) { return -1; }

    // Makes count modules (ZvMcm::createNew) over CPUs 0 .. cpus - 1, the
    // CPUs split in order and as evenly as they go, the first modules
    // taking one more; every module knows machine.
    void buildMcms(int count, int cpus, ZvMachine *machine);
    int mcmCount() const { return mcm_list.size(); }
    ZvMcm *mcmAt(int i) const { return i >= 0 && i < mcm_list.size() ? mcm_list[i] : nullptr; }

    typedef McmManager *(*Allocator)();
    static void registerAlloc(Allocator fcn);
    static McmManager *createNew();

protected:
    void clearMcms();

    SimpleVector<ZvMcm *> mcm_list;  // owned
};

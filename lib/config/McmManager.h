// Bodies: platform/zvapi/config/McmManager.cpp.
// The multi-chip modules of one machine, which it owns. It keeps the
// processor manager's type code.
#pragma once

#include "lib/config/CpuManager.h"
#include "lib/config/RSetUsage.h"
#include "lib/config/ZvMcm.h"
#include "lib/job/RSetReq.h"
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

    // How many task instances, from min up to max, can each bind
    // req.cpusPerTask CPUs within one module (only module, when given),
    // counting the CPUs free for the timing on the module's machine as
    // CpuManager::check_usage does. Tasks fill the modules in order, or go
    // round them one at a time with MCM_DISTRIBUTE. Affinity options other
    // than the distribution choose nothing here. rc_usage receives the
    // instances (0 when fewer than min fit) and pref 0; one usage per
    // instance is appended to rset_usages, which the caller owns. The
    // result: 0 met, -1 not enough free now, -2 not even with every CPU
    // free.
    virtual int check_usage(const McmReq &req, int min, int max,
                            SimpleVector<RSetUsage *> &rset_usages, ZvMcm *module, int timing,
                            int &rc_usage, int &pref);

    typedef McmManager *(*Allocator)();
    static void registerAlloc(Allocator fcn);
    static McmManager *createNew();

protected:
    void clearMcms();

    SimpleVector<ZvMcm *> mcm_list;  // owned
};

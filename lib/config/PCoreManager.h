// Bodies: platform/zvapi/config/PCoreManager.cpp.
// The processor cores of one machine, which it owns.
#pragma once

#include "lib/config/CpuUsage.h"
#include "lib/config/ZvPCore.h"
#include "lib/job/PCoreReq.h"
#include "lib/sdo/Context.h"
#include "lib/util/SimpleVector.h"

class PCoreManager : public Context {
public:
    PCoreManager() {}
    ~PCoreManager() override { clearCores(); }

    ZV_Type sub_type() override { return ZV_PCoreManagerType; }
    using Context::type_name;
    const char *type_name() const override { return "PCoreManager"; }

    // Makes cpus / threads_per_core cores (ZvPCore::createNew), core k with
    // CPUs k * threads_per_core onwards; CPUs left over belong to no core.
    void buildCores(int cpus, int threads_per_core);
    int coreCount() const { return core_list.size(); }
    ZvPCore *coreAt(int i) const { return i >= 0 && i < core_list.size() ? core_list[i] : nullptr; }

    // How many task instances, from min up to max, can each have
    // req.pcoreCnt whole cores (at least one) that hold no task for the
    // timing (IDEAL: every core; otherwise none now nor in the current to
    // last interfering virtual spaces) and whose CPUs lie within mask, when
    // given. 0 when fewer than min fit; otherwise one new usage per instance
    // (the cores' CPUs, or the first req.cpusPerCore of each) is appended
    // to usages, which the caller owns. pref is set to 0: every core is
    // alike here.
    int check_usage(const PCoreReq &req, int min, int max, SimpleVector<CpuUsage *> &usages,
                    const BitArray *mask, int timing, int &pref);

    typedef PCoreManager *(*Allocator)();
    static void registerAlloc(Allocator fcn);
    static PCoreManager *createNew();

protected:
    void clearCores();

    SimpleVector<ZvPCore *> core_list;  // owned
};

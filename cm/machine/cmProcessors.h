// The central manager's processor bookkeeping classes; the library makes
// them through the creators the process object installs. They keep a
// machine's CPUs, modules and cores in use now (real), over the virtual
// spaces of the backfill timeline (virtual), and what suspended steps must
// get back (requirements).
//
// None takes a lock: every caller holds the machine's lock for write.
#pragma once

#include "lib/config/CpuManager.h"
#include "lib/config/CpuUsage.h"
#include "lib/config/McmManager.h"
#include "lib/config/PCoreManager.h"
#include "lib/config/ZvMcm.h"
#include "lib/config/ZvPCore.h"
#include "lib/job/PCoreReq.h"
#include "lib/util/BitArray.h"

// Asks for the lines of the size bytes from at, by address only.
inline void prefetchLines(const void *at, size_t size) {
    const char *first = static_cast<const char *>(at);
    for (size_t offset = 0; offset < size; offset += 64) __builtin_prefetch(first + offset);
    __builtin_prefetch(first + size - 1);
}

class cmCpuManager : public CpuManager {
public:
    cmCpuManager();
    static CpuManager *allocCpuMgr() { return new cmCpuManager; }

    void initializeRequirementsOnResources();
    void increaseRequirementsOnResources(CpuUsage *usage);
    void decreaseRequirementsOnResources(CpuUsage *usage);
    // Gives the usage's CPUs back; sets narrower than it grow first.
    void increaseRealResources(CpuUsage *usage);
    void decreaseRealResources(CpuUsage *usage);
    void increaseRealResourcesByRequirements();
    void decreaseRealResourcesByRequirements();
    void increaseVirtualResourcesByRequirements();
    void decreaseVirtualResourcesByRequirements();
    void initializeVirtualResources(int space);
    // Asks for the lines initializeVirtualResources reads of the manager
    // itself, by address only: its first line and the set in use. A walk
    // over many machines is bound by how many lines it fetches, and the
    // manager is several lines long.
    void prefetchForSpaceCopy() const {
        prefetchLines(this, 1);
        prefetchLines(&used_cpus, sizeof(used_cpus));
    }
    // Then for the two sets the copy into space reads and writes.
    void prefetchVirtualResources(int space) const { used_cpus.prefetchCopy(space); }
    void resetResources();
    // False when a CPU the usage or a suspended step's requirement needs
    // is in use in one of the current to last spaces.
    bool test_schedule_with_requirements(CpuUsage *usage);

    int lastCpuGivenBack() const { return last_cpu_given_back; }

private:
    // Grows every set to the usage's width.
    void growTo(const BitArray &cpus);

    BitArray _acc_cpus_ba;
};

class cmMcmManager : public McmManager {
public:
    static McmManager *allocMcmMgr() { return new cmMcmManager; }

    void initializeRequirementsOnResources();
    void increaseRequirementsOnResources(CpuUsage *usage);
    void decreaseRequirementsOnResources(CpuUsage *usage);
    void increaseRealResources(CpuUsage *usage);
    void decreaseRealResources(CpuUsage *usage);
    void increaseRealResourcesByRequirements();
    void decreaseRealResourcesByRequirements();
    void increaseVirtualResourcesByRequirements();
    void decreaseVirtualResourcesByRequirements();
    void initializeVirtualResources(int space);
    // Asks for the lines initializeVirtualResources reads of the manager
    // itself, by address only: its first line and the list of modules.
    void prefetchForSpaceCopy() const {
        prefetchLines(this, 1);
        prefetchLines(&mcm_list, sizeof(mcm_list));
    }
    // Then for each module's count; once those have come, for the values
    // the copy into space reads and writes.
    void prefetchVirtualResources() const;
    void prefetchCopy(int space) const;
    void resetResources();
};

class cmPCoreManager : public PCoreManager {
public:
    static PCoreManager *allocPCoreMgr() { return new cmPCoreManager; }

    void initializeRequirementsOnResources();
    // Only the cores the usage's CPUs meet; nothing for a null usage.
    void increaseRequirementsOnResources(CpuUsage *usage, PCoreReq *req);
    void decreaseRequirementsOnResources(CpuUsage *usage, PCoreReq *req);
    void increaseRealResources(CpuUsage *usage, PCoreReq *req);
    void decreaseRealResources(CpuUsage *usage, PCoreReq *req);
    void increaseRealResourcesByRequirements();
    void decreaseRealResourcesByRequirements();
    void increaseVirtualResourcesByRequirements();
    void decreaseVirtualResourcesByRequirements();
    void initializeVirtualResources(int space);
    // Asks for the lines initializeVirtualResources reads of the manager
    // itself, by address only: its first line and the list of cores.
    void prefetchForSpaceCopy() const {
        prefetchLines(this, 1);
        prefetchLines(&core_list, sizeof(core_list));
    }
    // Then for each core's count; once those have come, for the values the
    // copy into space reads and writes.
    void prefetchVirtualResources() const;
    void prefetchCopy(int space) const;
};

// The count of a module changes only for a usage that meets its CPUs.
class cmMcm : public ZvMcm {
public:
    static ZvMcm *allocMcm() { return new cmMcm; }

    // "Tasks Running = <n>" when the cluster schedules by ConsumableCpus,
    // else the machine's used CPUs on this module.
    operator string() override;

    void initializeRequirementsOnResources() { tasks.resetRequirement(); }
    void increaseRequirementsOnResources(CpuUsage *usage);
    void decreaseRequirementsOnResources(CpuUsage *usage);
    void increaseRealResources(CpuUsage *usage);
    void decreaseRealResources(CpuUsage *usage);
    void increaseRealResourcesByRequirements() { tasks.increaseRealResourcesByRequirements(); }
    void decreaseRealResourcesByRequirements() { tasks.decreaseRealResourcesByRequirements(); }
    void increaseVirtualResourcesByRequirements() {
        tasks.increaseVirtualResourcesByRequirements();
    }
    void decreaseVirtualResourcesByRequirements() {
        tasks.decreaseVirtualResourcesByRequirements();
    }
    void initializeVirtualResources(int space) { tasks.resetVirtual(space); }
    void resetResources() { tasks.setReal(0); }

private:
    bool counts(CpuUsage *usage) const {
        return usage != nullptr && usage->cpuBArray.meets(cpu_set);
    }
};

// The count of a core changes only for a step that asks for whole cores
// with affinity (core type not 0, cpusPerCore 0).
class cmPCore : public ZvPCore {
public:
    static ZvPCore *allocPCore() { return new cmPCore; }

    static bool coreCounted(PCoreReq *req) {
        return req != nullptr && req->coreType != 0 && req->cpusPerCore == 0;
    }

    void initializeRequirementsOnResources() { tasks.resetRequirement(); }
    void increaseRequirementsOnResources(CpuUsage *, PCoreReq *req) {
        if (coreCounted(req)) tasks.increaseRequirement(1);
    }
    void decreaseRequirementsOnResources(CpuUsage *, PCoreReq *req) {
        if (coreCounted(req)) tasks.decreaseRequirement(1);
    }
    void increaseRealResources(CpuUsage *, PCoreReq *req) {
        if (coreCounted(req)) tasks.decreaseReal(1);
    }
    void decreaseRealResources(CpuUsage *, PCoreReq *req) {
        if (coreCounted(req)) tasks.increaseReal(1);
    }
    void increaseRealResourcesByRequirements() { tasks.increaseRealResourcesByRequirements(); }
    void decreaseRealResourcesByRequirements() { tasks.decreaseRealResourcesByRequirements(); }
    void increaseVirtualResourcesByRequirements() {
        tasks.increaseVirtualResourcesByRequirements();
    }
    void decreaseVirtualResourcesByRequirements() {
        tasks.decreaseVirtualResourcesByRequirements();
    }
    void initializeVirtualResources(int space) { tasks.resetVirtual(space); }
};

/*
 * Tracks which CPUs are taken and how many tasks run on each module and core, as steps take
 * processors and give them back. The method names speak of free resources while the stored values
 * speak of use, so increaseRealResources lowers the stored use and decreaseRealResources raises
 * it; the requirement methods keep their direction. The CPU manager works on sets of CPUs, while
 * the module and core managers pass each call on to their members, which hold the counts. A module
 * counts a usage that meets its CPUs; a core also needs a request for whole cores.
 */
#include "cm/machine/cmProcessors.h"

#include "lib/config/ZvCluster.h"
#include "lib/config/ZvMachine.h"
#include "lib/fwork/Debug.h"
#include "lib/util/CString.h"
#include "lib/util/VirtualSpaces.h"

cmCpuManager::cmCpuManager() {
    used_cpus.reset();
}

// Only ever widens: with sets 64 wide, a usage of 128 resizes them to 128 and one of 32 changes
// nothing.
void cmCpuManager::growTo(const BitArray &cpus) {
    if (used_cpus.getReal().size() < cpus.size()) used_cpus.resize(cpus.size());
}

void cmCpuManager::initializeRequirementsOnResources() {
    used_cpus.resetRequirement();
}

// A null usage is ignored. The direction is not swapped here, because a requirement is stored as
// an amount needed and not as use.
void cmCpuManager::increaseRequirementsOnResources(CpuUsage *usage) {
    if (usage != nullptr) used_cpus.increaseRequirement(usage->cpuBArray);
}

void cmCpuManager::decreaseRequirementsOnResources(CpuUsage *usage) {
    if (usage != nullptr) used_cpus.decreaseRequirement(usage->cpuBArray);
}

void cmCpuManager::increaseRealResources(CpuUsage *usage) {
    if (usage == nullptr) return;
    const BitArray &u = usage->cpuBArray;
    // Scans from the top, so the CPU remembered is the highest in the usage: giving back 2 and 5
    // records 5. A usage without CPUs leaves the earlier value in place.
    for (int c = u.size() - 1; c >= 0; --c) {
        if (u.isSet(c)) {
            last_cpu_given_back = c;
            break;
        }
    }
    // Widens the sets before the usage's bits are applied to them.
    growTo(u);
    used_cpus.decreaseReal(u);
}

// Taking CPUs adds them to the set in use, hence increaseReal; last_cpu_given_back is not touched.
void cmCpuManager::decreaseRealResources(CpuUsage *usage) {
    if (usage == nullptr) return;
    growTo(usage->cpuBArray);
    used_cpus.increaseReal(usage->cpuBArray);
}

// Passed on under the same name, as are the three methods below; only the calls that take a usage
// swap increase and decrease.
void cmCpuManager::increaseRealResourcesByRequirements() {
    used_cpus.increaseRealResourcesByRequirements();
}
void cmCpuManager::decreaseRealResourcesByRequirements() {
    used_cpus.decreaseRealResourcesByRequirements();
}
void cmCpuManager::increaseVirtualResourcesByRequirements() {
    used_cpus.increaseVirtualResourcesByRequirements();
}
void cmCpuManager::decreaseVirtualResourcesByRequirements() {
    used_cpus.decreaseVirtualResourcesByRequirements();
}
void cmCpuManager::initializeVirtualResources(int space) {
    used_cpus.resetVirtual(space);
}
// Resets the CPU sets just as the constructor does, but last_cpu_given_back keeps its value.
void cmCpuManager::resetResources() {
    used_cpus.reset();
}

// Needs three sets to be pairwise disjoint: CPUs in virtual use, CPUs required, and the usage's
// CPUs. With 0, 1 in use, 1, 2 required and a usage of 2, 3, a is {1}, b is empty and c is {2}, so
// the answer is false. An overlap between usage and requirement fails even if the CPU is not in
// use.
bool cmCpuManager::test_schedule_with_requirements(CpuUsage *usage) {
    BitArray w = used_cpus.getVirtual();
    // &= changes its left side, so the work is done on copies; w is needed whole again for b and
    // for the log.
    BitArray a = w;
    a &= used_cpus.getAmountRequirement();
    // With a null usage b and c start empty, and only the clash between virtual use and
    // requirements decides.
    BitArray b = usage != nullptr ? usage->cpuBArray : BitArray();
    BitArray c = b;
    b &= w;
    c &= used_cpus.getAmountRequirement();
    // Checked first so that the four sets are turned into strings only when the line will be
    // logged.
    if (dprintf_flag_is_set(DBG_DETAIL))
        dprintfx(DBG_DETAIL,
                 "AFNT #cmCpuManager# %s:  used_cpus = %s used_req_cpus = %s  used_cu_cpus = %s "
                 "req_cu_cpus %s \n",
                 "Boolean cmCpuManager::test_schedule_with_requirements(CpuUsage*)",
                 static_cast<string>(w).c_str(), static_cast<string>(a).c_str(),
                 static_cast<string>(b).c_str(), static_cast<string>(c).c_str());
    return a.none() && b.none() && c.none();
}

// The managers hand each operation to every member.
#define ZV_EACH(list, T, call) \
    for (int i = 0; i < list.size(); i++) static_cast<T *>(list[i])->call

void cmMcmManager::initializeRequirementsOnResources() {
    // The list is cast down without a check, so each module in it must really be a cmMcm, as
    // allocMcm makes them. The core manager relies on allocPCore in the same way.
    ZV_EACH(mcm_list, cmMcm, initializeRequirementsOnResources());
}
void cmMcmManager::increaseRequirementsOnResources(CpuUsage *usage) {
    ZV_EACH(mcm_list, cmMcm, increaseRequirementsOnResources(usage));
}
void cmMcmManager::decreaseRequirementsOnResources(CpuUsage *usage) {
    ZV_EACH(mcm_list, cmMcm, decreaseRequirementsOnResources(usage));
}
// Every module receives the whole usage and decides for itself; a usage spanning two modules
// changes the count of both.
void cmMcmManager::increaseRealResources(CpuUsage *usage) {
    ZV_EACH(mcm_list, cmMcm, increaseRealResources(usage));
}
void cmMcmManager::decreaseRealResources(CpuUsage *usage) {
    ZV_EACH(mcm_list, cmMcm, decreaseRealResources(usage));
}
void cmMcmManager::increaseRealResourcesByRequirements() {
    ZV_EACH(mcm_list, cmMcm, increaseRealResourcesByRequirements());
}
void cmMcmManager::decreaseRealResourcesByRequirements() {
    ZV_EACH(mcm_list, cmMcm, decreaseRealResourcesByRequirements());
}
void cmMcmManager::increaseVirtualResourcesByRequirements() {
    ZV_EACH(mcm_list, cmMcm, increaseVirtualResourcesByRequirements());
}
void cmMcmManager::decreaseVirtualResourcesByRequirements() {
    ZV_EACH(mcm_list, cmMcm, decreaseVirtualResourcesByRequirements());
}
void cmMcmManager::initializeVirtualResources(int space) {
    ZV_EACH(mcm_list, cmMcm, initializeVirtualResources(space));
}
void cmMcmManager::prefetchVirtualResources() const {
    for (int i = 0; i < mcm_list.size(); i++) mcm_list[i]->taskCount().prefetchObject();
}
void cmMcmManager::prefetchCopy(int space) const {
    for (int i = 0; i < mcm_list.size(); i++) mcm_list[i]->taskCount().prefetchCopy(space);
}
// Modules set only their real count to 0 here; requirements and virtual values are left to the two
// initialize methods.
void cmMcmManager::resetResources() {
    ZV_EACH(mcm_list, cmMcm, resetResources());
}

void cmPCoreManager::initializeRequirementsOnResources() {
    ZV_EACH(core_list, cmPCore, initializeRequirementsOnResources());
}
void cmPCoreManager::increaseRealResourcesByRequirements() {
    ZV_EACH(core_list, cmPCore, increaseRealResourcesByRequirements());
}
void cmPCoreManager::decreaseRealResourcesByRequirements() {
    ZV_EACH(core_list, cmPCore, decreaseRealResourcesByRequirements());
}
void cmPCoreManager::increaseVirtualResourcesByRequirements() {
    ZV_EACH(core_list, cmPCore, increaseVirtualResourcesByRequirements());
}
void cmPCoreManager::decreaseVirtualResourcesByRequirements() {
    ZV_EACH(core_list, cmPCore, decreaseVirtualResourcesByRequirements());
}
void cmPCoreManager::initializeVirtualResources(int space) {
    ZV_EACH(core_list, cmPCore, initializeVirtualResources(space));
}
void cmPCoreManager::prefetchVirtualResources() const {
    for (int i = 0; i < core_list.size(); i++) core_list[i]->taskCount().prefetchObject();
}
void cmPCoreManager::prefetchCopy(int space) const {
    for (int i = 0; i < core_list.size(); i++) core_list[i]->taskCount().prefetchCopy(space);
}

// Only the cores that the usage's CPUs meet.
#define ZV_EACH_MET(usage, call)               \
    if (usage == nullptr) return;              \
    for (int i = 0; i < core_list.size(); i++) \
        if (usage->cpuBArray.meets(core_list[i]->cpus())) static_cast<cmPCore *>(core_list[i])->call

// Two filters apply: the manager picks cores by CPU, then cmPCore checks the request. With cores
// {0,1}, {2,3}, {4,5} and a usage of 0, 1, 2, the first two are called, and each adds 1 only if
// req has a nonzero coreType and cpusPerCore 0.
void cmPCoreManager::increaseRequirementsOnResources(CpuUsage *usage, PCoreReq *req) {
    ZV_EACH_MET(usage, increaseRequirementsOnResources(usage, req));
}
void cmPCoreManager::decreaseRequirementsOnResources(CpuUsage *usage, PCoreReq *req) {
    ZV_EACH_MET(usage, decreaseRequirementsOnResources(usage, req));
}
void cmPCoreManager::increaseRealResources(CpuUsage *usage, PCoreReq *req) {
    ZV_EACH_MET(usage, increaseRealResources(usage, req));
}
void cmPCoreManager::decreaseRealResources(CpuUsage *usage, PCoreReq *req) {
    ZV_EACH_MET(usage, decreaseRealResources(usage, req));
}

// Adds one per usage, not per CPU: a usage with three CPUs on this module still counts as one
// task.
void cmMcm::increaseRequirementsOnResources(CpuUsage *usage) {
    if (counts(usage)) tasks.increaseRequirement(1);
}
void cmMcm::decreaseRequirementsOnResources(CpuUsage *usage) {
    if (counts(usage)) tasks.decreaseRequirement(1);
}
// Giving processors back means one task fewer on the module, hence the decrease.
void cmMcm::increaseRealResources(CpuUsage *usage) {
    if (counts(usage)) tasks.decreaseReal(1);
}
void cmMcm::decreaseRealResources(CpuUsage *usage) {
    if (counts(usage)) tasks.increaseReal(1);
}

cmMcm::operator string() {
    // Exact, with case, unlike the scheduling's own look-up.
    bool by_cpus = false;
    // Without a cluster by_cpus stays false and the CPU set is printed.
    if (ZvConfig::this_cluster != nullptr) {
        const Vector<string> &names = ZvConfig::this_cluster->get_schedule_by_resources();
        for (int i = 0; i < names.size() && !by_cpus; i++)
            by_cpus = strcmpx(names[i].c_str(), "ConsumableCpus") == 0;
    }
    if (by_cpus) {
        char buf[32];
        snprintf(buf, sizeof buf, "%d", tasks.getReal());
        return string("Tasks Running = ") + buf;
    }
    // A module with no machine, or whose machine has no CPU manager, prints as having no used
    // CPUs.
    CpuManager *cpus = machine != nullptr ? machine->getCpuManager() : nullptr;
    BitArray used = cpus != nullptr ? cpus->usedCpusBArray() : BitArray();
    // Masks a local copy, so the manager's set is unchanged. With 1, 4, 5 used on the machine and
    // 4 to 7 on this module, 4 and 5 remain.
    used &= cpu_set;
    return static_cast<string>(used);
}

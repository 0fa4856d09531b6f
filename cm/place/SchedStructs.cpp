#include "cm/place/SchedStructs.h"

#include "lib/sdo/RefCount.h"

namespace {
constexpr RefTrace alloc_refs("Machine_Allocation");
}

Machine_Allocation::Machine_Allocation() {}

Machine_Allocation::~Machine_Allocation() {}

int Machine_Allocation::get_ref(const char *label) {
    return alloc_refs.up(static_cast<const void *>(this), label,
                         [&] { return ref_count_change(ref_count, 1); });
}

int Machine_Allocation::rel_ref(const char *label) {
    int n = alloc_refs.down(static_cast<const void *>(this), label,
                            [&] { return ref_count_change(ref_count, -1); });
    if (n == 0) delete this;
    return n;
}

int Machine_Allocation::display_ref() {
    return ref_count.load();
}

void Machine_Allocation::addUsages(std::span<const std::shared_ptr<CpuUsage>> usages, int init_cnt,
                                   int pref_level) {
    std::deque<std::shared_ptr<CpuUsage>> added;
    for (const std::shared_ptr<CpuUsage> &u : usages)
        if (u) added.push_back(u);
    _cpu_usages.insert(_cpu_usages.begin(), added.begin(), added.end());
    _init_cnt = init_cnt;
    _mcm_pref_level = pref_level;
}

ZvAdapter_Allocation *Machine_Allocation::getAdapterAllocation(ZvAdapter *adapter) {
    std::unique_ptr<ZvAdapter_Allocation> &slot = adpAllocations[adapter];
    if (!slot) slot = std::make_unique<ZvAdapter_Allocation>(adapter);
    return slot.get();
}

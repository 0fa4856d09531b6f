// A machine's share of a candidate placement: its CPU sets and its adapter
// allocations, and the reference count that ends it.
#include "cm/place/SchedStructs.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "lib/config/ZvAdapter.h"

namespace {

std::shared_ptr<CpuUsage> cpus(int cpu) {
    return std::make_shared<CpuUsage>(BitArray(cpu + 1, 1));
}

TEST(Machine_Allocation, AddUsagesPutsTheNewSetsFirstSkipsNullAndKeepsTheCounts) {
    Machine_Allocation *alloc = new Machine_Allocation;
    alloc->get_ref("test");
    std::vector<std::shared_ptr<CpuUsage>> first{cpus(1)};
    alloc->addUsages(first, 1, 0);
    std::vector<std::shared_ptr<CpuUsage>> second{cpus(2), nullptr, cpus(3)};
    alloc->addUsages(second, 2, -2);

    ASSERT_EQ(alloc->cpuUsages().size(), 3u);
    EXPECT_EQ(alloc->cpuUsages()[0], second[0]);
    EXPECT_EQ(alloc->cpuUsages()[1], second[2]);
    EXPECT_EQ(alloc->cpuUsages()[2], first[0]);
    EXPECT_EQ(alloc->_init_cnt, 2);
    EXPECT_EQ(alloc->_mcm_pref_level, -2);
    EXPECT_EQ(first[0].use_count(), 2);

    // The last reference ends the candidate and gives its CPU sets back.
    EXPECT_EQ(alloc->rel_ref("test"), 0);
    EXPECT_EQ(first[0].use_count(), 1);
    EXPECT_EQ(second[0].use_count(), 1);
}

TEST(Machine_Allocation, OneAdapterAllocationPerAdapterMadeEmptyOnFirstUse) {
    ZvAdapter a("en0", "ethernet"), b("en1", "ethernet");
    Machine_Allocation alloc;
    ZvAdapter_Allocation *first = alloc.getAdapterAllocation(&a);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getAdapter(), &a);
    EXPECT_TRUE(first->satisfiedReqs().empty());
    EXPECT_TRUE(first->windows().empty());

    first->addWindow(7);
    EXPECT_EQ(alloc.getAdapterAllocation(&a), first);
    EXPECT_EQ(alloc.getAdapterAllocation(&a)->windows(), std::vector<int>{7});
    ZvAdapter_Allocation *other = alloc.getAdapterAllocation(&b);
    EXPECT_NE(other, first);
    EXPECT_EQ(alloc.adapterAllocationCount(), 2);
}

}  // namespace

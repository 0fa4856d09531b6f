// A machine's share of a candidate placement: its CPU sets and its adapter
// allocations, and the reference count that ends it; the ordered slot and
// machine-task lists the strategies build solutions with.
#include "cm/place/SchedStructs.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "lib/config/ZvAdapter.h"
#include "tests/cm/place/PlacementFixture_candidate.h"
#include "tests/support/LogCapture.h"

namespace {

// Checks who owns what in a Machine_Allocation and in the Slot and Machine_Tasks lists. CPU sets
// are shared pointers, so their use counts show whether an allocation took or dropped one;
// allocations carry their own reference count, which the list tests follow with one reference of
// their own. The list tests insert records through the address of the head, check order and
// counts, and then delete the whole list. Adapter allocations are compared by address, to tell a
// reused one from a new one.
std::shared_ptr<CpuUsage> cpus(int cpu) {
    return std::make_shared<CpuUsage>(BitArray(cpu + 1, 1));
}

TEST(Machine_Allocation, AddUsagesPutsTheNewSetsFirstSkipsNullAndKeepsTheCounts) {
    // Made with new because the last rel_ref below ends it; an object on the stack must not be
    // released that way.
    Machine_Allocation *alloc = new Machine_Allocation;
    alloc->get_ref("test");
    std::vector<std::shared_ptr<CpuUsage>> first{cpus(1)};
    alloc->addUsages(first, 1, 0);
    std::vector<std::shared_ptr<CpuUsage>> second{cpus(2), nullptr, cpus(3)};
    alloc->addUsages(second, 2, -2);

    // One set from the first call and the two that are not null from the second make three.
    ASSERT_EQ(alloc->cpuUsages().size(), 3u);
    EXPECT_EQ(alloc->cpuUsages()[0], second[0]);
    EXPECT_EQ(alloc->cpuUsages()[1], second[2]);
    EXPECT_EQ(alloc->cpuUsages()[2], first[0]);
    // The second call's values replace the first's: 1 becomes 2 and the level goes from 0 to -2,
    // with nothing added up.
    EXPECT_EQ(alloc->_init_cnt, 2);
    EXPECT_EQ(alloc->_mcm_pref_level, -2);
    // One owner is the test's vector and the other is the allocation.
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

    // The window marks this allocation, so the next lookup shows that its contents are kept as
    // well as its address.
    first->addWindow(7);
    EXPECT_EQ(alloc.getAdapterAllocation(&a), first);
    EXPECT_EQ(alloc.getAdapterAllocation(&a)->windows(), std::vector<int>{7});
    ZvAdapter_Allocation *other = alloc.getAdapterAllocation(&b);
    EXPECT_NE(other, first);
    EXPECT_EQ(alloc.adapterAllocationCount(), 2);
}

}  // namespace

namespace {

// An allocation whose references a test follows: one of its own, plus the
// one each list record takes.
Machine_Allocation *held() {
    auto *a = new Machine_Allocation;
    a->get_ref("test");
    return a;
}

TEST(Machine_Allocation, AssignmentTakesTheCountsAndSharesTheCpuSetsButKeepsItsOwnAdapters) {
    ZvAdapter en("en0", "ethernet");
    // A made-up address that the test only stores and compares; it must never be dereferenced.
    cmMachine *const machine = reinterpret_cast<cmMachine *>(0x10);
    std::vector<std::shared_ptr<CpuUsage>> theirs{cpus(1), cpus(2)};
    std::vector<std::shared_ptr<CpuUsage>> mine{cpus(5)};
    Machine_Allocation from, to;
    from.cm_machine = machine;
    from.num_tasks = 2;
    from.max_tasks = 9;
    from.addUsages(theirs, 3, 2);
    to.addUsages(mine, 0, 0);
    // Differs from the 9 in the source, so the check below can tell that assignment leaves
    // max_tasks alone.
    to.max_tasks = 4;
    ZvAdapter_Allocation *kept = to.getAdapterAllocation(&en);

    to = from;
    EXPECT_EQ(to.cm_machine, machine);
    EXPECT_EQ(to.num_tasks, 2);
    EXPECT_EQ(to._init_cnt, 3);
    EXPECT_EQ(to._mcm_pref_level, 2);
    EXPECT_EQ(to.max_tasks, 4);
    EXPECT_EQ(to.cpuUsages(), from.cpuUsages());
    // The three owners are the test's vector, the source and the target.
    EXPECT_EQ(theirs[0].use_count(), 3);
    EXPECT_EQ(mine[0].use_count(), 1);  // the set it held is given back
    EXPECT_EQ(to.adapterAllocationCount(), 1);
    EXPECT_EQ(to.getAdapterAllocation(&en), kept);
    EXPECT_EQ(from.adapterAllocationCount(), 0);
}

TEST(Machine_Allocation, ScrubUsagesGivesBackTheSetsBeyondTheTaskCount) {
    struct Case {
        int num_tasks;
        // With four sets, 2 tasks leave two, 6 tasks leave all four because there is nothing to
        // cut, and 0 tasks leave none.
        size_t left;
    } cases[] = {{2, 2}, {4, 4}, {6, 4}, {0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.num_tasks);
        // Made afresh for each case, so every use count starts at 1.
        std::vector<std::shared_ptr<CpuUsage>> sets{cpus(0), cpus(1), cpus(2), cpus(3)};
        Machine_Allocation alloc;
        alloc.addUsages(sets, 4, 0);
        alloc.num_tasks = c.num_tasks;
        alloc.scrubUsages();
        ASSERT_EQ(alloc.cpuUsages().size(), c.left);
        for (size_t i = 0; i < sets.size(); i++) {
            // The sets are kept from the front: with 2 tasks, sets 0 and 1 have two owners and
            // sets 2 and 3 are back to the test's vector alone.
            EXPECT_EQ(sets[i].use_count(), i < c.left ? 2 : 1) << i;
            if (i < c.left) {
                EXPECT_EQ(alloc.cpuUsages()[i], sets[i]);
            }
        }
    }
}

TEST(Machine_Allocation, SwapMovesTheAdapterAllocationsAndClearDeletesThem) {
    ZvAdapter a("en0", "ethernet"), b("en1", "ethernet"), c("en2", "ethernet");
    Machine_Allocation chosen, scratch;
    ZvAdapter_Allocation *mine = chosen.getAdapterAllocation(&a);
    ZvAdapter_Allocation *theirs_b = scratch.getAdapterAllocation(&b);
    ZvAdapter_Allocation *theirs_c = scratch.getAdapterAllocation(&c);

    // The exchange goes both ways: chosen had one allocation and gets two, and scratch is left
    // with the one chosen had.
    chosen.swapAdpAllocations(scratch.adapterAllocations());
    EXPECT_EQ(chosen.adapterAllocationCount(), 2);
    EXPECT_EQ(chosen.getAdapterAllocation(&b), theirs_b);
    EXPECT_EQ(chosen.getAdapterAllocation(&c), theirs_c);
    EXPECT_EQ(scratch.adapterAllocationCount(), 1);
    EXPECT_EQ(scratch.getAdapterAllocation(&a), mine);

    // Clearing deletes the allocations, so theirs_b and theirs_c must not be used after this; the
    // last check therefore looks at contents, not at addresses.
    chosen.clearAdpAllocations();
    EXPECT_EQ(chosen.adapterAllocationCount(), 0);
    // A new allocation is made for an adapter asked again.
    EXPECT_TRUE(chosen.getAdapterAllocation(&b)->windows().empty());
}

class Machine_AllocationText : public CandidateFixture {
protected:
    // The machine must be configured under the name that the test passes to alloc().
    void SetUp() override { configure("class default {\n}\nmachine m7 {\n}\n"); }
};

TEST_F(Machine_AllocationText, ListsTheMachineAndItsAdaptersUnlessTheReportFormAsks) {
    ZvAdapter en("en0", "ethernet");
    Machine_Allocation *alloc = this->alloc("m7", 3);
    alloc->getAdapterAllocation(&en)->addWindow(4);

    string out("old");
    // This prefix leaves the string untouched, old text included, while the tab prefix below
    // replaces that text.
    EXPECT_STREQ(alloc->format(out, nullptr, "x>>:").c_str(), "old");
    EXPECT_STREQ(alloc->format(out, nullptr, "\t").c_str(),
                 "\tm7 runs 3 num_tasks\n"
                 "\t\tAdapter Allocations number = 1\n"
                 "\t\tAdapter en0 serves nothing, windows 4\n");
    alloc->rel_ref("test");
}

TEST(Slot, OrderInsertPutsAnEqualTimeAfterTheSlotsAlreadyThere) {
    Slot *head = nullptr;
    auto slot = [&](int index, time_t time) {
        auto *s = new Slot;
        s->index = index;
        // Takes the address of head because a slot with an earlier time becomes the new head, as
        // slot 2 does in front of slot 1.
        s->time = time;
        s->order_insert(&head);
    };
    slot(1, 20);
    slot(2, 10);
    slot(3, 20);
    slot(4, 30);
    slot(5, 10);
    std::vector<int> order;
    for (Slot *s = head; s != nullptr; s = s->next) order.push_back(s->index);
    // The two slots at time 10 come out as 2, 5 and the two at time 20 as 1, 3, each pair in the
    // order of insertion.
    EXPECT_EQ(order, (std::vector<int>{2, 5, 1, 3, 4}));
    head->delete_list();
}

TEST(Slot, WithinBoundKeepsTheHeadAndBoundMoreAndGivesBackTheRest) {
    struct Case {
        int slots, bound, deleted;
    } cases[] = {{5, 3, 1}, {5, 0, 4}, {5, -2, 4}, {5, 4, 0}, {5, 9, 0}, {1, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.slots << " slots, bound " << c.bound);
        Slot *head = nullptr;
        std::vector<Machine_Allocation *> allocs;
        for (int i = 0; i < c.slots; i++) {
            auto *s = new Slot;
            s->time = i;
            s->mach_alloc = held();
            // This second reference belongs to the slot; the one from held() keeps the allocation
            // alive for the checks after its slot is gone.
            s->mach_alloc->get_ref("slot");
            allocs.push_back(s->mach_alloc);
            s->order_insert(&head);
        }
        EXPECT_EQ(Slot::within_bound(&head, c.bound), c.deleted);
        int kept = 0;
        for (Slot *s = head; s != nullptr; s = s->next) kept++;
        EXPECT_EQ(kept, c.slots - c.deleted);
        // Times rise with i, so the kept slots are the first ones: they show 2 references, and the
        // deleted ones only the test's.
        for (int i = 0; i < c.slots; i++) EXPECT_EQ(allocs[i]->display_ref(), i < kept ? 2 : 1);
        head->delete_list();
        for (Machine_Allocation *a : allocs) EXPECT_EQ(a->rel_ref("test"), 0);
    }
}

TEST(Machine_Tasks, OrderInsertKeepsDescendingTasksAndDeleteListGivesBackTheAllocations) {
    LogCapture log(DBG_REFCOUNT);
    Machine_Tasks *head = nullptr;
    std::vector<Machine_Allocation *> allocs;
    for (int tasks : {4, 8, 4, 2, 8}) {
        auto *m = new Machine_Tasks;
        m->num_tasks = tasks;
        m->mach_alloc = held();
        m->mach_alloc->get_ref("record");
        allocs.push_back(m->mach_alloc);
        m->order_insert(&head);
    }
    std::vector<Machine_Allocation *> order;
    for (Machine_Tasks *m = head; m != nullptr; m = m->next) order.push_back(m->mach_alloc);
    // Inserting 4, 8, 4, 2, 8 gives 8, 8, 4, 4, 2, with equal counts in insertion order, hence the
    // indexes 1, 4, 0, 2, 3.
    EXPECT_EQ(order, (std::vector<Machine_Allocation *>{allocs[1], allocs[4], allocs[0], allocs[2],
                                                        allocs[3]}));
    head->delete_list();
    // One release is logged for each of the five records, which is why the capture is opened for
    // DBG_REFCOUNT.
    EXPECT_EQ(log->count("label void Machine_Tasks::delete_list().\n"), 5u);
    for (Machine_Allocation *a : allocs) EXPECT_EQ(a->rel_ref("test"), 0);
}

TEST(Machine_AllocationDeathTest, AReleaseBelowNoneAbortsTheProcess) {
    // The block runs in a child process, so the abort does not end the test program. No reference
    // is taken first, so the single release already goes below zero.
    EXPECT_DEATH(
        {
            auto *a = new Machine_Allocation;
            a->rel_ref("twice");
        },
        "");
}

}  // namespace

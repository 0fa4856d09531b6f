// A placed step given its solution and taken back: run machines, the
// nodes' machines with task counts and processor sets, network usages.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "cm/halvex/cmHxBlock.h"
#include "lib/job/AdapterReq.h"
#include "tests/cm/place/PlacementFixture_timeline.h"
#include "tests/support/LogCapture.h"

namespace {

// Places a hand-built solution on a step through the scheduler, takes it back, and reads what each
// call left on the step: its machine array, its nodes' machine usages, its network usages and its
// block records. The tests run the scheduler through assign and unassign, which hold the step
// under different locks, and look up one node's record of one machine with usageOf. A solution is
// a counted reference that owns its allocations, so release comes after the last look at them.
class HardVirtualAssignTest : public PlacementTimelineTest {
protected:
    // The caller's hold: a promotable read lock on the step.
    void assign(Accumulator *acc) {
        step->lockReadToPromote();
        scheduler->virtual_assign_single_step(step, acc);
        step->unlock();
    }
    void unassign() {
        // Unlike assign, this takes the step's lock outright rather than as a promotable read
        // lock, and holds it until the scheduler has returned.
        step->lock();
        scheduler->virtual_unassign_single_step(step);
        step->unlock();
    }
    // The usage hangs on the list link, not on the machine, so it is read while the cursor still
    // stands at the match. Null means that the node was not given the machine.
    static NodeMachineUsage *usageOf(Node *n, cmMachine *m) {
        Node::machine_cursor_t link = nullptr;
        for (Machine *x = n->getFirstMachine(link); x != nullptr; x = n->getNextMachine(link))
            if (x == m) return n->machineUsage(link);
        return nullptr;
    }
    // The solution releases its lists' allocations.
    static void release(Accumulator *acc) { acc->rel_ref("test"); }
};

TEST_F(HardVirtualAssignTest, MachinesGoToTheNodesInRunListOrderWithTheirTaskCounts) {
    Node *n0 = addNode(2);
    Node *n1 = addNode(1);
    cmMachine *m1 = machines[0], *m2 = machines[1], *m3 = machines[2];
    // m2 stands before m1, so the run_mach checks below can tell run-list order from machine
    // order. The 3 is the task count of each allocation.
    Accumulator *acc = solution({{m2, m1}, {m3}}, 3);
    VirtualSpaces &vs = virtual_spaces();
    // A value the assignment has to put back: the log line checked below shows a reach of V0..1 in
    // use during the call, yet 3 is read again afterwards.
    vs.setLastInterferingVirtualSpace(3);
    LogCapture log(DBG_DETAIL);
    assign(acc);
    ASSERT_EQ(step->num_nodes, 3);
    EXPECT_EQ(step->run_mach[0], m2);
    EXPECT_EQ(step->run_mach[1], m1);
    EXPECT_EQ(step->run_mach[2], m3);
    EXPECT_EQ(step->first_run_mach, m2);
    EXPECT_EQ(n0->machineCount(), 2);
    EXPECT_EQ(n1->machineCount(), 1);
    ASSERT_NE(usageOf(n0, m1), nullptr);
    // The count is the 3 given to solution, not the 2 given to addNode, so it comes from the
    // allocation.
    EXPECT_EQ(usageOf(n0, m1)->count(), 3);
    EXPECT_EQ(usageOf(n1, m3)->count(), 3);
    for (cmMachine *m : machines) EXPECT_TRUE(unlocked(m)) << m->name();
    EXPECT_EQ(vs.getLastInterferingVirtualSpace(), 3);
    EXPECT_TRUE(log->contains("BF PR: virtual_assign_single_step(c1.7.0)\n"));
    // The step's own reach was used meanwhile: it ends within V1.
    EXPECT_TRUE(log->contains("is V0..1\n")) << log->text();

    // Again: run_mach restarts at its first entry.
    Accumulator *again = solution({{m3}, {}}, 1);
    // No unassign comes between the two calls, so the second one has to replace what the first
    // left: num_nodes falls from 3 to 1 instead of growing to 4.
    assign(again);
    EXPECT_EQ(step->num_nodes, 1);
    EXPECT_EQ(step->run_mach[0], m3);
    EXPECT_EQ(step->first_run_mach, m3);
    release(acc);
    release(again);
}

TEST_F(HardVirtualAssignTest, AHostInTwoListsIsLockedOnce) {
    addNode(1);
    addNode(1);
    cmMachine *m1 = machines[0];
    Accumulator *acc = solution({{m1}, {m1}});
    // A second write lock of the same machine would never be granted.
    std::thread worker([&] { assign(acc); });
    // If the machine were locked twice, the worker would never finish and the test would hang here
    // instead of failing an expectation.
    worker.join();
    // The host counts once for each list that names it, although there is one machine and one
    // lock.
    EXPECT_EQ(step->num_nodes, 2);
    EXPECT_TRUE(unlocked(m1));
    release(acc);
}

TEST_F(HardVirtualAssignTest, ProcessorSetsAreCopiedUnlessTheStepHasItsMachinesToItself) {
    // SHARED expects one processor set on the node's usage, NOT_SHARED expects none from the very
    // same kind of solution.
    for (Step::node_usage_t usage : {Step::SHARED, Step::NOT_SHARED}) {
        SCOPED_TRACE(usage);
        step->nodeUsage(usage);
        Node *n = addNode(1);
        Accumulator *acc = solution({{machines[0]}});
        // Borrowed from the solution's first run list, so it may be used only until release below.
        Machine_Allocation *alloc = *acc->run_list[0].begin();
        BitArray cpus(8);
        cpus.set(3);
        std::shared_ptr<CpuUsage> shared = std::make_shared<CpuUsage>(cpus);
        alloc->addUsages(std::span<const std::shared_ptr<CpuUsage>>(&shared, 1), 1, 0);
        assign(acc);
        NodeMachineUsage *u = usageOf(n, machines[0]);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->cpuUsages().size(), usage == Step::SHARED ? 1 : 0);
        if (usage == Step::SHARED) {
            // Another address with the same processor 3 set shows a copy, not a second pointer to
            // the solution's own set.
            EXPECT_NE(u->cpuUsages()[0], shared.get());
            EXPECT_TRUE(u->cpuUsages()[0]->cpuBArray.isSet(3));
        }
        // The solution keeps its own.
        EXPECT_EQ(alloc->cpuUsages().size(), 1u);
        unassign();
        release(acc);
        // The next round's step, without this one's node.
        step->rel_ref("test");
        // The replacement needs its own reference and records before the next round can place it.
        // After the last round it stays in step, so the fixture is left with a referenced step as
        // before.
        step = new cmStep;
        step->get_ref("test");
        step->id("c1.8.0");
        giveStepRecords(*process, step, "ann", "staff", "small");
    }
}

TEST_F(HardVirtualAssignTest, NetworkUsagesAreRebuiltForTheSolutionsFabricEvenWithoutNodes) {
    step->mode(Step::PARALLEL);
    auto *req = new AdapterReq;
    req->name = "sn_single";
    step->addAdapterReq(req);
    // No run lists at all: num_nodes stays 0, and the network usage has to come from the adapter
    // request and the solution's fabric alone.
    Accumulator *acc = solution({});
    acc->fabric = 42;
    // Two assignments without an unassign between them; if usages were appended, the second round
    // would count 2.
    for (int round = 0; round < 2; round++) {
        assign(acc);
        EXPECT_EQ(step->num_nodes, 0);
        // Rebuilt, not added to.
        ASSERT_EQ(step->networkUsageCount(), 1);
        int c = 0;
        EXPECT_EQ(step->getFirstNetworkUsage(c)->getNetworkId(), 42u);
    }
    unassign();
    EXPECT_EQ(step->networkUsageCount(), 0);
    release(acc);
}

TEST_F(HardVirtualAssignTest, UnassignTakesEverythingBack) {
    Node *n = addNode(2);
    Accumulator *acc = solution({{machines[0], machines[1]}}, 2);
    assign(acc);
    ASSERT_EQ(step->num_nodes, 2);
    LogCapture log(DBG_DETAIL);
    unassign();
    EXPECT_EQ(step->num_nodes, 0);
    // The array entries are cleared as well as the count, so no machine pointer of the old
    // placement stays behind.
    EXPECT_EQ(step->run_mach[0], nullptr);
    EXPECT_EQ(step->run_mach[1], nullptr);
    EXPECT_EQ(n->machineCount(), 0);
    EXPECT_TRUE(log->contains("BF PR: virtual_unassign_step(c1.7.0)\n"));
    release(acc);
}

TEST_F(HardVirtualAssignTest, AHalvexStepWhoseSolutionHasNoBlockIsLoggedAndKeepsItsMachines) {
    step->mode(Step::HALVEX);
    addNode(1);
    // The solution is given no block, although the step's mode calls for one. The error is logged
    // but the assignment is not abandoned, hence num_nodes of 1 below.
    Accumulator *acc = solution({{machines[0]}});
    LogCapture log(DBG_ALWAYS);
    assign(acc);
    EXPECT_EQ(step->num_nodes, 1);
    EXPECT_TRUE(
        log->contains("Accumulator object for Halvex step c1.7.0 does not contain a "
                      "pointer to block. Data integrity error.\n"))
        << log->text();
    EXPECT_EQ(step->hxBlock(), nullptr);
    release(acc);
}

TEST_F(HardVirtualAssignTest, AHalvexStepGetsItsBlockAndDescriptionAndGivesThemBack) {
    step->mode(Step::HALVEX);
    addNode(1);
    auto *block = new cmHxBlock("ZV_B1");
    // The test's own reference keeps the block alive after the step and the solution have let go
    // of it, so that its count can be read at the end.
    block->get_ref("test");
    block->shape(Shape5D(1, 1, 1, 1));
    block->midplaneList = {"M0000"};
    block->iolinkList = {"M0000-N00-J0", "M0000-N00-J1"};
    Accumulator *acc = solution({{machines[0]}});
    acc->hxBlock(block);
    LogCapture log(DBG_ALWAYS);
    assign(acc);
    EXPECT_TRUE(log->contains("ZV: HX: Step c1.7.0: assigned block ZV_B1\n")) << log->text();
    EXPECT_EQ(step->hxBlock(), block);
    EXPECT_TRUE(step->holdsHalvexResources());
    EXPECT_EQ(step->hxStepBlock(), string("ZV_B1"));
    // A shape of 1 in each of its four dimensions makes one midplane, matching the single name in
    // midplaneList.
    EXPECT_EQ(step->hxStepShape().getMidplaneCount(), 1);
    ASSERT_EQ(step->hxStepMPS().size(), 1);
    EXPECT_EQ(step->hxStepMPS()[0], string("M0000"));
    EXPECT_EQ(step->hxStepNBS().size(), 0);  // a large block lists no boards
    EXPECT_EQ(step->hxStepIolinksList().size(), 2);
    // No reusable part taken: nothing to wait on.
    EXPECT_EQ(step->waitingOnBlocks().size(), 0);

    unassign();
    EXPECT_EQ(step->hxBlock(), nullptr);
    EXPECT_FALSE(step->holdsHalvexResources());
    EXPECT_EQ(step->hxStepBlock(), string(""));
    EXPECT_EQ(step->hxStepMPS().size(), 0);
    EXPECT_EQ(step->hxStepIolinksList().size(), 0);
    EXPECT_EQ(step->hxStepShape().getMidplaneCount(), 0);
    release(acc);
    // Only the test's reference is left: unassign gave back the step's hold and release the
    // solution's.
    EXPECT_EQ(block->display_ref(), 1);
    block->rel_ref("test");
}

}  // namespace

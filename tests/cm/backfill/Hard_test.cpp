// The backfill scheduler's cycle ends by handing the started steps to the
// processor usage loop; and its machine grouping.
#include "cm/backfill/Hard.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/machine/cmMachineGroup.h"
#include "cm/step/cmStep.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/ThreadPool.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"

namespace {

// Steps made here carry two references, the fixture's "test" one and the list's, so the count left
// after a scheduling pass shows whether the list's was given back.
class HardTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
    }
    // Both deletes reach through process, so they have to happen here: the unique_ptr member
    // destroys the cm only after TearDown returns.
    void TearDown() override {
        for (cmStep *s : steps) s->rel_ref("test");
        delete process->cm_thread_pool;
        delete process->globalCMFairShareHashtable;
    }
    // A started step on the list, with the list's reference.
    cmStep *started(const char *id) {
        cmStep *s = new cmStep;
        s->id(id);
        // This reference keeps the step alive once the list's is released, so refs() can still
        // probe it after the pass.
        s->get_ref("test");
        steps.push_back(s);
        ZV_LOCK_WRITE(process->assign_cpu_usages_lock, "assign_cpu_usages_list");
        // Taken under the write lock and before the insertion, so whoever takes the step off the
        // list finds a reference to release.
        s->get_ref("list");
        process->assign_cpu_usages_list.insert_last(s);
        ZV_LOCK_RELEASE(process->assign_cpu_usages_lock, "assign_cpu_usages_list");
        return s;
    }
    // Reads the count without an accessor: with one reference held, the probe makes it 2 and
    // rel_ref answers the 1 that remains.
    static int refs(cmStep *s) {
        s->get_ref("probe");
        return s->rel_ref("probe");
    }
    int listed() {
        ZV_LOCK_READ(process->assign_cpu_usages_lock, "assign_cpu_usages_list");
        int n = process->assign_cpu_usages_list.size();
        ZV_LOCK_RELEASE(process->assign_cpu_usages_lock, "assign_cpu_usages_list");
        return n;
    }

    std::unique_ptr<cm> process;
    std::vector<cmStep *> steps;
};

// One Hard runs two passes with a fresh step each time, so the second pass shows that the
// hand-over is repeated and not done just once. A count of 1 means that only the "test" reference
// is left.
TEST_F(HardTest, EachPassEndsWithTheProcessorUsagesOfTheStartedSteps) {
    Hard hard;
    LogCapture log(DBG_ALWAYS | DBG_TRACE);
    for (const char *id : {"h.1.0", "h.2.0"}) {
        cmStep *s = started(id);
        hard.do_dispatching();
        EXPECT_EQ(listed(), 0) << id;
        EXPECT_EQ(refs(s), 1) << id;
    }
    // The capture spans both passes, hence one Entered and one Exiting line for each of the two.
    EXPECT_EQ(log->count("assign_cpu_usages: Entered\n"), 2u) << log->text();
    EXPECT_EQ(log->count("assign_cpu_usages: Exiting\n"), 2u);
}

// The two machines have the same configuration and start with equal memory, so they belong in one
// group until a test changes real memory, the one property used here to tell them apart.
class HardGroupingTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        ASSERT_EQ(cfg.read("machine m1 {\n  CPUS = 2\n  CLASS = small(1)\n}\n"
                           "machine m2 {\n  CPUS = 2\n  CLASS = small(1)\n}\n"),
                  0);
        // The cast gives null for a missing machine as well as for one of another type; the
        // assertions below stop the set-up before setMemory would dereference it.
        m1 = dynamic_cast<cmMachine *>(Machine::find_machine("m1"));
        m2 = dynamic_cast<cmMachine *>(Machine::find_machine("m2"));
        ASSERT_NE(m1, nullptr);
        ASSERT_NE(m2, nullptr);
        // The registry keeps machines from test to test.
        setMemory(m1, 0);
        setMemory(m2, 0);
    }
    void TearDown() override { delete process->globalCMFairShareHashtable; }

    int listed() {
        ZV_LOCK_READ(process->globalMachineGroupPath_lock, "test");
        int n = static_cast<int>(process->globalMachineGroupPath.size());
        ZV_LOCK_RELEASE(process->globalMachineGroupPath_lock, "test");
        return n;
    }
    // Finds a group by its index, or null when no entry has it. The slot is read under the lock,
    // but no reference is taken for the caller, so the result is good for comparing pointers and
    // not for keeping.
    cmMachineGroup *listedAs(int index) {
        ZV_LOCK_READ(process->globalMachineGroupPath_lock, "test");
        cmMachineGroup **g = process->globalMachineGroupPath.find(index);
        cmMachineGroup *found = g != nullptr ? *g : nullptr;
        ZV_LOCK_RELEASE(process->globalMachineGroupPath_lock, "test");
        return found;
    }
    // The machine must already have a group, since the result of getMachineGroup() is dereferenced
    // unchecked.
    static void setPending(cmMachine *m) {
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        m->getMachineGroup()->setPending(m);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }
    static void setMemory(cmMachine *m, int64_t v) {
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        m->set_real_memory(v);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    // Built with the fixture, before SetUp creates the cm, and destroyed before process because
    // members go in reverse order.
    Hard hard;
    cmMachine *m1 = nullptr;
    cmMachine *m2 = nullptr;
};

TEST_F(HardGroupingTest, AMachineWithoutGroupFoundsOneAndAnUnchangedOneOnlyLosesItsMark) {
    LogCapture log(DBG_DETAIL | DBG_TRANSACTION);
    hard.groupMachine(m1);
    cmMachineGroup *g = m1->getMachineGroup();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(listedAs(g->index), g);
    EXPECT_EQ(g->display_ref(), 2);  // the table's and m1's
    EXPECT_EQ(m1->p_rlSummary, nullptr);
    EXPECT_TRUE(log->contains("grouping machine m1 exiting.\n"));

    setPending(m1);
    // Read with the mark already set, so the later comparison covers just the regrouping that
    // clears it.
    int refs = m1->display_ref();
    std::string name = g->getName();
    hard.groupMachine(m1);
    EXPECT_EQ(m1->getMachineGroup(), g);
    EXPECT_FALSE(g->isPending(m1));
    EXPECT_EQ(g->getName(), name);
    EXPECT_EQ(g->display_ref(), 2);
    EXPECT_EQ(m1->display_ref(), refs);
    EXPECT_EQ(listed(), 1);
}

// Memory goes from 0 to 4096, so m1 no longer fits its group's description. Being the sole member,
// it keeps the same group object, which is listed again under a higher index and a new name.
TEST_F(HardGroupingTest, ASoleMemberThatChangesKeepsItsGroupUnderANewIndex) {
    hard.groupMachine(m1);
    cmMachineGroup *g = m1->getMachineGroup();
    // Index and name are copied first because the regrouping changes them in place on this same
    // object.
    int old_index = g->index;
    std::string old_name = g->getName();
    setMemory(m1, 4096);
    setPending(m1);
    hard.groupMachine(m1);
    EXPECT_EQ(m1->getMachineGroup(), g);
    EXPECT_GT(g->index, old_index);
    EXPECT_NE(g->getName(), old_name);
    EXPECT_EQ(listedAs(old_index), nullptr);
    EXPECT_EQ(listedAs(g->index), g);
    EXPECT_EQ(g->display_ref(), 2);
    EXPECT_EQ(g->real_memory, 4096);
    EXPECT_EQ(g->countAll, 1);
}

TEST_F(HardGroupingTest, AMemberThatMatchesAnotherGroupMovesAndItsEmptyGroupIsFreed) {
    setMemory(m2, 1);
    hard.groupMachine(m1);
    hard.groupMachine(m2);
    cmMachineGroup *g1 = m1->getMachineGroup();
    cmMachineGroup *g2 = m2->getMachineGroup();
    ASSERT_NE(g1, g2);
    // Copied while g2 still exists: the third groupMachine call frees it, and after that the
    // pointer must not be followed.
    int g2_index = g2->index;
    std::string g2_name = g2->getName();
    EXPECT_EQ(listed(), 2);

    // Back to m1's value, so m2 now matches g1 and leaves g2 without members.
    setMemory(m2, 0);
    setPending(m2);
    LogCapture log(DBG_DETAIL);
    hard.groupMachine(m2);
    EXPECT_EQ(m2->getMachineGroup(), g1);
    EXPECT_EQ(g1->countAll, 2);
    EXPECT_EQ(listedAs(g2_index), nullptr);
    EXPECT_EQ(listed(), 1);
    EXPECT_TRUE(log->contains("destroy cmMachineGroup " + g2_name + "\n")) << log->text();
}

TEST_F(HardGroupingTest, TwoAlikeMachinesGroupedAtOnceEndInOneGroup) {
    // Memory takes a value not used before in each round, 1 to 20 after SetUp's 0, so both
    // machines have to be regrouped every time.
    for (int64_t round = 1; round <= 20; round++) {
        setMemory(m1, round);
        setMemory(m2, round);
        // In the first round neither machine has a group yet, and setPending needs one.
        if (m1->getMachineGroup() != nullptr) setPending(m1);
        if (m2->getMachineGroup() != nullptr) setPending(m2);
        std::thread a([&] { hard.groupMachine(m1); });
        std::thread b([&] { hard.groupMachine(m2); });
        // Both threads are joined before the groups are read, as the checks below take no machine
        // lock.
        a.join();
        b.join();
        ASSERT_NE(m1->getMachineGroup(), nullptr);
        EXPECT_EQ(m1->getMachineGroup(), m2->getMachineGroup()) << "round " << round;
        EXPECT_EQ(m1->getMachineGroup()->countAll, 2);
        // A count of 1 also rules out a group left over from an earlier round or founded twice by
        // the two threads.
        EXPECT_EQ(listed(), 1);
    }
}

}  // namespace

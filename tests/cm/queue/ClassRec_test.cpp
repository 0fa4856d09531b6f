#include "cm/queue/ClassRec.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "lib/thread/Thread.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

const char *const RULES =
    "class A {\n"
    "  PREEMPT_CLASS = azavazudes:ENOUGH:SUSPEND B:ALL:VACATE data_stage:ALL:REMOVE\n"
    "  START_CLASS = AZAVAZUDES(3) C(1) !D\n"
    "  MAXJOBS = 5\n"
    "}\n"
    "class B {\n  PREEMPT_CLASS = A:ALL:SYSHOLD\n}\n"
    "class OnlyStaging {\n  PREEMPT_CLASS = DATA_STAGE:ALL:REMOVE\n}\n"
    "class default {\n  MAX_TOP_DOGS = 7\n}\n";

class ClassRecTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        ASSERT_EQ(readTestConfiguration(RULES), 0);
        process = std::make_unique<cm>();
    }
    // Records live as long as the process; a test ends them.
    void TearDown() override {
        deleteClassRecords(*process);
        delete process->globalCMFairShareHashtable;
    }
    ClassRec *get(const char *name) { return process->classpath.do_get(name); }
    std::unique_ptr<cm> process;
};

TEST_F(ClassRecTest, PreemptRuleSkipsDataStageAndCreatesTheNamedClasses) {
    ClassRec *a = get("A");
    ASSERT_NE(a->preempt_class, nullptr);
    PreemptClassRec &r = *a->preempt_class;
    ASSERT_EQ(r.preemptable_classname.size(), 2);
    EXPECT_EQ(r.preemptable_classname[0], "azavazudes");
    EXPECT_EQ(r.preemptable_classrec[0], nullptr);
    EXPECT_EQ(r.preemption_priority[0], 0);
    EXPECT_EQ(r.preemption_type[0], 1);
    EXPECT_EQ(r.preemption_method[0], 0);
    EXPECT_EQ(r.preemptable_classname[1], "B");
    EXPECT_EQ(r.preemption_priority[1], 1);
    EXPECT_EQ(r.preemption_method[1], 1);
    ClassRec *b = process->classpath.find("B");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(r.preemptable_classrec[1], b);
    EXPECT_EQ(a->preempt_dangling_name, 0);
    EXPECT_EQ(a->max_steps_running, 5);
    // Mutual rules end with one record each, pointing at each other.
    ASSERT_NE(b->preempt_class, nullptr);
    EXPECT_EQ(b->preempt_class->preemptable_classrec[0], a);
    EXPECT_EQ(process->classpath.count(), 2);
    EXPECT_EQ(get("A"), a);
    // A rule of data_stage entries alone is no rule.
    EXPECT_EQ(get("OnlyStaging")->preempt_class, nullptr);
    EXPECT_EQ(get("Other")->preempt_class, nullptr);
}

TEST_F(ClassRecTest, StartClassInCapitalsMeansEveryClassAndUnknownNamesDangle) {
    ClassRec *a = get("A");
    ASSERT_NE(a->start_class, nullptr);
    StartClassRec &r = *a->start_class;
    ASSERT_EQ(r.startclass_constraint_name.size(), 2);
    EXPECT_EQ(r.startclass_constraint_rec[0], nullptr);
    EXPECT_EQ(r.startclass_constraint_val[0], 3);
    EXPECT_EQ(r.startclass_constraint_name[1], "C");
    EXPECT_EQ(r.startclass_constraint_rec[1], nullptr);
    EXPECT_EQ(r.startclass_constraint_val[1], 1);
    ASSERT_EQ(r.startclass_exception_name.size(), 1);
    EXPECT_EQ(r.startclass_exception_name[0], "D");
    EXPECT_EQ(a->startclass_dangling_name, 1);
    // START_CLASS looks up without creating.
    EXPECT_EQ(process->classpath.find("C"), nullptr);
    EXPECT_EQ(process->classpath.find("AZAVAZUDES"), nullptr);
    // After C exists, a re-read resolves it; the scan walks on over the
    // records the rules may create.
    ClassRec *c = get("C");
    process->classpath.scan(ClassRec::reconfig, nullptr, nullptr);
    EXPECT_EQ(a->start_class->startclass_constraint_rec[1], c);
    EXPECT_EQ(a->startclass_dangling_name, 0);
}

TEST_F(ClassRecTest, DataStageIgnoresCaseAndDefaultStanzaFills) {
    ClassRec *d = get("Data_Stage");
    EXPECT_TRUE(d->data_stage);
    EXPECT_EQ(d->max_top_dogs, 7);
    EXPECT_FALSE(get("data_stager")->data_stage);
}

TEST_F(ClassRecTest, SetScanOffClearsTheChangedBit) {
    ClassRec *a = get("A");
    a->flags |= ClassRec::CLASS_RESCAN | ClassRec::CLASS_MASTER_NODE;
    process->classpath.scan(ClassRec::set_scan_off, nullptr, nullptr);
    EXPECT_EQ(a->flags, ClassRec::CLASS_MASTER_NODE);
}

// Both counters follow the tracker's requirement over the current to the last
// interfering space, and back; the space past it and a reset requirement are
// left alone.
TEST_F(ClassRecTest, TrackerOperationsMoveBothCountersByTheirRequirements) {
    VirtualSpaces &vs = virtual_spaces();
    vs.resetForTesting();
    vs.setNumberVirtualSpaces(3);
    vs.setCurrentVirtualSpace(0);
    vs.setLastInterferingVirtualSpace(1);
    ClassRec *a = get("A");
    a->steps_running.setReal(3);
    a->cur_total_tasks.setReal(12);
    a->steps_running.increaseRequirement(1);
    a->cur_total_tasks.increaseRequirement(4);
    auto at = [](ResourceAmount<int> &amount, int position) { return amount.getVirtual(position); };

    a->decreaseVirtualResourcesByRequirements();
    EXPECT_EQ(at(a->steps_running, 0), 4);
    EXPECT_EQ(at(a->steps_running, 1), 4);
    EXPECT_EQ(at(a->cur_total_tasks, 1), 16);
    EXPECT_EQ(at(a->cur_total_tasks, 2), 0);  // past the last interfering space
    EXPECT_EQ(a->steps_running.getReal(), 3);

    a->increaseVirtualResourcesByRequirements();
    EXPECT_EQ(at(a->steps_running, 1), 3);
    EXPECT_EQ(at(a->cur_total_tasks, 0), 12);

    a->decreaseRealResourcesByRequirements();
    EXPECT_EQ(a->steps_running.getReal(), 4);
    EXPECT_EQ(a->cur_total_tasks.getReal(), 16);

    a->initializeRequirementsOnResources();
    EXPECT_EQ(a->steps_running.getAmountRequirement(), 0);
    EXPECT_EQ(a->cur_total_tasks.getAmountRequirement(), 0);
    a->decreaseRealResourcesByRequirements();
    EXPECT_EQ(a->cur_total_tasks.getReal(), 16);
    vs.resetForTesting();
}

using ClassRecDeathTest = ClassRecTest;

TEST_F(ClassRecDeathTest, VisitorsRefuseWrongArguments) {
    ClassRec *a = get("A");
    int x = 0;
    EXPECT_DEATH(ClassRec::reconfig(a, &x, nullptr), "Invalid entry to ClassRec::reconfig");
    EXPECT_DEATH(ClassRec::set_scan_off(nullptr, nullptr, nullptr),
                 "Invalid entry to ClassRec::set_scan_off");
}

// A process that has read no configuration has no stanza at all.
TEST(ClassRecNoConfigDeathTest, NoStanzaEndsTheProcessWithItsText) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(ClassRec("A"), "ClassRec: Class stanza is NULL.");
}

}  // namespace

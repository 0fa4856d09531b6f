/*
 * Checks the trace text of the Queues lock and the functions that are called for one step at a
 * time while a queue is scanned: marking for rescan, numbering and collecting. The tests call
 * those functions directly, passing the step and two pointers whose meaning differs by function,
 * so no queue has to be filled. Steps come from the fixture with one reference, which each test
 * must drop itself, because TearDown deletes only the fair-share table.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/queue/ClassRec.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

class CmQueueLocksTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        ASSERT_EQ(readTestConfiguration(""), 0);
        process = std::make_unique<cm>();
    }
    // The caller owns the one reference taken here. The class may be null where the function under
    // test does not touch it.
    cmStep *newStep(const char *id, StepState state, ClassRec *cls) {
        cmStep *s = new cmStep;
        s->id(id);
        s->state(state);
        s->class_rec = cls;
        s->get_ref("test");
        return s;
    }
    // The fair-share table lives as long as the process; a test ends it.
    void TearDown() override { delete process->globalCMFairShareHashtable; }
    std::unique_ptr<cm> process;
};

TEST_F(CmQueueLocksTest, TheQueuesLockIsTracedWithItsHoldersName) {
    LogCapture log(DBG_LOCKING);
    process->lockQueues("void cm::processPendingWork()");
    // The lock's value is 0 while the writer holds it and 1 once it is free.
    EXPECT_EQ(process->Queues.getValue(), 0);
    process->unlockQueues("void cm::processPendingWork()");
    EXPECT_EQ(process->Queues.getValue(), 1);
    EXPECT_TRUE(log->contains("LOCK: (void cm::lockQueues(const char*), "));
    EXPECT_TRUE(log->contains(
        "Attempting to lock Queues lock in void cm::processPendingWork() for write."));
    EXPECT_TRUE(log->contains("Got Queues lock in void cm::processPendingWork() write lock."));
    EXPECT_TRUE(log->contains("LOCK: (void cm::unlockQueues(const char*), "));
    EXPECT_TRUE(log->contains("Releasing lock on Queues lock in void cm::processPendingWork()."));
}

TEST_F(CmQueueLocksTest, ALongCallerNameIsCutTo127Characters) {
    LogCapture log(DBG_LOCKING);
    std::string caller(200, 'x');
    process->lockQueues(caller.c_str());
    process->unlockQueues(caller.c_str());
    std::string name = "Queues lock in " + caller;
    // The limit covers the whole lock name, not the caller alone: "Queues lock in " takes 15
    // characters, which leaves 112 of the 200 x's.
    name.resize(127);
    EXPECT_TRUE(log->contains("Attempting to lock " + name + " for write."));
    // One more x would mean a longer cut. The capture spans the release too, so this holds for
    // every line logged by the pair of calls.
    EXPECT_FALSE(log->contains(name + "x"));
}

TEST_F(CmQueueLocksTest, OnlyIdleStepsOtherThanTheExcludedOneAreMarkedForRescan) {
    // Each step has a class of its own, so a flag set on a class tells which step caused it.
    ClassRec idle_class("idle"), running_class("running"), excluded_class("excluded");
    cmStep *idle = newStep("h.1.0", STATE_IDLE, &idle_class);
    cmStep *running = newStep("h.2.0", STATE_RUNNING, &running_class);
    cmStep *excluded = newStep("h.3.0", STATE_IDLE, &excluded_class);
    LogCapture log(DBG_SCHEDULE);
    // Read before the calls, so the stamp of the marked step cannot be lower. The steps passed
    // over keep their initial 0.0.
    double before = process->get_based_time();
    for (cmStep *s : {idle, running, excluded}) cm::set_rescan_on(s, excluded, nullptr);

    EXPECT_EQ(idle_class.flags & ClassRec::CLASS_RESCAN, ClassRec::CLASS_RESCAN);
    EXPECT_GE(idle->step_stamp, before);
    EXPECT_EQ(running_class.flags, 0);
    EXPECT_EQ(running->step_stamp, 0.0);
    EXPECT_EQ(excluded_class.flags, 0);
    EXPECT_EQ(excluded->step_stamp, 0.0);
    EXPECT_EQ(log->lines().size(), 1u);
    EXPECT_EQ(log->count("Rescan needed for step h.1.0\n"), 1u);
    for (cmStep *s : {idle, running, excluded}) s->rel_ref("test");
}

TEST_F(CmQueueLocksTest, StepsOfAQueueAreNumberedInScanOrder) {
    cmStep *steps[] = {newStep("a.1.0", STATE_IDLE, nullptr), newStep("a.2.0", STATE_IDLE, nullptr),
                       newStep("a.3.0", STATE_IDLE, nullptr)};
    // The kind is the same for the whole queue, while the position is advanced through the pointer
    // by each call: the steps get 1, 2 and 3, and 4 is left for the next one.
    int kind = 2;
    int position = 1;
    for (cmStep *s : steps) cm::set_queue_info(s, &kind, &position);
    EXPECT_EQ(position, 4);
    for (int i = 0; i < 3; i++) {
        // The queue id and index are read under the step's waiting-queue lock.
        steps[i]->waitingqueueLock("test");
        EXPECT_EQ(steps[i]->queueId(), 2);
        EXPECT_EQ(steps[i]->queueIndex(), i + 1);
        steps[i]->waitingqueueUnLock("test");
        steps[i]->rel_ref("test");
    }
}

TEST_F(CmQueueLocksTest, CollectedObjectsAreAppendedWithAReferenceEach) {
    cmStep *a = newStep("c.1.0", STATE_IDLE, nullptr);
    cmStep *b = newStep("c.2.0", STATE_IDLE, nullptr);
    SimpleVector<Context *> collected;
    insert_context(a, &collected, nullptr);
    insert_context(b, &collected, nullptr);
    ASSERT_EQ(collected.size(), 2);
    EXPECT_EQ(collected[0], a);
    EXPECT_EQ(collected[1], b);
    // One reference is from newStep and one from the collection. The vector does not give its own
    // back here, so the loop below releases twice.
    EXPECT_EQ(a->display_ref(), 2);
    EXPECT_EQ(b->display_ref(), 2);
    for (cmStep *s : {a, b}) {
        s->rel_ref("test");
        s->rel_ref("test");
    }
}

using CmQueueLocksDeathTest = CmQueueLocksTest;

// The rescan and collect functions require a null last argument, while set_queue_info requires
// both pointers. Each EXPECT_DEATH statement runs in a child process, so the step here is
// unchanged and needs just one release. GoogleTest runs suites whose names end in DeathTest before
// the others.
TEST_F(CmQueueLocksDeathTest, VisitFunctionsRefuseBadArguments) {
    cmStep *s = newStep("d.1.0", STATE_IDLE, nullptr);
    int n = 0;
    SimpleVector<Context *> v;
    EXPECT_DEATH(cm::set_rescan_on(nullptr, nullptr, nullptr),
                 "Invalid entry to set_rescan_on \\(");
    EXPECT_DEATH(cm::set_rescan_on(s, nullptr, &n), "Invalid entry to set_rescan_on \\(");
    EXPECT_DEATH(cm::set_queue_info(nullptr, &n, &n), "Invalid entry to set_queue_info\\(");
    EXPECT_DEATH(cm::set_queue_info(s, nullptr, &n), "Invalid entry to set_queue_info\\(");
    EXPECT_DEATH(cm::set_queue_info(s, &n, nullptr), "Invalid entry to set_queue_info\\(");
    EXPECT_DEATH(insert_context(nullptr, &v, nullptr), "Invalid entry to insert_context \\(");
    EXPECT_DEATH(insert_context(s, nullptr, nullptr), "Invalid entry to insert_context \\(");
    EXPECT_DEATH(insert_context(s, &v, &n), "Invalid entry to insert_context \\(");
    s->rel_ref("test");
}

}  // namespace

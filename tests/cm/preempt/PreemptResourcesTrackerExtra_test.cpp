// The tracker's extra forms: a starting step charged for what its victims
// do not free, a coscheduled set's shared records changed once, the
// give-back of exactly what was charged, every machine the call changes
// locked; and the reserved machines' form.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/step/cmJob.h"
#include "tests/cm/place/PlacementFixture_timeline.h"
#include "tests/support/LogCapture.h"

namespace {

// Charges starting steps, or reserved machines, to the virtual counts of machines, users and
// classes, then gives the charge back and compares every virtual space. SetUp makes spaces 1 to 2
// the current range, so a charge should show there and leave the others at zero. Steps are built
// with another(), put on machines with place() and, where needed, joined into one job with
// coschedule() before the tracker runs. The same StartingCMStepContainer goes to the charge and to
// its give-back.
class TrackerExtraTest : public PlacementTimelineTest {
protected:
    void SetUp() override {
        PlacementTimelineTest::SetUp();
        cls = step->class_rec;
        VirtualSpaces &vs = virtual_spaces();
        vs.setCurrentVirtualSpace(1);
        vs.setLastInterferingVirtualSpace(2);
    }
    void TearDown() override {
        // The job exists just in tests that called coschedule(). Each step drops its pointer
        // before the job's reference is released, so no step is left pointing at a job that may be
        // gone.
        if (job != nullptr) {
            for (cmStep *s : others) s->cm_job = nullptr;
            step->cm_job = nullptr;
            job->rel_ref("test");
        }
        for (cmStep *s : others) s->rel_ref("test");
        PlacementTimelineTest::TearDown();
    }
    // Places s with one node of initiators on each machine.
    static void place(cmStep *s, int initiators, const std::vector<cmMachine *> &on) {
        // One node is shared by all the machines, and its initiators count on each: 3 initiators
        // on two machines make 6 tasks.
        Node *n = new Node;
        n->addTask(new Task(Task::UNSPECIFIED, initiators));
        s->addNode(n);
        for (cmMachine *m : on) {
            Node::machine_cursor_t link = nullptr;
            n->addMachine(m, link);
        }
    }
    cmStep *another(const char *id, const char *user) {
        cmStep *s = new cmStep;
        s->get_ref("test");
        s->id(id);
        s->set_expected_end_time(1150);
        giveStepRecords(*process, s, user, "staff", "small");
        // Remembered so that TearDown can release the reference taken above.
        others.push_back(s);
        return s;
    }
    // One job of coscheduled steps: step, then the others.
    void coschedule() {
        job = dynamic_cast<cmJob *>(Job::createNew());
        ASSERT_NE(job, nullptr);
        job->get_ref("test");
        std::vector<cmStep *> all{step};
        all.insert(all.end(), others.begin(), others.end());
        for (cmStep *s : all) {
            // The flag is or'ed into the step's present flags, which keeps those already set.
            s->stepVars().insert(
                ZV_VarStepVarsFlags,
                Element::allocate_int(s->stepVars().flags() | STEPVARS_FLAG_COSCHEDULE));
            job->addStep(s);
            s->cm_job = job;
        }
    }
    // Runs op on another thread: a lock taken twice would never be granted.
    static void apart(const std::function<void()> &op) {
        std::thread worker(op);
        // Joining here means the checks that follow see the finished changes, and the locals
        // captured by reference outlive the thread.
        worker.join();
    }
    ClassRec *cls = nullptr;
    std::vector<cmStep *> others;
    cmJob *job = nullptr;
};

TEST_F(TrackerExtraTest, WhatTheVictimsFreeIsNotChargedAndNeverBelowNothing) {
    // The step needs 8 tasks on the machine. A victim freeing 8 leaves 8 - 8 = 0 to charge; one
    // freeing 10 would give -2, which must be held at 0.
    for (int freed : {8, 10}) {
        SCOPED_TRACE(freed);
        cmStep *victim = another(freed == 8 ? "c1.8.0" : "c1.9.0", "bob");
        place(victim, freed, {machines[0]});
        // The step lives through both passes, so it is placed in the first one alone; placing it
        // again would add a second node and double its 8 tasks.
        if (freed == 8) place(step, 8, {machines[0]});
        StartingCMStepContainer starting(step, TERMINATE, 0);
        PreemptPendingCMStepContainer pending(victim);
        starting.directPreemptDependenceStepList.push_back(&pending);
        apart([&] {
            // Decreasing refers to what is left for others: the used counts go up here, and the
            // matching increase brings them down again.
            PreemptResourcesTracker::decreaseVirtualResourcesWithLockingByExtra(&starting, nullptr);
        });
        for (int v = 0; v < SPACES; v++) {
            SCOPED_TRACE(v);
            const bool in = v == 1 || v == 2;
            EXPECT_EQ(machines[0]->tasks_running.getVirtual(v), 0);
            // One step starts and one victim leaves, so the number of running steps does not move
            // either.
            EXPECT_EQ(machines[0]->runningStepCount().getVirtual(v), 0);
            // The records are the step's and the victim's own.
            EXPECT_EQ(step->user_rec->cur_total_tasks.getVirtual(v), in ? 8 : 0);
            // The victim belongs to another user, so its freed tasks do not offset the 8 charged
            // to the step's user, and its own user's count stays at zero.
            EXPECT_EQ(victim->user_rec->cur_total_tasks.getVirtual(v), 0);
            // The class record is shared by both steps, so here the victim's tasks do cancel the
            // step's.
            EXPECT_EQ(cls->cur_total_tasks.getVirtual(v), 0);
        }
        EXPECT_TRUE(unlocked(machines[0]));
        EXPECT_NE(victim->stepLock().unlocked(), 0);
        apart([&] {
            PreemptResourcesTracker::increaseVirtualResourcesWithLockingByExtra(&starting, nullptr);
        });
        for (int v = 0; v < SPACES; v++)
            EXPECT_EQ(step->user_rec->cur_total_tasks.getVirtual(v), 0) << v;
    }
}

TEST_F(TrackerExtraTest, ACoscheduledSetChangesSharedRecordsOnceAndGetsBackWhatItPaid) {
    place(step, 2, {machines[0]});
    cmStep *sibling = another("c1.7.1", "ann");
    // These 3 initiators run on two machines, so the sibling brings 6 tasks to the set's totals.
    place(sibling, 3, {machines[0], machines[2]});
    cmStep *ended = another("c1.7.2", "ann");
    place(ended, 4, {machines[1]});
    coschedule();
    // Canceled before the charge, which takes this step out of the live set; its 4 tasks on
    // machines[1] must not appear anywhere.
    ended->insertState(STATE_CANCELED);
    StartingCMStepContainer starting(step, TERMINATE, 0);

    // The charge walks the live set and locks the machines of all of it.
    apart([&] {
        PreemptResourcesTracker::decreaseVirtualResourcesWithLockingByExtra(&starting, nullptr);
    });
    for (int v = 0; v < SPACES; v++) {
        SCOPED_TRACE(v);
        const bool in = v == 1 || v == 2;
        EXPECT_EQ(step->user_rec->steps_running.getVirtual(v), in ? 2 : 0);
        // The step's 2 tasks and the sibling's 3 + 3 make 8. Charging the shared records once per
        // member of the set would give more.
        EXPECT_EQ(step->user_rec->cur_total_tasks.getVirtual(v), in ? 8 : 0);
        EXPECT_EQ(cls->cur_total_tasks.getVirtual(v), in ? 8 : 0);
        // Both live steps run on this machine: 2 + 3 = 5 tasks.
        EXPECT_EQ(machines[0]->tasks_running.getVirtual(v), in ? 5 : 0);
        EXPECT_EQ(machines[0]->runningStepCount().getVirtual(v), in ? 2 : 0);
        EXPECT_EQ(machines[2]->tasks_running.getVirtual(v), in ? 3 : 0);
        EXPECT_EQ(machines[1]->tasks_running.getVirtual(v), 0);
    }
    for (cmMachine *m : machines) EXPECT_TRUE(unlocked(m)) << m->name();

    // The give-back leaves out the canceled step it never charged.
    apart([&] {
        PreemptResourcesTracker::increaseVirtualResourcesWithLockingByExtra(&starting, nullptr);
    });
    for (int v = 0; v < SPACES; v++) {
        SCOPED_TRACE(v);
        // The loop includes machines[1], which was not charged and so has to stay at zero.
        for (cmMachine *m : machines) EXPECT_EQ(m->tasks_running.getVirtual(v), 0) << m->name();
        EXPECT_EQ(step->user_rec->cur_total_tasks.getVirtual(v), 0);
        EXPECT_EQ(cls->steps_running.getVirtual(v), 0);
    }
}

TEST_F(TrackerExtraTest, PastTheLastInterferingSpaceTheExtraFormsOnlySaySo) {
    place(step, 2, {machines[0]});
    StartingCMStepContainer starting(step, TERMINATE, 0);
    VirtualSpaces &vs = virtual_spaces();
    // The current space 2 lies after the last interfering space 1, so the range is empty and no
    // space may change.
    vs.setCurrentVirtualSpace(2);
    vs.setLastInterferingVirtualSpace(1);
    LogCapture log(DBG_SCHEDULE);
    PreemptResourcesTracker::decreaseVirtualResourcesByExtra(&starting);
    // The give-back logs the method passed to it, SUSPEND, while the charge logs the container's
    // own TERMINATE.
    PreemptResourcesTracker::increaseVirtualResourcesByExtra(&starting, SUSPEND);
    EXPECT_TRUE(log->contains("BF PR: VR -eV2..1(c1.7.0 by TERMINATE)\n")) << log->text();
    EXPECT_TRUE(log->contains("BF PR: VR +eV2..1(c1.7.0 by SUSPEND)\n")) << log->text();
    for (int v = 0; v < SPACES; v++) EXPECT_EQ(machines[0]->tasks_running.getVirtual(v), 0);
    // No step is noted as charged, in keeping with the untouched counts.
    EXPECT_TRUE(starting.extraChargedSteps.empty());
}

TEST_F(TrackerExtraTest, EachReservedMachineIsReservedOnceInTheRange) {
    // The registry keeps machines from test to test.
    for (cmMachine *m : machines) m->reserved = ResourceAmount<int>(USED_CONNOTATION);
    std::vector<cmMachine *> reserved{machines[0], machines[2]};
    // The vector forms are called between explicit lock and unlock calls, unlike the WithLocking
    // forms above.
    PreemptResourcesTracker::lockMachinesOf(reserved);
    // Each listed machine's reserved count rises by one in spaces 1 and 2; machines[1] is not in
    // the vector and stays at zero.
    PreemptResourcesTracker::decreaseVirtualResourcesBy(reserved);
    for (int v = 0; v < SPACES; v++) {
        const bool in = v == 1 || v == 2;
        EXPECT_EQ(machines[0]->reserved.getVirtual(v), in ? 1 : 0) << v;
        EXPECT_EQ(machines[2]->reserved.getVirtual(v), in ? 1 : 0) << v;
        EXPECT_EQ(machines[1]->reserved.getVirtual(v), 0) << v;
    }
    PreemptResourcesTracker::increaseVirtualResourcesBy(reserved);
    for (int v = 0; v < SPACES; v++) EXPECT_EQ(machines[0]->reserved.getVirtual(v), 0) << v;
    PreemptResourcesTracker::unlockMachinesOf(reserved);
    for (cmMachine *m : machines) EXPECT_TRUE(unlocked(m)) << m->name();
}

}  // namespace

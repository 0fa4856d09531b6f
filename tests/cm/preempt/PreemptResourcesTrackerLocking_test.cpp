// The tracker's moves with their own locks, the top dog's instances moved
// with its step, and the copy of one virtual space into the next.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "cm/backfill/ResourceAllocation.h"
#include "cm/core/cmIsland.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "tests/cm/place/PlacementFixture_timeline.h"

namespace {

// The step gets one node of 3 initiators on the first two machines, so a charge puts 3 tasks on
// each machine and 6 on the class. The third machine is left out of the step.
class TrackerLockingTest : public PlacementTimelineTest {
protected:
    void SetUp() override {
        PlacementTimelineTest::SetUp();
        cls = step->class_rec;
        Node *n = addNode(3);
        Node::machine_cursor_t link = nullptr;
        n->addMachine(machines[0], link);
        link = nullptr;
        n->addMachine(machines[1], link);
    }
    bool stepUnlocked() { return step->stepLock().unlocked() != 0; }
    ClassRec *cls = nullptr;
};

TEST_F(TrackerLockingTest, TheLockingFormsMoveTheStepAndLeaveEveryLockFree) {
    struct Case {
        const char *name;
        bool starting;
        // When true, the test thread write-locks the step before the call and passes it as the
        // held step, so the tracker must neither wait for that lock nor release it.
        bool callerHoldsStep;
    };
    const Case cases[] = {
        {"plain", false, false},
        {"starting step", true, false},
        {"starting step the caller holds", true, true},
    };
    StartingCMStepContainer starting(step, TERMINATE, 0);
    // Picks one of four tracker calls. The plain case passes the step itself; the starting cases
    // pass its container, with a null held step when the tracker has to take the step's lock on
    // its own.
    auto move = [&](const Case &c, bool charge) {
        cmStep *held = c.callerHoldsStep ? step : nullptr;
        if (!c.starting && charge)
            PreemptResourcesTracker::decreaseVirtualResourcesWithLockingBy(step, TERMINATE);
        else if (!c.starting)
            PreemptResourcesTracker::increaseVirtualResourcesWithLockingBy(step, TERMINATE);
        else if (charge)
            PreemptResourcesTracker::decreaseVirtualResourcesWithLockingByExtra(&starting,
                                                                                TERMINATE, held);
        else
            PreemptResourcesTracker::increaseVirtualResourcesWithLockingByExtra(&starting,
                                                                                TERMINATE, held);
    };
    VirtualSpaces &vs = virtual_spaces();
    // Current space 1 and last interfering space 2 bound the range a move touches: V1 and V2
    // change, while V0 and V3 must stay at zero.
    vs.setCurrentVirtualSpace(1);
    vs.setLastInterferingVirtualSpace(2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.callerHoldsStep) ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
        // A lock taken twice would never be granted: the worker would hang.
        std::thread worker([&] { move(c, true); });
        // Joining first means the amounts and lock states below are read after the move has ended,
        // so a lock found taken is one the tracker left behind or the one this thread holds.
        worker.join();
        for (int v = 0; v < SPACES; v++) {
            const bool in = v == 1 || v == 2;
            EXPECT_EQ(machines[0]->tasks_running.getVirtual(v), in ? 3 : 0) << v;
            EXPECT_EQ(machines[1]->tasks_running.getVirtual(v), in ? 3 : 0) << v;
            EXPECT_EQ(cls->cur_total_tasks.getVirtual(v), in ? 6 : 0) << v;
        }
        EXPECT_TRUE(unlocked(machines[0]));
        EXPECT_TRUE(unlocked(machines[1]));
        // In the third case the step must still be locked here: a tracker that released its
        // caller's lock would fail this line.
        EXPECT_EQ(stepUnlocked(), !c.callerHoldsStep);
        std::thread back([&] { move(c, false); });
        back.join();
        // The give-back must cancel the charge exactly, which also lets the next case start from
        // zero.
        for (int v = 0; v < SPACES; v++) {
            EXPECT_EQ(machines[0]->tasks_running.getVirtual(v), 0) << v;
            EXPECT_EQ(cls->cur_total_tasks.getVirtual(v), 0) << v;
        }
        if (c.callerHoldsStep) ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        EXPECT_TRUE(stepUnlocked());
    }
}

// The tracker is handed only the step, yet the top dog made for that step must follow it. A second
// top dog, for another step, shows that the others are left alone.
TEST_F(TrackerLockingTest, ATopDogsInstancesRiseWithTheChargeAndFallWithTheGiveBack) {
    TopDog dog(step);
    cmStep *other = new cmStep;
    other->get_ref("test");
    other->id("c1.8.0");
    TopDog bystander(other);
    VirtualSpaces &vs = virtual_spaces();
    vs.setCurrentVirtualSpace(1);
    vs.setLastInterferingVirtualSpace(2);
    // These forms are called with the machines already locked, so one lock spans all the moves, up
    // to the unlock at the end.
    PreemptResourcesTracker::lockMachinesOf(step, nullptr, false);
    PreemptResourcesTracker::decreaseVirtualResourcesBy(step, TERMINATE, false);
    // Charging twice tells a count from a flag: instances reach 2 at V1 and V2, and the single
    // give-back below leaves 1.
    PreemptResourcesTracker::decreaseVirtualResourcesBy(step, TERMINATE, false);
    for (int v = 0; v < SPACES; v++) {
        EXPECT_EQ(dog.instances.getVirtual(v), v == 1 || v == 2 ? 2 : 0) << v;
        EXPECT_EQ(bystander.instances.getVirtual(v), 0) << v;
    }
    EXPECT_EQ(dog.instances.getReal(), 0);
    PreemptResourcesTracker::increaseVirtualResourcesBy(step, TERMINATE, false);
    for (int v = 0; v < SPACES; v++)
        EXPECT_EQ(dog.instances.getVirtual(v), v == 1 || v == 2 ? 1 : 0) << v;
    // Past the last interfering space nothing moves.
    vs.setCurrentVirtualSpace(3);
    // With the current space at 3 and the last at 2 the range is empty, so V3 stays at 0 and V1
    // keeps the 1 left by the earlier give-back.
    PreemptResourcesTracker::increaseVirtualResourcesBy(step, TERMINATE, false);
    EXPECT_EQ(dog.instances.getVirtual(3), 0);
    EXPECT_EQ(dog.instances.getVirtual(1), 1);
    PreemptResourcesTracker::unlockMachinesOf(step);
    other->rel_ref("test");
}

// The copy is told only a space number, so whatever it must reach is first put on the process's
// lists: machines, island and top dog. The third machine is checked too, though the step does not
// use it.
TEST_F(TrackerLockingTest, ANewSpaceCopiesThePreviousOneAndV0TheRealValues) {
    // The machines on the server list; one island.
    ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
    for (cmMachine *m : machines) {
        m->machine_flags = 0;
        process->enqueue_serverpath(m);
    }
    ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
    cmIsland *island = new cmIsland(string("north"));
    process->island_list.insert(island);
    TopDog dog(step);
    process->resource_allocation_list.insert(&dog);

    cmMachine *m1 = machines[0], *m3 = machines[2];
    struct Amount {
        const char *name;
        ResourceAmount<int> *amount;
    };
    const std::vector<Amount> amounts = {
        {"m1 tasks", &m1->tasks_running},
        {"m3 tasks", &m3->tasks_running},
        {"m1 data-staging tasks", &m1->dstg_tasks_running},
        {"m1 exclusive use", &m1->exclusive_use},
        {"m1 running steps", &m1->runningStepCount()},
        {"m1 run class", &m1->get_runclass(cls)->_count},
        {"class steps", &cls->steps_running},
        {"class tasks", &cls->cur_total_tasks},
        {"class nodes", &cls->num_node_avail},
        {"class initiators", &cls->num_init_avail},
        {"user steps", &step->user_rec->steps_running},
        {"user tasks", &step->user_rec->cur_total_tasks},
        {"user in class steps", &step->uclass_rec->steps_running},
        {"user in class tasks", &step->uclass_rec->cur_total_tasks},
        {"group steps", &step->group_rec->steps_running},
        {"group tasks", &step->group_rec->cur_total_tasks},
        {"idle machines", &scheduler->num_idle_machines_avail},
        {"island idle machines", &island->_num_idle_machines_avail},
        {"top dog instances", &dog.instances},
    };
    // Amount k holds real 100k+9 and 100k+v at each space v.
    for (size_t k = 0; k < amounts.size(); k++) {
        ResourceAmount<int> &a = *amounts[k].amount;
        const int base = 100 * static_cast<int>(k + 1);
        // Sets the real value and every space up to the last to base + 9; the loop then lowers
        // each space by 9 - v. For the first amount that gives real 109 and V0 to V3 of 100, 101,
        // 102 and 103.
        a.setReal(base + 9, SPACES - 1);
        for (int v = 0; v < SPACES; v++) a.decreaseVirtual(9 - v, v, v);
    }
    // Space 2 takes V1's values and space 0, having no space before it, takes the real ones. The
    // first amount ends as 109, 101, 101, 103.
    PreemptResourcesTracker::initializeVirtualResourcesFromVirtualSpace(2);
    PreemptResourcesTracker::initializeVirtualResourcesFromVirtualSpace(0);
    for (size_t k = 0; k < amounts.size(); k++) {
        SCOPED_TRACE(amounts[k].name);
        const ResourceAmount<int> &a = *amounts[k].amount;
        const int base = 100 * static_cast<int>(k + 1);
        EXPECT_EQ(a.getVirtual(0), base + 9);
        EXPECT_EQ(a.getVirtual(1), base + 1);
        EXPECT_EQ(a.getVirtual(2), base + 1);
        // V3 was not initialized, so it keeps its own value; a copy running on past the requested
        // space would show here.
        EXPECT_EQ(a.getVirtual(3), base + 3);
        EXPECT_EQ(a.getReal(), base + 9);
    }
    // The list holds the address of a local top dog, so it is emptied before that object goes out
    // of scope.
    process->resource_allocation_list.clear();
    ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
    for (cmMachine *m : machines) process->dequeue_serverpath(m);
    ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
}

}  // namespace

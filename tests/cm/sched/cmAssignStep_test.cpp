// Assigning machines to a chosen step: complete at once, held on the
// assigned queue below its minimum or on the minimum index up to its
// maximum, and held steps given back when a machine leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/config/ZvAdapter.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/job/AdapterReq.h"
#include "lib/job/ZvResourceReq.h"
#include "tests/cm/sched/CycleFixture.h"
#include "tests/support/LogCapture.h"

namespace {

using AssignStepTest = CycleFixture;

// What one call of assign_step should leave behind. A step that has reached its maximum is on
// neither held queue, so both flags are then false.
struct Visit {
    // 1 when this machine brings the step to its maximum, 0 while the step is still held.
    int result;
    bool on_assigned, on_minimum;
    std::vector<const char *> reordered;  // appended by this visit
};

// Gives each step one machine per visit and checks after every visit where the step is held and
// what was counted, then undoes it all for the next case.
TEST_F(AssignStepTest, HeldStepsMoveBetweenTheHeldQueuesAsTheirMachinesArrive) {
    struct Case {
        int min, max;
        std::vector<Visit> visits;
    };
    // In the 2-3 case node1 leaves the step below its minimum, on the assigned queue with nothing
    // to reorder. With node2 it reaches 2, moves to the minimum index, and both machines are
    // appended together. With node3 it reaches 3, the call returns 1 and only node3 is appended.
    const Case cases[] = {
        {1, 1, {{1, false, false, {"node1"}}}},
        {1,
         3,
         {{0, false, true, {"node1"}}, {0, false, true, {"node2"}}, {1, false, false, {"node3"}}}},
        {2, 2, {{0, true, false, {}}, {1, false, false, {"node1", "node2"}}}},
        {2,
         3,
         {{0, true, false, {}},
          {0, false, true, {"node1", "node2"}},
          {1, false, false, {"node3"}}}},
    };
    int job_number = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << "-" << c.max);
        LogCapture log(DBG_SCHEDULE);
        file(job_number++, 1, c.min, c.max);
        cmStep *s = steps.back();
        SimpleVector<cmMachine *> reorder(0, 5);
        for (size_t i = 0; i < c.visits.size(); i++) {
            const Visit &v = c.visits[i];
            cmMachine *m = machines[i];
            Machine_Allocation *a = candidate(m);
            // The vector keeps growing through the visits of a case, so its size beforehand marks
            // where this visit's machines begin.
            const int before = reorder.size();
            const int count_before = runClass(m)->_count.getReal();
            // Locks are taken in the order queues, step, machine and let go in reverse, here and
            // in the tests below.
            cm::thecm->lockQueues("test");
            ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            EXPECT_EQ(cm::assign_step(a, s, &reorder), v.result) << i;
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
            ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
            // The return value of dequeue serves as the membership test: 1 means that the step was
            // on the queue and has now been taken off.
            EXPECT_EQ(process->assignedqueue.dequeue(s) == 1, v.on_assigned) << i;
            // The check above removed the step, so it must go back before the next visit, and
            // before the queue lock is let go.
            if (v.on_assigned) process->assignedqueue.enqueue(s);
            EXPECT_EQ(cm::minimumpath.locate_value(s, nullptr) != nullptr, v.on_minimum) << i;
            cm::thecm->unlockQueues("test");
            a->rel_ref("test");
            std::vector<std::string> appended;
            // Names are copied into strings because comparing the const char pointers of the table
            // would compare addresses.
            for (int k = before; k < reorder.size(); k++) appended.push_back(reorder[k]->name());
            EXPECT_EQ(appended, std::vector<std::string>(v.reordered.begin(), v.reordered.end()))
                << i;
            // Machines fill run_mach in order of arrival: after visit i the step has i + 1 of them
            // and the newest is in slot i.
            EXPECT_EQ(s->num_nodes, static_cast<int>(i) + 1);
            EXPECT_EQ(s->run_mach[i], m);
            EXPECT_TRUE(m->machine_flags & STEP_ASSIGNED);
            EXPECT_EQ(runClass(m)->_count.getReal(), count_before + 1);
            EXPECT_EQ(m->tasks_running.getReal(), 1);
            EXPECT_EQ(m->runningStepCount().getReal(), 1);
            EXPECT_TRUE(log->contains("Machine " + std::string(m->name()) + " assigned to step " +
                                      s->id() + " as processor " + std::to_string(i + 1) + ".\n"));
        }
        // Later machines must not displace the first one.
        EXPECT_EQ(s->first_run_mach, machines[0]);
        // Each case's machines are free for the next.
        cm::thecm->lockQueues("test");
        ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
        cm::thecm->dequeue_minimum(s);
        process->assignedqueue.dequeue(s);
        // The counts go down while the step still lists its machines; only then are the machines
        // removed and num_nodes cleared.
        s->decrement_count();
        s->removeMachines();
        s->num_nodes = 0;
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        cm::thecm->unlockQueues("test");
        for (size_t i = 0; i < c.visits.size(); i++) {
            cmMachine *m = machines[i];
            // The next case starts again at machines[0] and expects one running task there, so a
            // count left over here would fail it.
            EXPECT_EQ(runClass(m)->_count.getReal(), 0) << m->name();
            EXPECT_EQ(m->tasks_running.getReal(), 0) << m->name();
            EXPECT_EQ(m->runningStepCount().getReal(), 0) << m->name();
        }
    }
}

// Only the assigned queue's steps that hold the machine go back; one on the
// minimum index stays held.
TEST_F(AssignStepTest, AMachineLeavingGivesBackTheAssignedQueuesStepsThatHoldIt) {
    // With one machine each, the 2-2 step is below its minimum and waits on the assigned queue,
    // while the 1-2 step has its minimum and is on the minimum index.
    file(1, 1, 2, 2);
    file(2, 1, 1, 2);
    cmStep *waiting = steps[0];
    cmStep *at_minimum = steps[1];
    SimpleVector<cmMachine *> reorder(0, 5);
    for (cmStep *s : {waiting, at_minimum}) {
        // Both steps are given the same machine, so the queue that holds them is what tells them
        // apart when it leaves.
        Machine_Allocation *a = candidate(schedd);
        cm::thecm->lockQueues("test");
        ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
        ZV_MACHINE_LOCK_WRITE(schedd->machineLock(), schedd->name());
        EXPECT_EQ(cm::assign_step(a, s, &reorder), 0);
        ZV_MACHINE_LOCK_RELEASE(schedd->machineLock(), schedd->name());
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        cm::thecm->unlockQueues("test");
        a->rel_ref("test");
    }
    // The flag is cleared first, so that finding it set at the end shows that the release set it.
    waiting->class_rec->flags &= ~ClassRec::CLASS_RESCAN;
    const double before = waiting->step_stamp;

    // Called with none of the test's locks held.
    cm::release_assigned(schedd);

    cm::thecm->lockQueues("test");
    // 0 means that the step was no longer on the assigned queue.
    EXPECT_EQ(process->assignedqueue.dequeue(waiting), 0);
    EXPECT_NE(cm::minimumpath.locate_value(at_minimum, nullptr), nullptr);
    cm::thecm->unlockQueues("test");
    EXPECT_EQ(waiting->num_nodes, 0);
    EXPECT_EQ(at_minimum->num_nodes, 1);
    EXPECT_EQ(stateOf(waiting), STATE_IDLE);
    // The search passes over a step whose stamp is older than its class's run_stamp, so a step
    // given back needs a newer stamp to be looked at again.
    EXPECT_GT(waiting->step_stamp, before);
    EXPECT_TRUE(waiting->class_rec->flags & ClassRec::CLASS_RESCAN);
}

// node3 with a switch adapter of four windows on network 7 and memory to
// consume; the cluster with licences.
class AssignChargeTest : public CycleFixture {
protected:
    // Both configuration texts are filled in before the base class's SetUp is called; set
    // afterwards, they would come too late for it.
    void SetUp() override {
        cluster_config =
            "FLOATING_RESOURCES = Licenses(3)\n"
            "SCHEDULE_BY_RESOURCES = ConsumableMemory Licenses\n";
        node3_config = "  ADAPTERS = sw0:switch:4:1:7\n  RESOURCES = ConsumableMemory(100)\n";
        CycleFixture::SetUp();
    }
    ZvSwitchAdapter *switchAdapter() {
        // The search starts from cursor 0 and the cast gives null for another kind of adapter, so
        // the tests rely on sw0 being node3's first.
        int cursor = 0;
        return dynamic_cast<ZvSwitchAdapter *>(third->getFirstAdapter(cursor));
    }
    // The amount is looked up by step id, so it is this step's own share of the resource.
    uint64_t used(ZvResourceList &list, const char *name, cmStep *s) {
        return list.getResource(string(name), 0)->consumedBy(string(s->id()));
    }
};

// What the classic cycle's assignment charges, the step's leave gives back
// to the last window and amount, leaving nothing more to release.
TEST_F(AssignChargeTest, AnAssignmentChargesConsumablesAndWindowsThatTheLeaveGivesBack) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    Vector<int64_t> ids(0, 5);
    // The same network number as the last field of sw0 in the configuration.
    ids[0] = 7;
    cluster->set_networkid_list(ids);
    file(1, 1, 1, 1, 2);
    cmStep *s = steps.back();
    UiList<Node>::cursor_t nc = nullptr;
    Node *node = s->getFirstNode(nc);
    UiList<Task>::cursor_t tc = nullptr;
    ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
    // The licence is asked for by the node and the memory by the task, so the licence is charged
    // once and the memory once for each task.
    node->addResourceReq(new ZvResourceReq("Licenses", 1));
    node->getFirstTask(tc)->addResourceReq(new ZvResourceReq("ConsumableMemory", 10));
    auto *req = new AdapterReq;
    req->name = "sn_single";
    req->comm = "MPI";
    req->subsystem = AdapterReq::US;
    s->addAdapterReq(req);
    ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
    ZvResourceList &machine_list = third->getResourceList();
    ZvResourceList &cluster_list = cluster->getResourceList();

    LogCapture log(DBG_SCHEDULE | DBG_CONSUMABLE);
    Machine_Allocation *a = candidate(third);
    SimpleVector<cmMachine *> reorder(0, 5);
    cm::thecm->lockQueues("test");
    ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
    ZV_MACHINE_LOCK_WRITE(third->machineLock(), third->name());
    // The node's cluster requirements are initialised before the adapter check and the assignment,
    // all under the same locks.
    cluster->initializeResourceReqState(node, 0);
    const int usable = cm::check_adapter_usage(s, node, a, ZvAdapter::NOW, 0);
    // Assigned only if the adapter check found room. Both results are kept in variables and
    // checked after the locks are released, because a failing ASSERT returns from the test at once
    // and would leave them held.
    const int assigned = usable > 0 ? cm::assign_step(a, s, &reorder) : 0;
    ZV_MACHINE_LOCK_RELEASE(third->machineLock(), third->name());
    ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
    cm::thecm->unlockQueues("test");
    a->rel_ref("test");
    ASSERT_GT(usable, 0);
    EXPECT_EQ(assigned, 1);

    // Two tasks at 10 each make 20; the node's licence stays at 1.
    EXPECT_EQ(used(machine_list, "ConsumableMemory", s), 20u);
    EXPECT_EQ(used(cluster_list, "Licenses", s), 1u);
    // One window for each of the two tasks, out of the adapter's four.
    EXPECT_EQ(switchAdapter()->windowsInUse(), 2);
    EXPECT_TRUE(s->holdsAdapterResources());
    EXPECT_TRUE(log->contains("Step " + std::string(s->id()) +
                              " has adapter req't; adding adapter, Not Shared 0, US 1, protocol "
                              "MPI, tasks 1\n"));
    EXPECT_TRUE(log->contains(
        "CONS int cm::assign_step(Machine_Allocation*, cmStep*, Vector<cmMachine*>*): called "
        "useResources on machine node3 for step " +
        std::string(s->id()) + " (STATE: " + Step::stateName(STATE_IDLE) + ") mpl: -1.\n"));

    cm::thecm->lockQueues("test");
    ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
    // This one call must give back memory, licence and windows together; the step's machines are
    // still in place when it runs.
    s->decrement_count();
    ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
    cm::thecm->unlockQueues("test");
    EXPECT_EQ(machine_list.getResource(string("ConsumableMemory"), 0)->get_used(), 0u);
    EXPECT_EQ(cluster_list.getResource(string("Licenses"), 0)->get_used(), 0u);
    EXPECT_EQ(switchAdapter()->windowsInUse(), 0);
    EXPECT_EQ(switchAdapter()->tasksInUse(), 0);
    // A second release by step id finds nothing, so no amount is given back twice.
    EXPECT_EQ(machine_list.releaseStep(string(s->id())), 0u);
    EXPECT_EQ(cluster->releaseResources(string(s->id())), 0u);
    cm::thecm->lockQueues("test");
    ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
    // The machines are taken off last, after the checks on what the leave gave back.
    s->removeMachines();
    s->num_nodes = 0;
    ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
    cm::thecm->unlockQueues("test");
}

}  // namespace

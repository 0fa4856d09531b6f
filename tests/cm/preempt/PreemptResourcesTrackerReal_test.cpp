// The tracker's real charge of a started step: the machines' amounts by work
// items on the pool, the shared counts from their reports, the records, the
// job-queue daemon's machine by method, the floating resources and the
// step's marks.
#include "cm/preempt/PreemptResourcesTrackerReal.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cm/core/cmIsland.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/preempt/PreemptResourcesTrackerCharge.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/MachineCheckGeneration.h"
#include "cm/timed/PreemptResourcesTrackerWorkItem.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvResource.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/thread/ThreadPool.h"
#include "tests/cm/place/PlacementFixture_timeline.h"
#include "tests/support/LogCapture.h"

namespace {

class TrackerRealTest : public PlacementTimelineTest {
protected:
    void SetUp() override {
        PlacementTimelineTest::SetUp();
        cls = step->class_rec;
        for (cmMachine *m : machines) {
            m->machine_flags |= STARTD_RECOVERED;
            m->steps_scheduled = ResourceAmount<int>(USED_CONNOTATION);
            m->get_runclass(cls)->_count = ResourceAmount<int>(USED_CONNOTATION);
        }
        schedd = machines[2];
        schedd->get_ref("test");
        step->cm_machine = schedd;
        // Three idle machines of 12 initiators for the class, at every
        // space and now.
        scheduler->num_idle_machines_avail.setReal(3, SPACES - 1);
        cls->num_init_avail.setReal(12, SPACES - 1);
        cls->num_node_avail.setReal(3, SPACES - 1);
    }
    void TearDown() override {
        delete process->cm_thread_pool;
        process->cm_thread_pool = nullptr;
        PlacementTimelineTest::TearDown();
    }
    // A node of initiators per instance on the machines, one instance each.
    Node *place(const std::vector<cmMachine *> &on, int initiators, bool migration = false) {
        Node *n = new Node;
        n->addTask(new Task(Task::UNSPECIFIED, initiators));
        for (cmMachine *m : on) {
            Node::machine_cursor_t link = nullptr;
            n->addMachine(m, link);
        }
        if (migration)
            step->addMigrationNode(n);
        else
            step->addNode(n);
        return n;
    }
    // The charge as the start callers make it, the machines locked. The
    // job-queue daemon machine's requirement is the one step every method
    // would count there.
    void charge(_backfill_preempt_method method, bool migration = false) {
        schedd->steps_scheduled.resetRequirement();
        schedd->steps_scheduled.increaseRequirement(1);
        PreemptResourcesTracker::lockMachinesOfStep(step, migration);
        PreemptResourcesTracker::decreaseRealResourcesBy(step, method, migration);
        PreemptResourcesTracker::unlockMachinesOfStep(step, migration);
    }
    // The real value, then V0 to V3.
    static std::vector<int> values(const ResourceAmount<int> &a) {
        std::vector<int> out{a.getReal()};
        for (int v = 0; v < SPACES; v++) out.push_back(a.getVirtual(v));
        return out;
    }
    ClassRec *cls = nullptr;
    cmMachine *schedd = nullptr;
};

class TrackerRealThreads : public TrackerRealTest, public ::testing::WithParamInterface<int> {};

// Whatever the pool's threads, a step of two nodes on three machines is
// charged now and at V0 to the last interfering space alike, the current
// space at V2 playing no part.
TEST_P(TrackerRealThreads, TerminateChargesMachinesRecordsAndSharedCountsNowAndToTheLast) {
    process->cm_thread_pool = new ThreadPool(GetParam());
    place({machines[0], machines[1]}, 2);
    place({machines[2]}, 1);
    VirtualSpaces &vs = virtual_spaces();
    vs.setCurrentVirtualSpace(2);
    vs.setLastInterferingVirtualSpace(2);
    LogCapture log(DBG_SCHEDULE);
    charge(TERMINATE);
    EXPECT_TRUE(log->contains("BF PR: VR -R..V2(c1.7.0 by TERMINATE)\n"));

    const std::vector<int> none{0, 0, 0, 0, 0};
    auto charged = [](int n) { return std::vector<int>{n, n, n, n, 0}; };
    EXPECT_EQ(values(machines[0]->tasks_running), charged(2));
    EXPECT_EQ(values(machines[1]->tasks_running), charged(2));
    EXPECT_EQ(values(machines[2]->tasks_running), charged(1));
    EXPECT_EQ(values(machines[0]->get_runclass(cls)->_count), charged(2));
    EXPECT_EQ(values(machines[2]->runningStepCount()), charged(1));
    EXPECT_EQ(values(machines[0]->exclusive_use), none);
    struct Record {
        const char *name;
        ResourceAmount<int> *steps;
        ResourceAmount<int> *tasks;
    };
    const Record records[] = {
        {"user", &step->user_rec->steps_running, &step->user_rec->cur_total_tasks},
        {"group", &step->group_rec->steps_running, &step->group_rec->cur_total_tasks},
        {"user in class", &step->uclass_rec->steps_running, &step->uclass_rec->cur_total_tasks},
        {"class", &cls->steps_running, &cls->cur_total_tasks},
    };
    for (const Record &r : records) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(values(*r.steps), charged(1));
        EXPECT_EQ(values(*r.tasks), charged(5));
    }
    EXPECT_EQ(values(schedd->steps_scheduled), charged(1));
    // No machine is idle any more; 5 of the class's 12 initiators are taken.
    EXPECT_EQ(values(scheduler->num_idle_machines_avail), (std::vector<int>{0, 0, 0, 0, 3}));
    EXPECT_EQ(values(cls->num_init_avail), (std::vector<int>{7, 7, 7, 7, 12}));
    EXPECT_EQ(values(cls->num_node_avail), (std::vector<int>{3, 3, 3, 3, 3}));
    EXPECT_TRUE(step->holdsAdapterResources());
    EXPECT_NE(step->cmStepFlags() & 0x20u, 0u);
}

// Three one-machine nodes are three slices: on two threads one claims
// two of them, on one they run on the calling thread. Whoever takes a
// slice, each machine takes its own node's tasks, and the records and
// shared counts take the whole step's.
TEST_P(TrackerRealThreads, EverySliceIsChargedOnceWhateverThreadTakesIt) {
    process->cm_thread_pool = new ThreadPool(GetParam());
    const int initiators[] = {1, 2, 3};
    int total = 0;
    for (size_t k = 0; k < machines.size(); k++) {
        place({machines[k]}, initiators[k]);
        total += initiators[k];
    }
    charge(TERMINATE);
    auto charged = [](int n) { return std::vector<int>{n, n, n, n, n}; };
    for (size_t k = 0; k < machines.size(); k++) {
        SCOPED_TRACE(machines[k]->name());
        EXPECT_EQ(values(machines[k]->tasks_running), charged(initiators[k]));
        EXPECT_EQ(values(machines[k]->get_runclass(cls)->_count), charged(initiators[k]));
        EXPECT_EQ(values(machines[k]->runningStepCount()), charged(1));
    }
    EXPECT_EQ(values(step->user_rec->cur_total_tasks), charged(total));
    EXPECT_EQ(values(cls->cur_total_tasks), charged(total));
    EXPECT_EQ(values(scheduler->num_idle_machines_avail), charged(0));
    EXPECT_EQ(values(cls->num_init_avail), charged(12 - total));
}

// Whichever threads write the machines, the pass-wide check count moves by
// every machine's generation: a kept walk sees each machine the charge
// wrote as changed.
TEST_P(TrackerRealThreads, ThePassWideCheckCountMovesByEveryMachinesGeneration) {
    process->cm_thread_pool = new ThreadPool(GetParam());
    for (cmMachine *m : machines) place({m}, 1);
    std::vector<uint64_t> before;
    for (cmMachine *m : machines) before.push_back(machine_check::generation(m));
    const uint64_t any_before = machine_check::anyGeneration();
    charge(TERMINATE);
    uint64_t moved = 0;
    for (size_t k = 0; k < machines.size(); k++) {
        const uint64_t own = machine_check::generation(machines[k]) - before[k];
        EXPECT_GT(own, 0u) << machines[k]->name();
        moved += own;
    }
    EXPECT_EQ(machine_check::anyGeneration() - any_before, moved);
}

// The charge's reset and accumulation leave their counts to its
// application, and only there: the same phases alone, after a charge on
// the same threads, count every machine they write.
TEST_P(TrackerRealThreads, TheRequirementPhasesAloneCountEveryMachineAfterACharge) {
    process->cm_thread_pool = new ThreadPool(GetParam());
    for (cmMachine *m : machines) place({m}, 1);
    charge(TERMINATE);
    struct Phase {
        const char *name;
        void (*run)(cmStep *);
    };
    const Phase phases[] = {
        {"reset",
         [](cmStep *s) {
             PreemptResourcesTracker::initializeRequirementsOnResources(s, TERMINATE, false);
         }},
        {"accumulation",
         [](cmStep *s) {
             PreemptResourcesTracker::increaseRequirementsOnResourcesBy(s, TERMINATE, false);
         }},
    };
    for (const Phase &p : phases) {
        SCOPED_TRACE(p.name);
        std::vector<uint64_t> before;
        for (cmMachine *m : machines) before.push_back(machine_check::generation(m));
        PreemptResourcesTracker::lockMachinesOfStep(step, false);
        p.run(step);
        PreemptResourcesTracker::unlockMachinesOfStep(step, false);
        for (size_t k = 0; k < machines.size(); k++)
            EXPECT_GT(machine_check::generation(machines[k]), before[k]) << machines[k]->name();
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, TrackerRealThreads, ::testing::Values(1, 2, 4, 8));

// The running-step count the records take, and whether the job-queue
// daemon's machine is charged, by method; the user-in-class record always
// takes the step.
TEST_F(TrackerRealTest, TheMethodDecidesTheRunningStepsAndTheJobQueueMachine) {
    struct Case {
        _backfill_preempt_method method;
        int record_steps;
        int scheduled;
    };
    const Case cases[] = {
        {SUSPEND, 1, 1},
        {TERMINATE, 1, 1},
        {ASSIGN_STEP, 0, 0},
        {ASSIGN_SUSPENDED_STEP, 0, 0},
    };
    process->cm_thread_pool = new ThreadPool(2);
    place({machines[0], machines[1]}, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(PreemptResourcesTracker::toString(c.method));
        const int user = step->user_rec->steps_running.getReal();
        const int group = step->group_rec->steps_running.getReal();
        const int klass = cls->steps_running.getReal();
        const int uclass = step->uclass_rec->steps_running.getReal();
        const int scheduled = schedd->steps_scheduled.getReal();
        const int tasks = step->user_rec->cur_total_tasks.getReal();
        charge(c.method);
        EXPECT_EQ(step->user_rec->steps_running.getReal() - user, c.record_steps);
        EXPECT_EQ(step->group_rec->steps_running.getReal() - group, c.record_steps);
        EXPECT_EQ(cls->steps_running.getReal() - klass, c.record_steps);
        EXPECT_EQ(step->uclass_rec->steps_running.getReal() - uclass, 1);
        EXPECT_EQ(schedd->steps_scheduled.getReal() - scheduled, c.scheduled);
        EXPECT_EQ(step->user_rec->cur_total_tasks.getReal() - tasks, 2);
    }
    // Only a start marks the machines assigned.
    EXPECT_NE(machines[0]->machine_flags & STEP_ASSIGNED, 0);
    EXPECT_EQ(machines[2]->machine_flags & STEP_ASSIGNED, 0);
}

// Each machine consumes what its tasks need of its consumables, in the
// charge that also resets and accumulates them: every kind with TERMINATE,
// only the preemptable ones with SUSPEND, whatever the pool's threads.
TEST_F(TrackerRealTest, EachMachineConsumesItsTasksConsumablesByMethod) {
    struct Case {
        _backfill_preempt_method method;
        int threads;
        uint64_t licence;
    };
    const Case cases[] = {{TERMINATE, 1, 8}, {TERMINATE, 4, 8}, {SUSPEND, 4, 0}};
    Node *n = place({machines[0], machines[1]}, 2);
    UiList<Task>::cursor_t tc = nullptr;
    Task *t = n->getFirstTask(tc);
    for (auto [name, amount] : {std::pair{"Licence", 4}, std::pair{"Memory", 2}}) {
        auto *req = new ZvResourceReq(name, static_cast<uint64_t>(amount));
        req->setState(ZvResourceReq::hasEnough);
        t->addResourceReq(req);
    }
    for (cmMachine *m : machines) {
        m->getResourceList().addResource("Licence", 100);
        m->getResourceList().addResource("Memory", 100);
        m->getResourceList().getResource("Licence", 0)->resource_type = ZvCluster::PERSISTENT;
        m->getResourceList().getResource("Memory", 0)->resource_type = ZvCluster::PREEMPTABLE;
    }
    const string id(step->id());
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(PreemptResourcesTracker::toString(c.method)) + " on " +
                     std::to_string(c.threads));
        delete process->cm_thread_pool;
        process->cm_thread_pool = new ThreadPool(c.threads);
        std::vector<uint64_t> before;
        for (cmMachine *m : machines)
            for (const char *name : {"Licence", "Memory"})
                before.push_back(m->getResourceList().getResource(name, 0)->consumedBy(id));
        charge(c.method);
        std::vector<uint64_t> taken;
        size_t k = 0;
        for (cmMachine *m : machines)
            for (const char *name : {"Licence", "Memory"})
                taken.push_back(m->getResourceList().getResource(name, 0)->consumedBy(id) -
                                before[k++]);
        EXPECT_EQ(taken, (std::vector<uint64_t>{c.licence, 4, c.licence, 4, 0, 0}));
    }
    for (cmMachine *m : machines) m->getResourceList().clear();
}

// A machine listed in two nodes is charged for both, its batch run one item
// at a time; it stops being idle once.
TEST_F(TrackerRealTest, AMachineListedInTwoNodesIsChargedForBoth) {
    process->cm_thread_pool = new ThreadPool(4);
    place({machines[0], machines[1]}, 2);
    place({machines[1]}, 1);
    charge(TERMINATE);
    EXPECT_EQ(machines[0]->tasks_running.getReal(), 2);
    EXPECT_EQ(machines[1]->tasks_running.getReal(), 3);
    EXPECT_EQ(machines[1]->tasks_running.getVirtual(3), 3);
    EXPECT_EQ(step->user_rec->cur_total_tasks.getReal(), 5);
    EXPECT_EQ(scheduler->num_idle_machines_avail.getReal(), 1);
    EXPECT_EQ(cls->num_init_avail.getReal(), 7);
}

// The one batch is made unless a machine is listed twice over the nodes,
// asked twice in a row so that what the first answer kept cannot leak into
// the second.
TEST_F(TrackerRealTest, TheOneBatchIsRefusedExactlyWhenAMachineIsListedTwice) {
    struct Case {
        const char *name;
        std::vector<std::vector<int>> nodes;  // machine positions per node
        bool twice;
    };
    const Case cases[] = {
        {"distinct machines over two nodes", {{0, 1}, {2}}, false},
        {"distinct machines over three nodes", {{0}, {1}, {2}}, false},
        {"a machine under two nodes", {{0, 1}, {1}}, true},
        {"the first and last machines under two nodes", {{0, 2}, {1, 0}}, true},
        {"a machine under the second and third nodes", {{0}, {1}, {1, 2}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UiList<Node>::cursor_t nc = nullptr;
        while (step->getFirstNode(nc) != nullptr) step->removeNode(nc);
        for (const std::vector<int> &positions : c.nodes) {
            std::vector<cmMachine *> on;
            for (int p : positions) on.push_back(machines[static_cast<size_t>(p)]);
            place(on, 1);
        }
        for (int ask = 0; ask < 2; ask++)
            EXPECT_EQ(tracker::MachineCharge::make(step, TERMINATE, false) == nullptr, c.twice);
    }
}

// A node longer than the chunk ends in a shorter slice: each machine is
// charged once, and the records take the whole node's initiators.
TEST_F(TrackerRealTest, ANodeCutIntoUnequalSlicesChargesEachMachineOnce) {
    process->cm_thread_pool = new ThreadPool(2);
    place({machines[0], machines[1], machines[2]}, 2);
    charge(TERMINATE);
    for (cmMachine *m : machines) {
        SCOPED_TRACE(m->name());
        EXPECT_EQ(values(m->tasks_running), (std::vector<int>{2, 2, 2, 2, 2}));
    }
    EXPECT_EQ(values(step->user_rec->cur_total_tasks), (std::vector<int>{6, 6, 6, 6, 6}));
    EXPECT_EQ(scheduler->num_idle_machines_avail.getReal(), 0);
    EXPECT_EQ(cls->num_init_avail.getReal(), 6);
}

// A migration charges the migration machines alone: the step's own
// machines, its records, its floating resources and its marks stay.
TEST_F(TrackerRealTest, AMigrationChargesOnlyTheMigrationMachines) {
    process->cm_thread_pool = new ThreadPool(4);
    ZvResourceList &floating = ZvConfig::this_cluster->getResourceList();
    floating.addResource(string("Tapes"), 4);
    ZvResource *tapes = floating.getResource(string("Tapes"), 0);
    tapes->initializeRequirementsOnResources();
    tapes->increaseRequirementsOnResources(2);
    place({machines[0]}, 2);
    place({machines[1], machines[2]}, 3, true);
    charge(TERMINATE, true);
    EXPECT_EQ(machines[0]->tasks_running.getReal(), 0);
    EXPECT_EQ(machines[1]->tasks_running.getReal(), 3);
    EXPECT_EQ(machines[2]->tasks_running.getVirtual(0), 3);
    EXPECT_EQ(step->user_rec->cur_total_tasks.getReal(), 0);
    EXPECT_EQ(cls->steps_running.getReal(), 0);
    EXPECT_EQ(schedd->steps_scheduled.getReal(), 0);
    EXPECT_EQ(tapes->consumedBy(string(step->id())), 0u);
    EXPECT_FALSE(step->holdsAdapterResources());
    EXPECT_EQ(step->cmStepFlags() & 0x20u, 0u);
    floating.clear();
}

// On the main cluster of a scale-across set the items only mark the
// machines assigned; the records are charged, and the class's free
// initiators with them.
TEST_F(TrackerRealTest, OnTheScaleAcrossMainClusterTheMachinesStayAndTheClassInitiatorsGo) {
    ASSERT_EQ(
        cfg.read("class default {\n}\nclass small {\n}\n"
                 "machine m1 {\n  CLASS = small(4)\n}\n"
                 "machine m2 {\n  CLASS = small(4)\n}\n"
                 "machine m3 {\n  CLASS = small(4)\n}\n"
                 "cluster main {\n    LOCAL = true\n    MAIN_SCALE_ACROSS_CLUSTER = true\n"
                 "    ALLOW_SCALE_ACROSS_JOBS = true\n    CENTRAL_MANAGER_HOST = 127.0.0.1\n}\n"),
        0);
    ASSERT_NE(ZvConfig::this_cluster->isScaleAcrossMain(), 0);
    process->cm_thread_pool = new ThreadPool(2);
    place({machines[0], machines[1]}, 2);
    for (cmMachine *m : machines) m->machine_flags &= ~STEP_ASSIGNED;
    // The requirements the accumulation leaves there: the step's assigned
    // tasks on the records and the class's initiators, one step.
    for (ResourceAmount<int> *a : {&step->user_rec->cur_total_tasks, &cls->num_init_avail}) {
        a->resetRequirement();
        a->increaseRequirement(4);
    }
    step->uclass_rec->steps_running.resetRequirement();
    step->uclass_rec->steps_running.increaseRequirement(1);
    PreemptResourcesTracker::lockMachinesOfStep(step, false);
    PreemptResourcesTracker::decreaseRealResourcesByRequirements(step, ASSIGN_STEP, false);
    PreemptResourcesTracker::unlockMachinesOfStep(step, false);
    for (cmMachine *m : {machines[0], machines[1]}) {
        EXPECT_EQ(m->tasks_running.getReal(), 0) << m->name();
        EXPECT_NE(m->machine_flags & STEP_ASSIGNED, 0) << m->name();
    }
    EXPECT_EQ(step->user_rec->cur_total_tasks.getReal(), 4);
    EXPECT_EQ(step->uclass_rec->steps_running.getReal(), 1);
    EXPECT_EQ(cls->num_init_avail.getReal(), 8);
    EXPECT_EQ(scheduler->num_idle_machines_avail.getReal(), 3);
}

// A floating resource that both the step's reservation and the cluster
// hold is consumed once, from the reservation; the cluster's others from
// the cluster. A suspension then gives back only the preemptable ones.
TEST_F(TrackerRealTest, AReservationsFloatingResourceIsConsumedOnceAndASuspendKeepsThePersistent) {
    process->cm_thread_pool = new ThreadPool(2);
    ZvResourceList &floating = ZvConfig::this_cluster->getResourceList();
    floating.addResource(string("Licenses"), 10);
    floating.addResource(string("Tapes"), 4);
    floating.addResource(string("Floats"), 4);
    floating.getResource(string("Tapes"), 0)->resource_type = ZvCluster::PERSISTENT;
    cmReservation *res = new cmReservation(string("c1.3.r"));
    res->get_ref("test");
    res->setReservationStatus(RESERVATION_ACTIVE);
    res->addResource(string("Licenses"), 6);
    string key("c1.3.r");
    process->global_reservation_path.enqueue(res, &key);
    step->reservationId("c1.3.r");
    step->setReservationBindingMethod(RESERVATION_BIND_FIRM);
    place({machines[0]}, 1);
    std::vector<ZvResource *> needs = {
        res->getResource(string("Licenses"), 0), floating.getResource(string("Licenses"), 0),
        floating.getResource(string("Tapes"), 0), floating.getResource(string("Floats"), 0)};
    for (ZvResource *r : needs) {
        r->initializeRequirementsOnResources();
        r->increaseRequirementsOnResources(3);
    }
    PreemptResourcesTracker::lockMachinesOfStep(step, false);
    PreemptResourcesTracker::decreaseRealResourcesByRequirements(step, TERMINATE, false);
    PreemptResourcesTracker::unlockMachinesOfStep(step, false);
    const string id(step->id());
    EXPECT_EQ(needs[0]->consumedBy(id), 3u);
    EXPECT_EQ(needs[0]->get_used(), 3u);
    EXPECT_EQ(needs[1]->consumedBy(id), 0u);
    EXPECT_EQ(needs[2]->consumedBy(id), 3u);
    EXPECT_EQ(needs[3]->consumedBy(id), 3u);

    // Preemptable (Floats) go back, persistent (Tapes) stay held.
    EXPECT_EQ(ZvConfig::this_cluster->releaseResources(step, ZvCluster::PREEMPTABLE, false), 3u);
    EXPECT_EQ(needs[3]->consumedBy(id), 0u);
    EXPECT_EQ(needs[2]->consumedBy(id), 3u);
    EXPECT_EQ(ZvConfig::this_cluster->releaseResources(step, ZvCluster::ALLRES, false), 3u);
    ASSERT_EQ(process->global_reservation_path.dequeue(&key), 1);
    res->rel_ref("test");
    step->reservationId("");
    floating.clear();
}

// A report's element 0 changes the real value and element v + 1 the value
// at Vv, as far as the vector reaches: three elements with the last
// interfering space V3 change the real value, V0 and V1.
TEST_F(TrackerRealTest, AReportChangesTheRealValueAndTheSpacesItHasElementsFor) {
    cmIsland *island = new cmIsland(string("north"));
    process->island_list.insert(island);
    island->_num_idle_machines_avail.setReal(5, SPACES - 1);
    PreemptResourcesTrackerResultItem result;
    result.adj_num_idle_machines = {1, 2, 3};
    result.adj_island_num_idle_machines[island->_island_name.c_str()] = {1, 1, 1};
    result.adj_class_num_init_avail[cls->name] = {4, 0, 2};
    takeRealChanges(result, SPACES - 1);
    EXPECT_EQ(values(scheduler->num_idle_machines_avail), (std::vector<int>{2, 1, 0, 3, 3}));
    EXPECT_EQ(values(island->_num_idle_machines_avail), (std::vector<int>{4, 4, 4, 5, 5}));
    EXPECT_EQ(values(cls->num_init_avail), (std::vector<int>{8, 12, 10, 12, 12}));
    EXPECT_EQ(values(cls->num_node_avail), (std::vector<int>{3, 3, 3, 3, 3}));
}

TEST_F(TrackerRealTest, AReportNamingAnUnknownClassOrIslandEndsTheProcess) {
    PreemptResourcesTrackerResultItem unknown_class;
    char name[] = "large";
    unknown_class.adj_class_num_node_avail[name] = {1};
    EXPECT_DEATH(takeRealChanges(unknown_class, 0),
                 "decreaseRealResourcesByRequirements: ClassRec for large not found in "
                 "classpath.");
    PreemptResourcesTrackerResultItem unknown_island;
    unknown_island.adj_island_num_idle_machines["south"] = {1};
    EXPECT_DEATH(takeRealChanges(unknown_island, 0),
                 "decreaseRealResourcesByRequirements: cmIsland for south not found in "
                 "island_list.");
}

}  // namespace

// The tracker's requirement phases: a step's use accumulated per method on
// every record and machine it touches, its consumables by kind, the same
// amounts on any number of pool threads, and the consumable functor's
// reservation and overflow rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/preempt/PreemptResourcesTrackerSupport.h"
#include "cm/preempt/StepResources.h"
#include "cm/reservation/cmReservation.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvResource.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/thread/ThreadPool.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/cm/place/PlacementFixture_timeline.h"
#include "tests/support/LogCapture.h"

namespace {

// Places a step on up to three machines, runs the tracker's initialise and increase passes over
// it, and reads the requirement amounts left on the user, group, class and machine records. The
// passes add to whatever amounts are already there, so tests go through accumulate, which resets
// them first and lets one placement serve several methods in a row. Later tests call the
// consumable functor directly, cut a step's machines into work items without running them, and
// check the chunk and saturation arithmetic on its own. The process holds only a raw pointer to
// the thread pool, which the fixtures own and must detach before destroying.
class TrackerRequirementsTest : public PlacementTimelineTest {
protected:
    void SetUp() override {
        PlacementTimelineTest::SetUp();
        cls = step->class_rec;
        // m3 runs the step's job-queue daemon.
        machines[2]->get_ref("test");
        // The scheduled-step count is expected on this machine, so m3 is the one checked through
        // machines[2], whichever nodes it belongs to.
        step->cm_machine = machines[2];
    }
    void TearDown() override {
        // The process's pointer is cleared first, so it never refers to a pool that reset has
        // already destroyed.
        process->cm_thread_pool = nullptr;
        pool.reset();
        for (cmMachine *m : machines) m->getResourceList().clear();
        PlacementTimelineTest::TearDown();
    }
    // Two nodes of 4 initiators on two machines each (m1 m2, m2 m3).
    void placeTwoNodes() {
        // The pairs are indexes into machines, so m2 (index 1) is linked to both nodes. With 4
        // initiators per machine of a node the step has 2 * 2 * 4 = 16 tasks: 4 on m1, 8 on m2 and
        // 4 on m3.
        for (auto pair : {std::pair{0, 1}, std::pair{1, 2}}) {
            Node *n = addNode(4);
            Node::machine_cursor_t link = nullptr;
            n->addMachine(machines[pair.first], link);
            link = nullptr;
            n->addMachine(machines[pair.second], link);
        }
    }
    // Initialising before increasing makes the result independent of an earlier pass. Without it a
    // second method in the same test would add its 16 tasks to the leftovers of the first.
    void accumulate(_backfill_preempt_method method) {
        PreemptResourcesTracker::initializeRequirementsOnResources(step, method, false);
        PreemptResourcesTracker::increaseRequirementsOnResourcesBy(step, method, false);
    }
    void usePool(int threads) {
        // Assigning the new pool destroys the old one, so the process must let go of it
        // beforehand.
        process->cm_thread_pool = nullptr;
        pool = std::make_unique<ThreadPool>(threads);
        process->cm_thread_pool = pool.get();
        // A least share of 1 lets even three machines be split: on 4 threads the chunk is 1
        // machine, on 2 threads it is 2, and on 1 thread all 3 stay together.
        process->min_machines_per_thread = 1;
    }
    // A requirement the placement schedules by.
    static ZvResourceReq *scheduled(const char *name, uint64_t amount) {
        auto *r = new ZvResourceReq(name, amount);
        r->setState(ZvResourceReq::hasEnough);
        return r;
    }
    ClassRec *cls = nullptr;
    std::unique_ptr<ThreadPool> pool;
};

TEST_F(TrackerRequirementsTest, TheMethodDecidesTheRunningStepsAndEveryRecordTakesTheTasks) {
    struct Case {
        _backfill_preempt_method method;
        int running;    // user, group, class
        int scheduled;  // the job-queue daemon's machine
    };
    const Case cases[] = {
        {TERMINATE, 1, 1}, {SUSPEND, 1, 1}, {ASSIGN_STEP, 0, 0}, {ASSIGN_SUSPENDED_STEP, 0, 0}};
    placeTwoNodes();
    for (const Case &c : cases) {
        SCOPED_TRACE(PreemptResourcesTracker::toString(c.method));
        accumulate(c.method);
        EXPECT_EQ(step->user_rec->cur_total_tasks.getAmountRequirement(), 16);
        EXPECT_EQ(step->group_rec->cur_total_tasks.getAmountRequirement(), 16);
        EXPECT_EQ(step->uclass_rec->cur_total_tasks.getAmountRequirement(), 16);
        EXPECT_EQ(cls->cur_total_tasks.getAmountRequirement(), 16);
        EXPECT_EQ(step->user_rec->steps_running.getAmountRequirement(), c.running);
        EXPECT_EQ(step->group_rec->steps_running.getAmountRequirement(), c.running);
        EXPECT_EQ(cls->steps_running.getAmountRequirement(), c.running);
        // Unlike the user, group and class records, the user's record within the class counts one
        // running step whatever the method, so the expected value is fixed instead of coming from
        // the case.
        EXPECT_EQ(step->uclass_rec->steps_running.getAmountRequirement(), 1);
        EXPECT_EQ(machines[2]->steps_scheduled.getAmountRequirement(), c.scheduled);
        // m2 is in both nodes.
        EXPECT_EQ(machines[1]->tasks_running.getAmountRequirement(), 8);
        EXPECT_EQ(machines[0]->tasks_running.getAmountRequirement(), 4);

        // The twin takes the same tasks and one running step for every
        // method.
        PreemptResourcesTracker::decreaseRequirementsOnResourcesBy(step, c.method);
        EXPECT_EQ(step->user_rec->cur_total_tasks.getAmountRequirement(), 0);
        EXPECT_EQ(cls->cur_total_tasks.getAmountRequirement(), 0);
        EXPECT_EQ(step->user_rec->steps_running.getAmountRequirement(), c.running - 1);
        EXPECT_EQ(step->uclass_rec->steps_running.getAmountRequirement(), 0);
        EXPECT_EQ(machines[2]->steps_scheduled.getAmountRequirement(), c.scheduled - 1);
        EXPECT_EQ(machines[1]->tasks_running.getAmountRequirement(), 0);
    }
}

TEST_F(TrackerRequirementsTest, ASuspendMovesOnlyThePreemptableConsumables) {
    placeTwoNodes();
    for (cmMachine *m : machines) {
        m->getResourceList().addResource("Licence", 100);
        m->getResourceList().addResource("Memory", 100);
        // The type decides whether a suspend counts the resource: the persistent one stays with
        // the suspended step and is left out, the preemptable one is counted.
        m->getResourceList().getResource("Licence", 0)->resource_type = ZvCluster::PERSISTENT;
        m->getResourceList().getResource("Memory", 0)->resource_type = ZvCluster::PREEMPTABLE;
    }
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = step->getFirstNode(nc); n != nullptr; n = step->getNextNode(nc)) {
        UiList<Task>::cursor_t tc = nullptr;
        Task *t = n->getFirstTask(tc);
        // Amounts are per initiator, so each node asks for 4 * 4 = 16 Licence and 2 * 4 = 8 Memory
        // on every machine it is linked to.
        t->addResourceReq(scheduled("Licence", 4));
        t->addResourceReq(scheduled("Memory", 2));
    }
    struct Case {
        _backfill_preempt_method method;
        uint64_t licence;
    };
    for (const Case &c : {Case{SUSPEND, 0}, Case{TERMINATE, 4 * 16}}) {
        SCOPED_TRACE(PreemptResourcesTracker::toString(c.method));
        accumulate(c.method);
        uint64_t licence = 0, memory = 0;
        // The sum runs over machines, not nodes, and m2 carries both nodes' share. For TERMINATE,
        // Licence is 16 on m1, 32 on m2 and 16 on m3, which is 64; Memory is 8 + 16 + 8 = 32 for
        // either method.
        for (cmMachine *m : machines) {
            licence += m->getResourceList().getResource("Licence", 0)->requirement();
            memory += m->getResourceList().getResource("Memory", 0)->requirement();
        }
        EXPECT_EQ(memory, 2u * 16);
        EXPECT_EQ(licence, c.licence);
    }
}

// The run without a pool gives the reference, and each pool size must reproduce it exactly. A lost
// or doubled update on a machine or on the shared user record would change the snapshot.
TEST_F(TrackerRequirementsTest, AnyNumberOfPoolThreadsGivesTheSameRequirements) {
    // One node on every machine: one item per machine on three threads.
    Node *n = addNode(4);
    for (cmMachine *m : machines) {
        Node::machine_cursor_t link = nullptr;
        n->addMachine(m, link);
        m->getResourceList().addResource("Memory", 100);
    }
    UiList<Task>::cursor_t tc = nullptr;
    n->getFirstTask(tc)->addResourceReq(scheduled("Memory", 3));
    // Each machine contributes four values in a fixed order: tasks, running steps, run class
    // count, Memory. The user's task total comes last, so index 3 is the first machine's Memory
    // and back() is the user's total. Adding an amount here shifts those positions.
    auto snapshot = [&] {
        std::vector<long> out;
        for (cmMachine *m : machines) {
            for (ResourceAmount<int> *a :
                 {&m->tasks_running, &m->runningStepCount(), &m->get_runclass(cls)->_count})
                out.push_back(a->getAmountRequirement());
            out.push_back(
                static_cast<long>(m->getResourceList().getResource("Memory", 0)->requirement()));
        }
        out.push_back(step->user_rec->cur_total_tasks.getAmountRequirement());
        return out;
    };
    accumulate(TERMINATE);
    const std::vector<long> alone = snapshot();
    // 4 initiators on each of 3 machines.
    EXPECT_EQ(alone.back(), 12);
    EXPECT_EQ(alone[3], 12);  // m1's Memory: 4 tasks of 3
    for (int threads : {1, 2, 4, 8}) {
        SCOPED_TRACE(threads);
        usePool(threads);
        accumulate(TERMINATE);
        EXPECT_EQ(snapshot(), alone);
    }
}

// A resource name found in the reservation is charged there and skipped on the cluster; a name the
// reservation lacks, such as Tape, is charged to the cluster. Both the step-level call and the
// task-level functor are held to this.
TEST_F(TrackerRequirementsTest, AReservationsFloatingResourceIsTakenFromItAndNeverFromTheCluster) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    ASSERT_NE(cluster, nullptr);
    cluster->getResourceList().addResource("Licence", 50);
    cluster->getResourceList().addResource("Tape", 50);
    cmReservation *res = new cmReservation(string("r1.1.r"));
    // The test's own reference, given back by the rel_ref at the end after the last read of the
    // reserved amount.
    res->get_ref("test");
    res->getResourceList().addResource("Licence", 10);
    step->addResourceReq(scheduled("Licence", 2));
    step->addResourceReq(scheduled("Tape", 3));
    ZvResource *cluster_licence = cluster->getResourceList().getResource("Licence", 0);
    ZvResource *cluster_tape = cluster->getResourceList().getResource("Tape", 0);
    ZvResource *reserved = res->getResourceList().getResource("Licence", 0);
    // The calls below bypass the tracker's initialise pass, so the three amounts are zeroed by
    // hand before anything is added.
    for (ZvResource *r : {cluster_licence, cluster_tape, reserved})
        r->initializeRequirementsOnResources();

    LogCapture log(DBG_RESERVATION | DBG_CONSUMABLE);
    // The fourth argument is the direction: 1 adds the step's amounts and -1 takes them back. Only
    // Licence is in the reservation, so this pass adds its 2 and nothing for Tape.
    PreemptResourcesTracker::StepResourcesFRAmount(true, RESERVATION_RESOURCE, nullptr, 1, res,
                                                   step);
    EXPECT_EQ(reserved->requirement(), 2u);
    PreemptResourcesTracker::StepResourcesFRAmount(true, CLUSTER_RESOURCE, cluster, 1, res, step);
    EXPECT_TRUE(
        log->contains("Cluster object with resource Licence already in reservation.  Skip "
                      "....\n"))
        << log->text();
    EXPECT_EQ(cluster_licence->requirement(), 0u);
    EXPECT_EQ(cluster_tape->requirement(), 3u);  // once per step, not per initiator
    // The decrease takes the same amounts back.
    PreemptResourcesTracker::StepResourcesFRAmount(true, RESERVATION_RESOURCE, nullptr, -1, res,
                                                   step);
    PreemptResourcesTracker::StepResourcesFRAmount(true, CLUSTER_RESOURCE, cluster, -1, res, step);
    EXPECT_EQ(reserved->requirement(), 0u);
    EXPECT_EQ(cluster_tape->requirement(), 0u);

    // The task-level functor keeps the same order.
    ZvResourceReq task_req("Licence", 1);
    task_req.setState(ZvResourceReq::hasEnough);
    StepResources from_cluster("test", true, TASK_RESOURCE, nullptr, cluster, 4, true, res);
    // Skipping a resource held by the reservation still returns true, so the result alone does not
    // tell that an amount was taken; the requirement has to be read as well.
    EXPECT_TRUE(from_cluster(&task_req));
    EXPECT_EQ(cluster_licence->requirement(), 0u);
    StepResources from_reservation("test", true, RESERVATION_RESOURCE, nullptr, nullptr, 4, true,
                                   res);
    EXPECT_TRUE(from_reservation(&task_req));
    // The decrease above brought this back to 0, so the functor's 1 per initiator for 4 initiators
    // is all that shows.
    EXPECT_EQ(reserved->requirement(), 4u);
    res->rel_ref("test");
    cluster->getResourceList().clear();
}

// The last argument of both passes selects the migration nodes. The plain pass runs first so that
// the migration pass has something it could disturb: resetting m1 would leave 0 instead of 2, and
// charging the user again would give 4 tasks instead of 2.
TEST_F(TrackerRequirementsTest, AMigrationMovesOnlyTheMigrationMachines) {
    Node *n = addNode(2);
    Node::machine_cursor_t link = nullptr;
    n->addMachine(machines[0], link);
    Node *moved = new Node;
    moved->addTask(new Task(Task::UNSPECIFIED, 2));
    step->addMigrationNode(moved);
    link = nullptr;
    moved->addMachine(machines[1], link);
    accumulate(TERMINATE);
    PreemptResourcesTracker::initializeRequirementsOnResources(step, TERMINATE, true);
    PreemptResourcesTracker::increaseRequirementsOnResourcesBy(step, TERMINATE, true);
    // The step's own nodes and the records keep what the plain pass left.
    EXPECT_EQ(machines[0]->tasks_running.getAmountRequirement(), 2);
    EXPECT_EQ(step->user_rec->cur_total_tasks.getAmountRequirement(), 2);
    EXPECT_EQ(step->user_rec->steps_running.getAmountRequirement(), 1);
    EXPECT_EQ(machines[2]->steps_scheduled.getAmountRequirement(), 1);
    EXPECT_EQ(machines[1]->tasks_running.getAmountRequirement(), 2);
}

TEST(TrackerChunks, AChunkIsAnEvenShareOfThePoolAtLeastTheLeastPerThread) {
    struct Case {
        int machines, threads, least, chunk;
    };
    // The chunk is the machines divided by the threads, rounded up, then raised to the least. 10
    // on 4 threads gives 3, or 5 when the least is 5. 1 machine on 8 threads still gives 1, and so
    // do 0 machines, so a chunk is never empty.
    const Case cases[] = {{10, 4, 1, 3}, {10, 4, 5, 5}, {6, 1, 1, 6}, {1, 8, 1, 1}, {0, 4, 1, 1}};
    for (const Case &c : cases)
        EXPECT_EQ(tracker::chunkSize(c.machines, c.threads, c.least), c.chunk)
            << c.machines << " machines, " << c.threads << " threads, least " << c.least;
}

// A step's machines cut into work items: a share of the pool's threads, at
// least the least per thread, never two nodes in one item.
class TrackerSlicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        std::string text = "class default {\n}\n";
        for (int i = 1; i <= 10; i++) text += "machine s" + std::to_string(i) + " {\n}\n";
        ASSERT_EQ(cfg.read(text.c_str()), 0);
        for (int i = 1; i <= 10; i++)
            machines.push_back(dynamic_cast<cmMachine *>(
                Machine::find_machine(("s" + std::to_string(i)).c_str())));
        step = new cmStep;
        step->get_ref("test");
        process->cm_thread_pool = pool.get();
    }
    void TearDown() override {
        // Members are destroyed in reverse order, so the process goes before the pool declared
        // ahead of it; the pointer is dropped first all the same, and the process is torn down
        // without a pool.
        process->cm_thread_pool = nullptr;
        step->rel_ref("test");
        for (cmMachine *m : machines) m->rel_ref("test");
        deleteClassRecords(*process);
        delete process->globalCMFairShareHashtable;
    }
    // Takes a zero-based start into machines, so node(1, 2) links s2 and s3. Calls with
    // overlapping ranges put one machine in several nodes.
    void node(int first, int count) {
        Node *n = new Node;
        n->addTask(new Task(Task::UNSPECIFIED, 1));
        step->addNode(n);
        for (int i = first; i < first + count; i++) {
            Node::machine_cursor_t link = nullptr;
            n->addMachine(machines[i], link);
        }
    }
    // Returns the machine count of each item in cutting order. The slices hold raw pointers to
    // their vectors and whoever receives them must delete them, which is done here because no work
    // is run. Each machine needs a usage beside it, hence the check that both vectors have the
    // same length. The shared flag is kept from the latest call only.
    std::vector<size_t> sizes() {
        tracker::Slices cut = tracker::sliceStep(step, false);
        shared = cut.shared_machine;
        std::vector<size_t> out;
        for (tracker::Slice &s : cut.slices) {
            out.push_back(s.machines->size());
            EXPECT_EQ(s.machines->size(), s.usages->size());
            delete s.machines;
            delete s.usages;
        }
        return out;
    }
    std::unique_ptr<ThreadPool> pool = std::make_unique<ThreadPool>(4);
    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    std::vector<cmMachine *> machines;
    cmStep *step = nullptr;
    bool shared = false;
};

TEST_F(TrackerSlicesTest, OneNodeOfTenOnFourThreads) {
    node(0, 10);
    process->min_machines_per_thread = 1;
    // Ten machines on four threads give a chunk of 3, and the last item takes the 1 left over.
    // With the least raised to 5 only two items are cut, so two of the threads get none.
    EXPECT_EQ(sizes(), (std::vector<size_t>{3, 3, 3, 1}));
    process->min_machines_per_thread = 5;
    EXPECT_EQ(sizes(), (std::vector<size_t>{5, 5}));
}

TEST_F(TrackerSlicesTest, AMachineOfTwoNodesIsInBothAndMarksTheBatch) {
    node(0, 2);
    node(1, 2);
    // Four items for three distinct machines: s2 is cut once for each node, so two items may touch
    // it at the same time, and the flag reports that.
    EXPECT_EQ(sizes(), (std::vector<size_t>{1, 1, 1, 1}));
    EXPECT_TRUE(shared);
}

TEST_F(TrackerSlicesTest, TwoNodesOfThreeNeverShareAnItem) {
    node(0, 3);
    node(3, 3);
    process->min_machines_per_thread = 4;
    // A chunk of 4 would cut six machines into 4 and 2 if nodes were ignored. The item ends at the
    // node's last machine instead, even though that leaves it below the least.
    EXPECT_EQ(sizes(), (std::vector<size_t>{3, 3}));
    EXPECT_FALSE(shared);
}

TEST(StepResourcesNeed, TheNeedSaturatesInsteadOfWrapping) {
    EXPECT_EQ(StepResources::saturatedNeed(16, 2), 32u);
    EXPECT_EQ(StepResources::saturatedNeed(0, UINT64_MAX), 0u);
    // UINT64_MAX / 2 + 1 is 2^63, and twice that is 2^64, which would wrap to 0 and look like no
    // need at all. The next case would wrap to 2^63 - 3, a believable but far too small amount.
    EXPECT_EQ(StepResources::saturatedNeed(2, UINT64_MAX / 2 + 1), UINT64_MAX);
    EXPECT_EQ(StepResources::saturatedNeed(3, UINT64_MAX / 2), UINT64_MAX);
}

TEST(StepResourcesDeathTest, ReservationResourcesWithoutAReservationEndTheProcess) {
    ZvResourceReq req("Licence", 1);
    req.setState(ZvResourceReq::hasEnough);
    StepResources functor("test", true, RESERVATION_RESOURCE, nullptr, nullptr, 1, true, nullptr);
    // The call runs in a child process, so ending it there leaves the test program running.
    EXPECT_DEATH(functor(&req), "");
}

}  // namespace

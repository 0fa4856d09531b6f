#include "cm/reservation/cmReservation.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/job/Node.h"
#include "lib/job/Step.h"
#include "lib/job/Task.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/thread/Thread.h"
#include "tests/support/TestConfig.h"

namespace {

// Machine m1 of the directory, and m2 unknown to it (the process object
// ends it).
std::pair<cmMachine *, cmMachine *> knownAndUnknownMachine() {
    auto *known = dynamic_cast<cmMachine *>(Machine::add_machine("m1"));
    if (known != nullptr) known->rel_ref("test");
    auto *unknown = new cmMachine;
    unknown->init("m2");
    return {known, unknown};
}

TEST(cmReservation, AddingAMachineRecordsItsNameOnceAndSetsItsBit) {
    Thread::setup();
    auto process = std::make_unique<cm>();
    cmMachine *a = new cmMachine;  // the index's; the process object ends them
    a->init("m1");
    cmMachine *b = new cmMachine;
    b->init("m2");
    cmReservation *r = new cmReservation(string("c1.1.r"));
    r->get_ref("test");
    r->addMachine(b);
    r->addMachine(a);
    r->addMachine(b);
    ASSERT_EQ(r->getReservationMachines().size(), 2);
    EXPECT_STREQ(r->getReservationMachines()[0].c_str(), "m2");
    EXPECT_STREQ(r->getReservationMachines()[1].c_str(), "m1");
    EXPECT_TRUE(r->reservation_bitmap.isSet(a->index_number));
    EXPECT_TRUE(r->reservation_bitmap.isSet(b->index_number));
    EXPECT_EQ(r->reservation_bitmap.count(), 2);
    r->rel_ref("test");
}

// Each machine held carries one reference of the reservation's, however
// often it is added; giving them all back leaves every machine as it was,
// the one the directory does not know too, and keeps the names of machines
// the directory does not know.
TEST(cmReservation, TheMachinesHeldAreCountedAndAllGivenBack) {
    Thread::setup();
    auto process = std::make_unique<cm>();
    const std::pair<cmMachine *, cmMachine *> machines = knownAndUnknownMachine();
    cmMachine *a = machines.first, *b = machines.second;
    ASSERT_NE(a, nullptr);
    const int a_refs = a->display_ref(), b_refs = b->display_ref();
    cmReservation *r = new cmReservation(string("c1.1.r"));
    r->get_ref("test");
    r->getReservationMachines().insert(string("gone"));
    r->addMachine(a);
    r->addMachine(b);
    r->addMachine(a);
    r->addMachine(nullptr);
    EXPECT_EQ(r->resnodespath.count(), 2);
    EXPECT_EQ(a->display_ref(), a_refs + 1);
    EXPECT_EQ(b->display_ref(), b_refs + 1);
    ASSERT_EQ(r->getReservationMachines().size(), 3);

    r->removeAzaZedovovs();
    EXPECT_EQ(r->resnodespath.count(), 0);
    EXPECT_EQ(a->display_ref(), a_refs);
    EXPECT_EQ(b->display_ref(), b_refs);
    EXPECT_EQ(r->reservation_bitmap.count(), 0);
    ASSERT_EQ(r->getReservationMachines().size(), 2);
    EXPECT_STREQ(r->getReservationMachines()[0].c_str(), "gone");
    EXPECT_STREQ(r->getReservationMachines()[1].c_str(), "m2");

    // A reservation that goes while it holds machines gives them back.
    r->addMachine(b);
    EXPECT_EQ(b->display_ref(), b_refs + 1);
    r->rel_ref("test");
    EXPECT_EQ(b->display_ref(), b_refs);
}

// Each change of the machines a reservation holds (their names and bits,
// which a step's overlap test reads and ORs in) and of its state moves the
// stamp that a kept overlap answer rests on.
TEST(cmReservation, ChangesOfItsMachinesAndStateMoveTheOverlapStamp) {
    Thread::setup();
    auto process = std::make_unique<cm>();
    const std::pair<cmMachine *, cmMachine *> machines = knownAndUnknownMachine();
    cmMachine *a = machines.first, *b = machines.second;
    ASSERT_NE(a, nullptr);
    cmReservation *r = new cmReservation(string("c1.1.r"));
    r->get_ref("test");
    struct Change {
        const char *name;
        std::function<void()> make;
    };
    const Change changes[] = {
        {"a machine added", [&] { r->addMachine(a); }},
        {"added again", [&] { r->addMachine(a); }},
        {"given back by its name", [&] { r->removeAzaZedovovs(); }},
        {"another added", [&] { r->addMachine(b); }},
        {"given back though unknown by its name", [&] { r->removeAzaZedovovs(); }},
        {"state", [&] { r->setReservationStatus(RESERVATION_ACTIVE_SHARED); }},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.name);
        const uint64_t before = Reservation::overlapStamp();
        c.make();
        EXPECT_GT(Reservation::overlapStamp(), before);
    }
    r->rel_ref("test");
}

// A flexible reservation takes from the cluster what its container step
// asks for of each floating resource, as far as the cluster has it free.
TEST(cmReservation, AFlexibleReservationTakesItsStepsFloatingResourcesFromTheCluster) {
    Thread::setup();
    auto process = std::make_unique<cm>();
    ASSERT_EQ(readTestConfiguration("FLOATING_RESOURCES = licence(5) tapes(2)\n"
                                    "SCHEDULE_BY_RESOURCES = licence tapes\n"),
              0);
    ZvCluster *cluster = ZvConfig::this_cluster;
    cluster->getResource(string("licence"), 0)->consume(1);
    cmStep step;
    step.id("node1.1.0");
    // A step-level request, and one of a task that has two instances.
    step.mode(Step::PARALLEL);
    step.addResourceReq(new ZvResourceReq("licence", 3));
    Node *node = new Node;
    step.addNode(node);
    Task *task = new Task(Task::PARALLEL, 2);
    task->addResourceReq(new ZvResourceReq("tapes", 2));
    node->addTask(task);
    cmReservation *r = new cmReservation(string("c1.1.r"));
    r->get_ref("test");
    r->setFlexibleReservationFloatingResource(&step);

    struct Expect {
        const char *name;
        int64_t held;
        uint64_t cluster_used;
    } expect[] = {
        {"licence", 3, 4},
        // Four asked, two there.
        {"tapes", 2, 2},
    };
    ASSERT_EQ(r->resourceCount(), 2);
    for (const Expect &e : expect) {
        SCOPED_TRACE(e.name);
        ZvResource *held = r->getResource(string(e.name), 0);
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(held->initial, e.held);
        EXPECT_EQ(cluster->getResource(string(e.name), 0)->get_used(), e.cluster_used);
    }
    r->rel_ref("test");
}

// The reservation answers for the floating resources a node asks for, and
// only for them; what it cannot hold, it sets nothing aside for.
TEST(cmReservation, FloatingResourcesAreResolvedAgainstTheReservationAlone) {
    Thread::setup();
    auto process = std::make_unique<cm>();
    ASSERT_EQ(readTestConfiguration("FLOATING_RESOURCES = licence(9) tapes(9)\n"
                                    "SCHEDULE_BY_RESOURCES = licence tapes ConsumableMemory\n"),
              0);
    cmReservation *r = new cmReservation(string("c1.1.r"));
    r->get_ref("test");
    r->addResource("licence", 2);
    Node node;
    Task *task = new Task(Task::MASTER, 1);
    ZvResourceReq *licence = new ZvResourceReq("licence", 2);
    task->addResourceReq(licence);
    // Not floating: the machine's to answer for.
    task->addResourceReq(new ZvResourceReq("ConsumableMemory", 500));
    node.addTask(task);
    ZvConfig::this_cluster->initializeResourceReqState(&node, 0);

    ZvResourceList &list = r->getResourceList();
    EXPECT_EQ(r->resolveResources(&node, 0, 0, 0), 1);
    EXPECT_EQ(list.getResource("licence", 0)->usage().resolved, 2u);
    EXPECT_EQ(licence->state(), ZvResourceReq::hasEnough);
    // Nothing left of the reservation's licences for another node.
    EXPECT_EQ(r->resolveResources(&node, 0, 0, 0), 0);
    EXPECT_EQ(licence->state(), ZvResourceReq::notEnough);
    r->undoResolveResources();
    EXPECT_EQ(list.getResource("licence", 0)->usage().resolved, 0u);

    // A floating resource the reservation does not hold cannot be had there.
    task->addResourceReq(new ZvResourceReq("tapes", 1));
    ZvConfig::this_cluster->initializeResourceReqState(&node, 0);
    EXPECT_EQ(r->resolveResources(&node, 0, 0, 0), 0);
    EXPECT_EQ(list.getResource("licence", 0)->usage().resolved, 0u);
    r->rel_ref("test");
}

// The tasks a reservation's floating resources allow a node: what the
// reservation has over what one task asks, and none when the reservation
// lacks a floating resource asked for.
TEST(cmReservation, FloatingResourcesCountTheTasksTheyAllow) {
    Thread::setup();
    auto process = std::make_unique<cm>();
    ASSERT_EQ(readTestConfiguration("FLOATING_RESOURCES = licence(9) tapes(9)\n"
                                    "SCHEDULE_BY_RESOURCES = licence tapes ConsumableMemory\n"),
              0);
    const struct {
        const char *name;
        uint64_t licences;  // per task, 0 none
        uint64_t tapes;     // per task, 0 none
        uint64_t step_licences;
        int when;
        int tasks;
    } cases[] = {
        {"nothing floating asked", 0, 0, 0, ZvCluster::NOW, 2147483647},
        {"what is free now", 2, 0, 0, ZvCluster::NOW, 1},
        {"ideally the whole amount", 2, 0, 0, ZvCluster::IDEAL, 2},
        {"a floating resource the reservation lacks", 1, 1, 0, ZvCluster::NOW, 0},
        {"the step's own request fits", 1, 0, 3, ZvCluster::NOW, 3},
        {"the step's own request does not fit", 1, 0, 4, ZvCluster::NOW, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        cmReservation *r = new cmReservation(string("c1.1.r"));
        r->get_ref("test");
        r->addResource("licence", 5);
        r->getResourceList().getResource("licence", 0)->consume(2);
        Step step;
        if (c.step_licences > 0) step.addResourceReq(new ZvResourceReq("licence", c.step_licences));
        Node *node = new Node;
        step.addNode(node);
        Task *task = new Task(Task::PARALLEL, 4);
        if (c.licences > 0) task->addResourceReq(new ZvResourceReq("licence", c.licences));
        if (c.tapes > 0) task->addResourceReq(new ZvResourceReq("tapes", c.tapes));
        // Not floating: the machine's to count.
        task->addResourceReq(new ZvResourceReq("ConsumableMemory", 500));
        node->addTask(task);
        ZvConfig::this_cluster->initializeResourceReqState(node, 0);
        EXPECT_EQ(r->resolveHowManyResources(node, c.when, 0, ZvCluster::ALLRES), c.tasks);
        r->rel_ref("test");
    }
}

TEST(cmReservation, NodeResolutionAtLevelZeroAndBackToScheduling) {
    Thread::setup();
    auto process = std::make_unique<cm>();
    ASSERT_EQ(readTestConfiguration("FLOATING_RESOURCES = licence(9)\n"
                                    "SCHEDULE_BY_RESOURCES = ConsumableMemory\n"),
              0);
    cmReservation *r = new cmReservation(string("c1.1.r"));
    r->get_ref("test");
    r->addResource("licence", 2);
    Step step;
    ZvResourceReq *step_licence = new ZvResourceReq("licence", 1);
    step.addResourceReq(step_licence);
    Node *node = new Node;
    step.addNode(node);
    Task *task = new Task(Task::MASTER, 1);
    ZvResourceReq *licence = new ZvResourceReq("licence", 2);
    ZvResourceReq *memory = new ZvResourceReq("ConsumableMemory", 5);
    task->addResourceReq(licence);
    task->addResourceReq(memory);
    node->addTask(task);
    // The cluster does not schedule by the licence: initialisation leaves it
    // out, and the reservation that holds it takes it back in.
    ZvConfig::this_cluster->initializeResourceReqState(node, 0);
    ASSERT_EQ(licence->state(), ZvResourceReq::notSchedulingBy);
    r->setResourcesToScheduling(node);
    EXPECT_EQ(licence->state(), ZvResourceReq::unknown);
    EXPECT_EQ(step_licence->state(), ZvResourceReq::unknown);
    EXPECT_EQ(memory->state(), ZvResourceReq::unknown);  // the cluster's already

    EXPECT_EQ(r->resolveResourcesAllMpls(node, ZvCluster::NOW), 0);
    EXPECT_EQ(r->getResourceList().getResource("licence", 0)->usage().resolved, 2u);
    EXPECT_EQ(r->resolveResourcesAllMpls(node, ZvCluster::NOW), -1);
    EXPECT_EQ(r->getResourceList().getResource("licence", 0)->usage().resolved, 2u);
    r->rel_ref("test");
}

}  // namespace

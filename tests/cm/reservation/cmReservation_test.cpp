#include "cm/reservation/cmReservation.h"

#include <gtest/gtest.h>

#include <memory>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/thread/Thread.h"
#include "tests/support/TestConfig.h"

namespace {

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

}  // namespace

// A step's floating resources: the idle and held amounts from step-level
// and task-level requests, the schedule-by test and the time-window test.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/step/cmStep.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"

namespace {

class cmStepFloating : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        ASSERT_EQ(cfg.read("FLOATING_RESOURCES = Licenses(10) Tapes(2)\n"
                           "SCHEDULE_BY_RESOURCES = licenses\n"),
                  0);
        step = new cmStep;
        step->get_ref("test");
        step->id("c1.3.0");
    }
    void TearDown() override {
        step->rel_ref("test");
        Hard::overlapFRAnswer = true;
        delete process->globalCMFairShareHashtable;
    }

    // A node of count instances of a task of kind type that requests
    // amount of resource (none when amount is 0).
    Task *addTask(Node *node, Task::task_type type, int instances, const char *resource,
                  uint64_t amount) {
        Task *t = new Task(type, instances);
        if (amount > 0) t->addResourceReq(new ZvResourceReq(resource, amount));
        node->addTask(t);
        return t;
    }
    Node *addNode(int max_instances = 1) {
        Node *n = new Node;
        n->instances(1, max_instances);
        step->addNode(n);
        return n;
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    cmStep *step = nullptr;
};

TEST_F(cmStepFloating, AStepLevelRequestAnswersBothAmounts) {
    step->mode(Step::PARALLEL);
    step->addResourceReq(new ZvResourceReq("Licenses", 5));
    Node *n = addNode();
    addTask(n, Task::PARALLEL, 4, "Licenses", 2);
    EXPECT_EQ(step->getIdleStepFR("Licenses"), 5u);
    EXPECT_EQ(step->getStepFR("LICENSES"), 5u);
}

TEST_F(cmStepFloating, IdleAmountScalesTheRepresentativeTask) {
    // Serial: the master task, times the initiators asked for.
    step->mode(Step::SERIAL);
    Node *n = addNode();
    addTask(n, Task::MASTER, 1, "licenses", 2);
    addTask(n, Task::PARALLEL, 3, "Tapes", 1);
    EXPECT_EQ(step->getIdleStepFR("Licenses"), 6u);
    EXPECT_EQ(step->getIdleStepFR("Disks"), 0u);
}

TEST_F(cmStepFloating, HeldAmountSumsTasksWithInstancesUnscaled) {
    step->mode(Step::PARALLEL);
    for (int i = 0; i < 3; i++) {
        Node *n = addNode();
        addTask(n, Task::PARALLEL, 4, "Licenses", 1);
        addTask(n, Task::PARALLEL, i == 2 ? 0 : 1, "Licenses", 1);
    }
    // Five tasks with instances, one without.
    EXPECT_EQ(step->getStepFR("Licenses"), 5u);
    // Idle: the first non-master task, times the most instances of a task.
    EXPECT_EQ(step->getIdleStepFR("Licenses"), 4u);
}

TEST_F(cmStepFloating, OnlyScheduledFloatingRequestsCountAndGoToTheOverlapTest) {
    struct Case {
        const char *resource;
        uint64_t amount;
        bool has;
    } cases[] = {
        {"Licenses", 2, true},   // floating and scheduled by
        {"Tapes", 1, false},     // floating, not scheduled by
        {"Licenses", 0, false},  // nothing asked
    };
    for (const Case &c : cases) {
        cmStep *s = new cmStep;
        s->get_ref("test");
        s->id("c1.9.0");
        s->mode(Step::SERIAL);
        Node *n = new Node;
        Task *t = new Task(Task::MASTER, 1);
        if (c.amount > 0) t->addResourceReq(new ZvResourceReq(c.resource, c.amount));
        n->addTask(t);
        n->addTask(new Task(Task::PARALLEL, 3));
        s->addNode(n);
        EXPECT_EQ(s->check_step_has_FR(), c.has) << c.resource << " " << c.amount;
        Hard::overlapFRAnswer = true;
        EXPECT_EQ(s->overlapsTimeRegionFR(100, 200), c.has) << c.resource;
        if (c.has) {
            Hard::FRList list = Hard::lastOverlapFRList();
            ASSERT_EQ(list.size(), 1u);
            EXPECT_STREQ(list[0].first.c_str(), "Licenses");
            EXPECT_EQ(list[0].second, 6u);
            Hard::overlapFRAnswer = false;
            EXPECT_FALSE(s->overlapsTimeRegionFR(100, 200));
        }
        s->rel_ref("test");
    }
}

}  // namespace

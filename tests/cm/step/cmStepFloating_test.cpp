// A step's floating resources: the idle and held amounts from step-level
// and task-level requests, the schedule-by test and the time-window test.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/thread/LockTrace.h"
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
        process->the_scheduler = &sched;
    }
    void TearDown() override {
        step->rel_ref("test");
        clearFR();
        for (cmReservation *r : reservations) r->rel_ref("test");
        process->the_scheduler = nullptr;
        delete process->globalCMFairShareHashtable;
    }

    // A waiting reservation holding n Licenses over [start, end], on the
    // scheduler's floating-resource list.
    void waitingReservation(time_t start, time_t end, int n) {
        auto *r = new cmReservation(string("c1.1.r"));
        r->get_ref("test");
        reservations.push_back(r);
        r->setReservationStartTime(start);
        r->setReservationDuration(static_cast<int>(end - start));
        r->addResource(string("Licenses"), n);
        ZV_LOCK_WRITE(sched.reservation_FR_list_lock, "reservation_FR_list");
        sched.reservation_FR_list.insert_last(r);
        ZV_LOCK_RELEASE(sched.reservation_FR_list_lock, "reservation_FR_list");
    }
    void clearFR() {
        ZV_LOCK_WRITE(sched.reservation_FR_list_lock, "reservation_FR_list");
        sched.reservation_FR_list.destroy();
        ZV_LOCK_RELEASE(sched.reservation_FR_list_lock, "reservation_FR_list");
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
    HoldandDefer sched;
    std::vector<cmReservation *> reservations;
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
        // Of the 10 Licenses a waiting reservation in the window leaves 5:
        // too few for the 6 the step takes (the master's 2 for each of its
        // 3 initiators); one of 4 leaves exactly enough.
        waitingReservation(150, 300, 5);
        EXPECT_EQ(s->overlapsTimeRegionFR(100, 200), c.has) << c.resource;
        if (c.has) {
            EXPECT_FALSE(s->overlapsTimeRegionFR(300, 400));
            clearFR();
            waitingReservation(150, 300, 4);
            EXPECT_FALSE(s->overlapsTimeRegionFR(100, 200));
        }
        clearFR();
        s->rel_ref("test");
    }
}

}  // namespace

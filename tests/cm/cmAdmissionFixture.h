// Steps of one job-queue daemon ready for admission: each has its user,
// group and class records and a place in the order of its user's steps, as
// initialisation leaves it, without going through the job stream. The
// records and steps a test made are given back at its end.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/TransAction.h"
#include "lib/thread/Thread.h"
#include "tests/cm/StepRecords.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/support/TestConfig.h"

class AdmissionFixture : public ::testing::Test {
protected:
    static constexpr int QUEUED = 1700000000;

    void SetUp() override {
        Thread::setup();
        // The process first: machines of the configuration are its own kind.
        process = std::make_unique<cm>();
        process->NegotiatorTime = QUEUED - 1000;
        ASSERT_EQ(readTestConfiguration("SYSPRIO = 50\n"
                                        "user default {\n}\ngroup default {\n}\n"
                                        "class default {\n  user default {\n  }\n}\n"
                                        "class batch {\n  user default {\n  }\n}\n"
                                        "class small {\n  user default {\n  }\n}\n"
                                        "machine node1 {\n}\n"),
                  0);
        // node1's job-queue daemon is no real host: its queue takes every
        // order without a connection.
        node1 = dynamic_cast<cmMachine *>(Machine::find_machine("node1"));
        ASSERT_NE(node1, nullptr);
        node1->rel_ref(nullptr);
        schedd_queue = std::make_unique<MachineQueue>(node1, ZV_XactSchedd, "node1", 1);
        schedd_queue->setCaptureSink([](OutboundTransAction &) { return 1; });
        node1->setScheddQueue(schedd_queue.get());
    }
    // Waits until every order sent is let go: a sender thread traces its
    // references through the printer of a test's log capture.
    void drainOrders() {
        if (schedd_queue != nullptr) {
            EXPECT_EQ(schedd_queue->waitIdle(10000), 0);
        }
    }
    void TearDown() override {
        // Its orders hold references on their steps until they are sent.
        if (schedd_queue != nullptr) {
            EXPECT_EQ(schedd_queue->waitIdle(10000), 0);
            node1->setScheddQueue(nullptr);
            schedd_queue.reset();
        }
        // The global wait queues hold a reference on each step entered.
        cm::thecm->lockQueues("test");
        for (cmStep *s : steps) {
            process->globalwaitpath.dequeue(s);
            process->secondary_globalwaitpath.dequeue(s);
        }
        cm::thecm->unlockQueues("test");
        for (cmStep *s : steps) s->rel_ref("test");
        deleteAllRecords(cm::userpath);
        deleteAllRecords(cm::grouppath);
        deleteClassRecords(*process);
        delete process->globalCMFairShareHashtable;
    }

    // An idle step of the user in the class, of the group "staff", with
    // the user priority and queue priority given, queued at QUEUED + age.
    cmStep *step(const char *user, const char *cls, int user_prio, int queue_prio, int age = 0,
                 const char *group = "staff") {
        auto *s = new cmStep;
        s->get_ref("test");
        steps.push_back(s);
        s->id(("node1.1." + std::to_string(steps.size() - 1)).c_str());
        s->insertState(STATE_IDLE);
        giveStepRecords(*process, s, user, group, cls);
        s->prio(user_prio);
        s->queueSysprio(queue_prio);
        s->q_date = s->adj_q_date = QUEUED + age;
        s->StepCnt = static_cast<unsigned>(steps.size());
        s->cm_machine = dynamic_cast<cmMachine *>(Machine::find_machine("node1"));
        return s;
    }

    // Admission as the queue moves call it: the queues lock, then the
    // step's.
    void admit(cmStep *s) {
        cm::thecm->lockQueues("test");
        s->stepLock().p();
        cm::thecm->add_to_user(s);
        s->stepLock().v();
        cm::thecm->unlockQueues("test");
    }

    // A step's entry as the job stream brings it: admitted, then filed
    // where its state says.
    void enter(cmStep *s) { enterStep(s); }

    static bool admitted(cmStep *s) {
        return (s->cmStepFlags() & cmStep::QUEUED_STEP) != 0 && s->uclass_rec->find_step(s) &&
               s->gclass_rec->find_step(s);
    }
    static bool notQueued(cmStep *s) {
        return s->uclass_rec->find_notqueued_step(s) && s->gclass_rec->find_notqueued_step(s) &&
               !s->uclass_rec->find_step(s) && !s->gclass_rec->find_step(s);
    }
    static int heldBackFlags(cmStep *s) {
        return s->flags() & (Step::FLAG_USER_MAXQUEUED | Step::FLAG_GROUP_MAXQUEUED |
                             Step::FLAG_CLASS_USER_MAXQUEUED);
    }

    std::unique_ptr<cm> process;
    std::vector<cmStep *> steps;
    cmMachine *node1 = nullptr;
    std::unique_ptr<MachineQueue> schedd_queue;
};

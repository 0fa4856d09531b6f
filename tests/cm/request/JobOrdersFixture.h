// A central manager for the job-control requests: the test's user
// administers the cluster, node1 runs the job-queue daemon whose send queue
// records the orders it gets (95, 133, 143), node2 runs steps. Jobs and
// steps are indexed as the job stream leaves them, so that the requests'
// scans find them; every reference taken is given back.
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/daemon/JobTerminateCommand.h"
#include "cm/daemon/MoveJobOrder.h"
#include "cm/daemon/PreemptJobOutboundTransaction.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvMoveJobParms.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/sdo/Element.h"
#include "lib/thread/Thread.h"
#include "tests/cm/StepRecords.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/peers/InboundPair.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

// Gives job-control tests a running central manager and a record of the orders that their requests
// cause. A test makes a job with newJob(), adds steps with idle() or running(), passes a request
// to serve() and compares orders() with what it expects. Between them stands the capture sink on
// node1's queue, which turns outbound transactions into JobOrder values in sent, shared under mtx.
// TearDown() takes this apart from the outside in: queue, filed steps, steps, jobs, machines, then
// records.
inline std::string myName() {
    return getpwuid(getuid())->pw_name;
}

// One order as the job-queue daemon's send queue got it.
struct JobOrder {
    int code;
    std::string step;  // 95, 133: the step; 143: the job
    std::string by;    // 95: the preempting step; 133: the requester
    int value;         // 95: adapter_preemptable; 133: term_type
    // All four fields count, so a test can compare whole vectors of orders, sequence included.
    // Fields that an order lacks must hold the sink's fillers: a 143 has an empty by and a value
    // of -1.
    bool operator==(const JobOrder &o) const {
        return code == o.code && step == o.step && by == o.by && value == o.value;
    }
};

class JobControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        log = std::make_unique<LogCapture>(DBG_ALWAYS | DBG_DETAIL);
        process = std::make_unique<cm>();
        // Finished jobs wait a day: the queue thread must not retire them.
        process->inactivequeue.update_delay_time(86400);
        useScheduler(HOLD_AND_DEFER_ALGO);
        ASSERT_EQ(readTestConfiguration("ZORVA_ADMIN = " + admins() +
                                        "\nuser default {\n}\ngroup default {\n}\n"
                                        "class default {\n  user default {\n  }\n}\n"
                                        "machine node1 {\n}\nmachine node2 {\n}\n"),
                  0);
        schedd = dynamic_cast<cmMachine *>(Machine::find_machine("node1"));
        exec = dynamic_cast<cmMachine *>(Machine::find_machine("node2"));
        ASSERT_NE(schedd, nullptr);
        ASSERT_NE(exec, nullptr);
        queue = std::make_unique<MachineQueue>(schedd, ZV_XactSchedd, "127.0.0.1", 1);
        queue->setCaptureSink([this](OutboundTransAction &tx) {
            // The code is known for any transaction, while the other fields depend on its type,
            // which the casts below find out. The texts are copied into std::string, so a record
            // doesn't depend on the transaction living on. A type that matches none of the casts
            // returns 1 unrecorded and never shows up in orders().
            JobOrder o{tx.getCommand(), "", "", -1};
            if (auto *p = dynamic_cast<PreemptJobOutboundTransaction *>(&tx))
                o = {o.code, p->preemptStepId().c_str(), p->preemptingStepId().c_str(),
                     p->adapterPreemptable()};
            else if (auto *t = dynamic_cast<JobTerminateCommand *>(&tx))
                o = {o.code, t->step()->id(), t->userName().c_str(), t->termType()};
            else if (auto *m = dynamic_cast<MoveJobOutboundTransaction *>(&tx))
                o = {o.code, m->moveJobParms()->job_id.c_str(), "", -1};
            else
                return 1;
            std::lock_guard<std::mutex> hold(mtx);
            sent.push_back(o);
            return 1;
        });
        // The machine gets the queue after the sink is in place, so no order can pass through it
        // unrecorded.
        schedd->setScheddQueue(queue.get());
    }
    void TearDown() override {
        // Orders still queued are let through before the stop. The machine then drops its plain
        // pointer to the queue, which the fixture owns and destroys.
        queue->waitIdle(10000);
        queue->stop();
        schedd->setScheddQueue(nullptr);
        // The queue locks come before any step lock, the same order as in running(). Taking them
        // the other way round in one place could deadlock.
        cm::thecm->lockQueues("test");
        for (cmStep *s : steps) {
            s->stepLock().p();
            cm::thecm->dequeue_step(s);
            s->stepLock().v();
            string id(s->id());
            process->global_steppath.dequeue(&id);
        }
        cm::thecm->unlockQueues("test");
        for (cmMachine *m : {schedd, exec}) {
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            // Each round looks up the first entry again and deletes it, until the path is empty.
            while (m->runningstepspath.locate_first() != nullptr)
                m->runningstepspath.delete_element();
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        }
        for (cmStep *s : steps) {
            // running() stored the machine here without taking a reference, so the slot is emptied
            // before the step is released. Steps from idle() were given no run_mach, hence the
            // test for null.
            if (s->run_mach != nullptr) s->run_mach[0] = nullptr;
            s->cm_job = nullptr;
            s->rel_ref("test");
        }
        for (cmJob *j : jobs) {
            string key(j->id());
            process->jobpath.dequeue(&key);
            j->rel_ref("test");
        }
        schedd->rel_ref("test");
        exec->rel_ref("test");
        // The user, group and class records go after the steps, which newStep() tied to them.
        deleteAllRecords(cm::userpath);
        deleteAllRecords(cm::grouppath);
        deleteClassRecords(*process);
        delete process->globalCMFairShareHashtable;
        log.reset();
    }

    // The cluster's administrators.
    virtual std::string admins() { return myName(); }
    // May be called again to change algorithm. The scheduler object is a HoldandDefer whatever
    // kind is given; kind only sets its internal_scheduler.
    void useScheduler(algo_type kind) {
        delete process->the_scheduler;
        process->the_scheduler = new HoldandDefer;
        process->the_scheduler->internal_scheduler = kind;
    }
    cmJob *newJob(Job::step_type_t type = Job::BATCH) {
        auto *j = dynamic_cast<cmJob *>(Job::createNew());
        j->get_ref("test");
        j->scheddHost("node1");
        // Numbers follow the jobs made so far: the first job is 1, the second 2. The number is
        // taken before the push below and set before createId().
        j->number(static_cast<int>(jobs.size()) + 1);
        j->createId();
        j->credentialUser("ann");
        j->step_type(type);
        string key(j->id());
        EXPECT_EQ(process->jobpath.enqueue(j, &key), 1);
        jobs.push_back(j);
        return j;
    }
    // An idle step of the job, admitted and filed as the job stream brings it.
    cmStep *idle(cmJob *j) {
        cmStep *s = newStep(j);
        enterStep(s);
        return s;
    }
    // A step of the job admitted, then started on node2 as a step whose
    // start was charged.
    cmStep *running(cmJob *j) {
        cmStep *s = newStep(j);
        // Queue locks first, then the step's lock, both held until the step is filed as running.
        cm::thecm->lockQueues("test");
        s->stepLock().p();
        cm::thecm->add_to_user(s);
        cm::thecm->enqueue_step(s);
        // The step is taken off the queues before its state changes and filed again once it is
        // running, so its state never changes while it is filed.
        cm::thecm->dequeue_step(s);
        Node *node = new Node;
        node->addTask(new Task(Task::PARALLEL, 1));
        Node::machine_cursor_t link = nullptr;
        node->addMachine(exec, link)->count(1);
        s->addNode(node);
        // The slot count, the array and num_nodes must agree: one node, one machine, one entry.
        s->run_mach_slots = 1;
        s->run_mach = new cmMachine *[1]();
        s->run_mach[0] = exec;
        s->first_run_mach = exec;
        s->num_nodes = 1;
        s->state(STATE_RUNNING);
        cm::thecm->enqueue_step(s);
        s->stepLock().v();
        cm::thecm->unlockQueues("test");
        return s;
    }
    template <class T, class Record>
    PairReply serve(int code, Record &p) {
        // Orders caused by earlier steps of the test are recorded before the request is served, so
        // they come ahead of its own in sent.
        EXPECT_EQ(queue->waitIdle(10000), 0);
        return serveOverPair<T>(schedd, ZV_XactCommand, code,
                                [&](ZvStream &s) { return Element::route(s, &p); });
    }
    // The orders recorded, once the send queue is idle.
    std::vector<JobOrder> orders() {
        // The wait comes before mtx is taken, because the sink needs mtx to record and could not
        // finish while it was held here. The result is a copy of everything since SetUp(), not
        // just the last request's orders.
        EXPECT_EQ(queue->waitIdle(10000), 0);
        std::lock_guard<std::mutex> hold(mtx);
        return sent;
    }
    int stateOf(cmStep *s) {
        cm::thecm->lockQueues("test");
        int state = s->state();
        cm::thecm->unlockQueues("test");
        return state;
    }

    std::unique_ptr<LogCapture> log;
    std::unique_ptr<cm> process;
    cmMachine *schedd = nullptr;
    cmMachine *exec = nullptr;
    std::unique_ptr<MachineQueue> queue;
    std::vector<cmJob *> jobs;
    std::vector<cmStep *> steps;
    // mtx and sent are declared after queue and so are destroyed before it. The queue must
    // therefore be stopped in TearDown(), or its sink could use them after their end.
    std::mutex mtx;
    std::vector<JobOrder> sent;  // guarded by mtx

private:
    cmStep *newStep(cmJob *j) {
        auto *s = new cmStep;
        s->get_ref("test");
        steps.push_back(s);
        // stepCount() is read before addStep() below, so the suffix is the number of steps the job
        // already had: 0 for its first step, 1 for its second.
        s->id((std::string(j->id()) + "." + std::to_string(j->stepCount())).c_str());
        s->insertState(STATE_IDLE);
        giveStepRecords(*process, s, "ann", "staff", "default");
        s->q_date = s->adj_q_date = 1700000000;
        // The dates are the same for each step, while StepCnt tells them apart across jobs. As the
        // step was pushed above, the first one gets 1.
        s->StepCnt = static_cast<unsigned>(steps.size());
        s->cm_machine = schedd;
        // One reference for each step, to go with the cm_machine pointer set above.
        schedd->get_ref("test");
        j->addStep(s);
        s->cm_job = j;
        j->job_new();
        s->cmStepFlags(cmStep::ACTIVE_STEP, true);
        string id(s->id());
        EXPECT_EQ(process->global_steppath.enqueue(s, &id), 1);
        return s;
    }
};

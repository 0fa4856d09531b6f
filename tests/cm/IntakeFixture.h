// A central manager with two machines, node1 the job-queue daemon that
// sends, and a hold-and-defer scheduler; jobs come as the daemon's job
// lists. Every step merged leaves through the terminated filing at the end.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/peers/JobStreams.h"
#include "tests/support/TestConfig.h"

class IntakeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        // A job whose steps all finish waits a day before its queue retires
        // it: the tests look at finished steps while they are still there.
        process->inactivequeue.update_delay_time(86400);
        ASSERT_EQ(readTestConfiguration(config_prefix +
                                        "user default {\n}\ngroup default {\n}\n"
                                        "class default {\n  user default {\n  }\n}\n"
                                        "machine node1 {\n}\nmachine node2 {\n" +
                                        node2_statements + "}\n"),
                  0);
        schedd = dynamic_cast<cmMachine *>(Machine::find_machine("node1", 0));
        other = dynamic_cast<cmMachine *>(Machine::find_machine("node2", 0));
        ASSERT_NE(schedd, nullptr);
        ASSERT_NE(other, nullptr);
        schedd->machine_flags = SCHEDD_UP;
        // Orders to the daemons are refused at once: a machine's own queue
        // would send them from a thread of its own, logging into a test's
        // capture after the test has let it go.
        parked.stop();
        schedd->setScheddQueue(&parked);
        other->setScheddQueue(&parked);
        auto *s = new HoldandDefer;
        s->internal_scheduler = HOLD_AND_DEFER_ALGO;
        process->the_scheduler = s;
        // A finished job stays known while the test looks at its steps.
        process->inactivequeue.update_delay_time(86400);
    }
    void TearDown() override {
        release(received);
        ZV_LOCK_WRITE(process->new_jobs_lock, "new_jobs_list");
        release(process->new_jobs_list);
        ZV_LOCK_RELEASE(process->new_jobs_lock, "new_jobs_list");
        // Every merged step leaves through the terminated filing, and its
        // job with the last of them.
        cm::thecm->lockQueues("test");
        std::vector<cmStep *> held;
        for (cmStep *s = process->global_steppath.first(); s != nullptr;
             s = process->global_steppath.next())
            held.push_back(s);
        for (cmStep *s : held) {
            s->get_ref("test");
            // A started step waits in the wall-clock queues, holding a
            // reference, until a reported end takes it out.
            process->wallclockhardqueue.dequeue(s);
            process->wallclocksoftqueue.dequeue(s);
            ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
            cm::thecm->dequeue_step(s);
            s->state(STATE_TERMINATED);
            cm::thecm->enqueue_step(s);
            ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
            s->rel_ref("test");
        }
        cm::thecm->unlockQueues("test");
        deleteAllRecords(cm::userpath);
        deleteAllRecords(cm::grouppath);
        deleteClassRecords(*process);
        delete process->globalCMFairShareHashtable;
        schedd->setScheddQueue(nullptr);
        other->setScheddQueue(nullptr);
    }

    static void release(SimpleVector<cmJob *> &jobs) {
        for (int i = 0; i < jobs.size(); i++) jobs[i]->rel_ref("test");
        jobs.clear();
    }

    int receive(const std::vector<char> &bytes, int code = JobNewCmd) {
        JobListStream s(bytes);
        const int rc = cm::receive_steps(s.get(), &received, code, schedd);
        if (rc == 1) cm::mark_received_jobs(&received, code, schedd);
        return rc;
    }

    void merge() {
        cm::thecm->lockQueues("test");
        cm::process_received_steps(&received);
        cm::thecm->unlockQueues("test");
        release(received);
    }

    bool holdsJob(const char *id) {
        string key(id);
        cmJob *j = process->jobpath.find_r(&key);
        if (j != nullptr) j->rel_ref(nullptr);
        return j != nullptr;
    }
    cmStep *heldStep(const char *id) {
        string key(id);
        cmStep *s = process->global_steppath.find_r(&key);
        if (s != nullptr) s->rel_ref(nullptr);
        return s;
    }

    // Global statements the test's configuration begins with.
    std::string config_prefix;
    // Statements of node2's stanza.
    std::string node2_statements;
    std::unique_ptr<cm> process;
    cmMachine *schedd = nullptr;
    cmMachine *other = nullptr;
    SimpleVector<cmJob *> received;
    MachineQueue parked{nullptr, ZV_XactSchedd, "127.0.0.1", 1};
};

// A job of host with the steps given (one idle step 0 by default).
inline JobSpec job(const char *host, int number, std::vector<StepSpec> steps = {{0}}) {
    JobSpec j;
    j.host = host;
    j.number = number;
    j.steps = std::move(steps);
    return j;
}

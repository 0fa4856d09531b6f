// The scheduler base: class domains of the backfill kind, the machine change
// stamp, the wall-clock queue bookkeeping by step state and the hand-over
// of newly received jobs.
#include "cm/sched/Scheduler.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/thread/LockTrace.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"

namespace {

// Drives the schedulers against a live process object: configuration text gives three machines,
// helpers turn them into listed machines with run classes, and each test calls one scheduler
// operation. Results are read from three places: fields of the classes, machines and schedulers,
// the process queues, and the captured log text. The backfill tests use Hard, while HoldandDefer
// and API_scheduler show which operations the other kinds leave undone. A second fixture needs no
// machines; it puts jobs on the process's new-job list and follows their reference counts through
// the hand-over. Each log capture is opened after the setup steps, so its counts cover the call
// under test.
class SchedulerTest : public ::testing::Test {
protected:
    // A failed read is fatal here, so googletest skips the test body. The machine names in this
    // text are the ones machine() can look up later.
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        // Finished jobs wait a day: the queue thread must not retire them under the test.
        process->inactivequeue.update_delay_time(86400);
        ASSERT_EQ(cfg.read("class default {\n}\n"
                           "machine sd1 {\n}\nmachine sd2 {\n}\nmachine sd3 {\n}\n"),
                  0);
    }
    // The process is still alive here, as it goes only with the fixture, so its lists and locks
    // can be used. Each machine leaves the server list under the write lock before its reference
    // is dropped, and its run classes go before the class records they were made from.
    void TearDown() override {
        for (cmMachine *m : held) {
            ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
            process->serverpath.do_dequeue(m);
            ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
            deleteAllRecords(m->runclasspath);
            m->rel_ref("test");
        }
        for (cmStep *s : steps) s->rel_ref("test");
        deleteClassRecords(*process);
        delete process->globalCMFairShareHashtable;
    }

    // A machine on the server list, with run classes of the named classes.
    cmMachine *machine(const char *name, std::vector<const char *> classes) {
        // The cast gives null both for an unknown name and for a machine of another type. The
        // check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
        auto *m = dynamic_cast<cmMachine *>(Machine::find_machine(name));
        EXPECT_NE(m, nullptr) << name;
        if (m == nullptr) return nullptr;
        held.push_back(m);
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        // Called for its effect: asking for the run class puts it on the machine, so the result is
        // dropped. An empty list leaves the machine without run classes.
        for (const char *c : classes) m->get_runclass(cls(c));
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        // The machine lock is already released, so this helper never holds both locks at once.
        ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
        process->serverpath.do_enqueue(m, m);
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
        return m;
    }
    ClassRec *cls(const char *name) { return process->classpath.do_get(name); }

    // Makes a step whose "test" reference TearDown releases. A limit of -1 stands for no limit.
    // The soft end lies 60 seconds before the hard end, so a log line with the wrong one of the
    // two times does not match.
    cmStep *step(const char *id, StepState state, int hard, int soft) {
        auto *s = new cmStep;
        s->get_ref("test");
        steps.push_back(s);
        s->id(id);
        s->insertState(state);
        s->stepVars().wallClockLimit().hard(hard);
        s->stepVars().wallClockLimit().soft(soft);
        // Far ahead: nothing comes due while a test runs.
        int later = static_cast<int>(time(nullptr)) + 86400;
        s->set_expected_end_time(later);
        s->set_soft_limit_end_time(later - 60);
        return s;
    }

    // Declared first and therefore destroyed last, after the configuration and the two vectors.
    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    std::vector<cmMachine *> held;
    std::vector<cmStep *> steps;
};

// sd1 founds domain 1 for a and sd2 founds domain 2 for b. sd3 serves both, takes a's 1 and brings
// b from 2 to 1. The count stays at 2 because it tells how many domains were founded, not how many
// are left after merging.
TEST_F(SchedulerTest, BackfillKindMergesDomainsOfMachinesSharingAClass) {
    cls("a");
    cls("b");
    cls("c");
    machine("sd1", {"a"});
    machine("sd2", {"b"});
    machine("sd3", {"b", "a"});
    Hard hard;
    LogCapture log(DBG_SCHEDULE);
    hard.scheduler_init();
    EXPECT_EQ(hard.num_domains, 2);
    EXPECT_EQ(log->count("Number of domains is 2\n"), 1u) << log->text();
    EXPECT_EQ(log->count("For machine sd1, existing domain is 0, its domain is 1\n"), 1u);
    EXPECT_EQ(log->count("For machine sd2, existing domain is 0, its domain is 2\n"), 1u);
    // sd3's first run class in key order is a, of the first entry.
    EXPECT_EQ(log->count("For machine sd3, existing domain is 1, its domain is 1\n"), 1u);
    EXPECT_EQ(cls("a")->class_domain, 1);
    EXPECT_EQ(cls("b")->class_domain, 1);
    // A class no machine serves keeps its own number.
    EXPECT_EQ(cls("c")->class_domain, 3);
}

// Both lines show the same 99999999, yet the machines are not merged: the count is still 2.
TEST_F(SchedulerTest, MachinesWithoutRunClassesEachFoundADomain) {
    machine("sd1", {});
    machine("sd2", {});
    Hard hard;
    LogCapture log(DBG_SCHEDULE);
    hard.scheduler_init();
    EXPECT_EQ(hard.num_domains, 2);
    EXPECT_EQ(log->count("existing domain is 0, its domain is 99999999\n"), 2u) << log->text();
}

TEST_F(SchedulerTest, OtherKindsLeaveClassDomainsAlone) {
    cls("a");
    machine("sd1", {"a"});
    HoldandDefer hold;
    API_scheduler api;
    // The casts give the list one element type, so a single loop can run both kinds through the
    // base pointer.
    for (Scheduler *s : {static_cast<Scheduler *>(&hold), static_cast<Scheduler *>(&api)}) {
        LogCapture log(DBG_SCHEDULE);
        s->scheduler_init();
        EXPECT_EQ(cls("a")->class_domain, 0);
        EXPECT_EQ(s->num_domains, 0);
        EXPECT_EQ(log->count("Number of domains"), 0u);
    }
}

TEST_F(SchedulerTest, ChangedMachineStampsSchedulerAndMachineUnderTheBackfillKind) {
    cmMachine *m = machine("sd1", {});
    m->domain_changed = 1;
    Hard hard;
    LogCapture log(DBG_DETAIL);
    // Taken before the call as a lower bound. The clock may tick in between, so the stamp is
    // compared with >= and the log line is built from the stamp itself.
    time_t before = time(nullptr);
    hard.inform_changes(m);
    EXPECT_GE(hard.domain_changed.load(), before);
    EXPECT_EQ(m->domain_changed, static_cast<int>(hard.domain_changed.load()));
    EXPECT_EQ(log->count("inform_changes: machine sd1 has changes which cause bit map to be "
                         "refreshed, time is " +
                         std::to_string(hard.domain_changed.load()) + "\n"),
              1u)
        << log->text();

    // The other kinds keep no machine bit maps.
    HoldandDefer hold;
    API_scheduler api;
    for (Scheduler *s : {static_cast<Scheduler *>(&hold), static_cast<Scheduler *>(&api)}) {
        // Set again in each pass, since the backfill call above replaced the 1 with a time.
        m->domain_changed = 1;
        s->inform_changes(m);
        EXPECT_EQ(m->domain_changed, 1);
        EXPECT_EQ(s->domain_changed.load(), 1);
    }
}

TEST_F(SchedulerTest, WallClockQueuesFollowTheStepState) {
    struct Case {
        StepState state;
        int hard, soft;
        bool queued_before;  // on both queues before the call
        bool hard_after, soft_after;
        const char *line;  // expected, or null for no line of the operation
    };
    // Running and pending steps are put on the queues, idle, completed and removed ones are taken
    // off, and a starting step stays as it was, queued or not. Each limit governs its own queue:
    // the removed step with limits 600 and -1 leaves the hard queue but stays on the soft one.
    const Case cases[] = {
        {STATE_RUNNING, 600, -1, false, true, false,
         "Scheduler::manage_wallclockqueue::added Step %s with end_time of %d to "
         "wallclockhardqueue\n"},
        {STATE_PENDING, 600, 300, false, true, true,
         "Scheduler::manage_wallclockqueue::Step %s with end_time of %d to wallclocksoftqueue\n"},
        {STATE_STARTING, 600, 300, true, true, true, nullptr},
        {STATE_STARTING, 600, 300, false, false, false, nullptr},
        {STATE_IDLE, 600, 300, true, false, false,
         "Scheduler::manage_wallclockqueue:: removed Step %s removed from wallclockhardqueue\n"},
        {STATE_COMPLETED, 600, 300, true, false, false,
         "Scheduler::manage_wallclockqueue:: removed Step %s from wallclocksoftqueue\n"},
        {STATE_REMOVED, 600, -1, true, false, true,
         "Scheduler::manage_wallclockqueue:: removed Step %s removed from wallclockhardqueue\n"},
        // No limit: the queues are never touched, whatever the state.
        {STATE_IDLE, -1, -1, true, true, true, nullptr},
        {STATE_RUNNING, -1, -1, false, false, false, nullptr},
    };
    HoldandDefer hold;
    int n = 0;
    for (const Case &c : cases) {
        // A new id for each case, sd1.1.0 to sd1.1.8, ties an expected line to its own step.
        std::string id = "sd1.1." + std::to_string(n++);
        SCOPED_TRACE(id);
        cmStep *s = step(id.c_str(), c.state, c.hard, c.soft);
        // Held from the first enqueue to the last dequeue, so that what is checked is what the
        // call left.
        cm::thecm->lockQueues("test");
        if (c.queued_before) {
            process->wallclockhardqueue.enqueue(s);
            process->wallclocksoftqueue.enqueue(s);
        }
        LogCapture log(DBG_SCHEDULE);
        hold.manage_wallclockqueue(s);
        // Taking the step off tells whether it was there, and cleans up.
        EXPECT_EQ(process->wallclockhardqueue.dequeue(s) != 0, c.hard_after);
        EXPECT_EQ(process->wallclocksoftqueue.dequeue(s) != 0, c.soft_after);
        cm::thecm->unlockQueues("test");
        if (c.line == nullptr) {
            EXPECT_EQ(log->count("Scheduler::manage_wallclockqueue"), 0u) << log->text();
            continue;
        }
        char expected[256];
        // The queue named in the line decides which end time it must show.
        int end = std::string(c.line).find("soft") != std::string::npos
                      ? s->get_soft_limit_end_time()
                      : s->get_expected_end_time();
        // The removal lines have no %d, so they are formatted with the id alone.
        if (std::string(c.line).find("%d") != std::string::npos)
            snprintf(expected, sizeof expected, c.line, id.c_str(), end);
        else
            snprintf(expected, sizeof expected, c.line, id.c_str());
        EXPECT_EQ(log->count(expected), 1u) << log->text();
    }
}

// Running with a hard limit of 600 is enough for HoldandDefer to queue a step; here both dequeues
// return 0, which means the step was not there.
TEST_F(SchedulerTest, ExternalKindKeepsNoWallClockQueues) {
    API_scheduler api;
    cmStep *s = step("sd1.2.0", STATE_RUNNING, 600, 300);
    cm::thecm->lockQueues("test");
    api.manage_wallclockqueue(s);
    EXPECT_EQ(process->wallclockhardqueue.dequeue(s), 0);
    EXPECT_EQ(process->wallclocksoftqueue.dequeue(s), 0);
    cm::thecm->unlockQueues("test");
}

class ProcessNewJobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        // Finished jobs wait a day: the queue thread must not retire them under the test.
        process->inactivequeue.update_delay_time(86400);
    }
    // Releases what a test left in jobs. A test that drops these references itself must clear the
    // vector, or they would be released twice.
    void TearDown() override {
        for (cmJob *j : jobs) j->rel_ref("test");
        delete process->globalCMFairShareHashtable;
    }
    // A received job on new_jobs_list, with the list's reference.
    cmJob *received() {
        auto *j = new cmJob;
        j->get_ref("test");
        jobs.push_back(j);
        // The second of two references: "test" keeps the job alive for the checks, and this one
        // travels with the list entry.
        j->get_ref("list");
        ZV_LOCK_WRITE(process->new_jobs_lock, "new_jobs_list");
        process->new_jobs_list.insert(j);
        ZV_LOCK_RELEASE(process->new_jobs_lock, "new_jobs_list");
        return j;
    }
    // Takes a reference and gives it back, since rel_ref returns the count that remains. The
    // caller must still hold a reference, or the job could be gone already.
    static int refs(cmJob *j) {
        j->get_ref("probe");
        return j->rel_ref("probe");
    }
    int listed() {
        ZV_LOCK_READ(process->new_jobs_lock, "new_jobs_list");
        int n = process->new_jobs_list.size();
        ZV_LOCK_RELEASE(process->new_jobs_lock, "new_jobs_list");
        return n;
    }

    std::unique_ptr<cm> process;
    std::vector<cmJob *> jobs;
};

TEST_F(ProcessNewJobsTest, JobsGoToTheVectorInListOrderOrAreReleased) {
    HoldandDefer hold;
    for (bool with_vector : {true, false}) {
        SCOPED_TRACE(with_vector ? "vector" : "no vector");
        jobs.clear();
        cmJob *first = received();
        cmJob *second = received();
        std::vector<cmJob *> out;
        LogCapture log(DBG_TRACE);
        cm::thecm->lockQueues("test");
        // With a vector the list's reference passes to its owner, so the count stays at 2. With
        // null the call itself releases it, which leaves 1.
        hold.processNewJobs(with_vector ? &out : nullptr);
        cm::thecm->unlockQueues("test");
        EXPECT_EQ(listed(), 0);
        if (with_vector) {
            EXPECT_EQ(out, (std::vector<cmJob *>{first, second}));
            // The vector's owner holds the list's references now.
            EXPECT_EQ(refs(first), 2);
            EXPECT_EQ(refs(second), 2);
            for (cmJob *j : out) j->rel_ref("owner");
        } else {
            EXPECT_EQ(refs(first), 1);
            EXPECT_EQ(refs(second), 1);
        }
        std::vector<std::string> lines = log->lines();
        // Fatal, because front() and back() need a line to read. If it stops the test, TearDown
        // still finds the jobs of this pass and releases them.
        ASSERT_GE(lines.size(), 2u) << log->text();
        EXPECT_NE(lines.front().find("processNewJobs: Entered\n"), std::string::npos)
            << lines.front();
        EXPECT_NE(lines.back().find("processNewJobs: Exiting("), std::string::npos) << lines.back();
        for (cmJob *j : jobs) j->rel_ref("test");
    }
    // The loop has already dropped these references, so TearDown must find nothing to release.
    jobs.clear();
}

}  // namespace

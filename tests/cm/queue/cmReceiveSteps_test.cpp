// Decoding a job-queue daemon's job list and merging it into the queues.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/daemon/JobNewTransactions.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/ClusterInfo.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvRunpolicy.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "lib/thread/TimeDelayQueue.h"
#include "tests/cm/IntakeFixture.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/peers/JobStreams.h"
#include "tests/support/HeapInUse.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QueueProbe.h"
#include "tests/support/TestConfig.h"

namespace {

using ReceiveStepsTest = IntakeFixture;

TEST_F(ReceiveStepsTest, TheListIsReadUpToItsEndOrTheFirstJobThatCannotBeTaken) {
    struct Case {
        const char *what;
        std::vector<JobSpec> jobs;
        ListEnd end;
        int rc;
        std::vector<std::string> kept;
        const char *line;
    };
    const Case cases[] = {
        {"three jobs",
         {job("node1", 1), job("node1", 2), job("node1", 3)},
         ListEnd::INTEGER,
         1,
         {"node1.1", "node1.2", "node1.3"},
         nullptr},
        {"an unknown schedd host",
         {job("node1", 1), job("elsewhere", 2), job("node1", 3)},
         ListEnd::INTEGER,
         0,
         {"node1.1"},
         "Job elsewhere.2 discarded because get_machine returned NULL for the job's schedd "
         "host, elsewhere.\n"},
        {"a job in another daemon's name",
         {job("node1", 1), job("node2", 2)},
         ListEnd::INTEGER,
         0,
         {"node1.1"},
         "Job node2.2 discarded because its schedd host, node2, is not the machine the "
         "connection came from, node1.\n"},
        {"another element at the end",
         {job("node1", 1)},
         ListEnd::STRING,
         0,
         {"node1.1"},
         "Encountered unrecognized element type attempting to receive Job from schedd\n"},
        {"no end",
         {job("node1", 1)},
         ListEnd::NONE,
         0,
         {"node1.1"},
         "Cannot receive Job from schedd\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log(DBG_ALWAYS);
        EXPECT_EQ(receive(jobListBytes(c.jobs, c.end)), c.rc);
        std::vector<std::string> ids;
        for (int i = 0; i < received.size(); i++) ids.push_back(received[i]->id());
        EXPECT_EQ(ids, c.kept);
        if (c.line != nullptr) {
            EXPECT_TRUE(log->contains(c.line)) << log->text();
        }
        release(received);
    }
}

TEST_F(ReceiveStepsTest, ACutOrSpoiledJobIsRefusedWithoutHarm) {
    std::vector<char> whole = jobListBytes({job("node1", 1, {{0}, {1}})}, ListEnd::INTEGER);
    // Every cut short of the whole, and a byte spoiled at each place.
    for (size_t cut = 0; cut + 4 <= whole.size(); cut += 4) {
        LogCapture log(DBG_ALWAYS);
        std::vector<char> part(whole.begin(), whole.begin() + cut);
        // A job read whole before the cut stays for the caller to drop.
        EXPECT_EQ(receive(part), 0) << cut;
        EXPECT_LE(received.size(), 1) << cut;
        release(received);
        std::vector<char> spoiled = whole;
        spoiled[cut] = static_cast<char>(0x7f);
        receive(spoiled);
        release(received);
    }
    EXPECT_EQ(process->jobpath.count(), 0);
}

TEST_F(ReceiveStepsTest, ATakenIdentifierMarksADuplicateOrRemovesADifferentRemoteJob) {
    // The job held: merged from a first list.
    ASSERT_EQ(receive(jobListBytes({job("node1", 5)}, ListEnd::INTEGER)), 1);
    merge();
    ASSERT_TRUE(holdsJob("node1.5"));
    struct Case {
        const char *what;
        int code;
        const char *cluster;
        time_t queued;
        bool duplicate;
        size_t removals;
    };
    const Case cases[] = {
        {"new job again", JobNewCmd, "", 1700000000, true, 0},
        {"recurring occurrence", RecurringJobArrivedCmd, "", 1700000000, false, 0},
        {"remote, other queue time", JobNewCmd, "far", 1700000999, false, 1},
        {"remote, same queue time", JobNewCmd, "far", 1700000000, true, 0},
        {"send-all reply", SendAllJobsCmd, "", 1700000000, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OrderRecorder orders(schedd);
        LogCapture log(DBG_ALWAYS | DBG_MULTICLUSTER);
        JobSpec again = job("node1", 5);
        again.submitting_cluster = c.cluster;
        again.queued = c.queued;
        ASSERT_EQ(receive(jobListBytes({again}, ListEnd::INTEGER), c.code), 1);
        ASSERT_EQ(received.size(), 1);
        EXPECT_EQ(received[0]->isJobDuplicate() != 0, c.duplicate);
        std::vector<int> codes = orders.codes();
        EXPECT_EQ(std::count(codes.begin(), codes.end(), RemoveDuplicateRemoteJobCmd),
                  static_cast<long>(c.removals));
        if (c.removals > 0) {
            EXPECT_TRUE(
                log->contains("Sending RemoveDuplicateRemoteJobOutboundTransaction for "
                              "job node1.5 to schedd on machine node1\n"));
        }
        // A different job under a taken identifier is dropped by the merge.
        merge();
        EXPECT_EQ(process->jobpath.count(), 1);
    }
}

TEST_F(ReceiveStepsTest, ARemoteSendAllReplyReadsZeroMapsAndMarksTheJobDistributed) {
    LogCapture log(DBG_ALWAYS);
    ASSERT_EQ(receive(jobListBytes({job("node1", 7, {{0}, {1}})}, ListEnd::INTEGER, true),
                      RemoteSendAllJobsCmd),
              1);
    ASSERT_EQ(received.size(), 1);
    EXPECT_TRUE(received[0]->isDistribute());
    // Without the maps the list does not read as a 181 reply.
    release(received);
    EXPECT_EQ(receive(jobListBytes({job("node1", 7)}, ListEnd::INTEGER), RemoteSendAllJobsCmd), 0);
    EXPECT_TRUE(log->contains("Error encountered routing mapping buffer for job node1.7"));
}

TEST_F(ReceiveStepsTest, StepsEnterInIdentifierOrder) {
    LogCapture log(DBG_JOBQUEUE);
    ASSERT_EQ(receive(jobListBytes({job("node1", 1, {{1}, {0}})}, ListEnd::INTEGER)), 1);
    merge();
    std::string text = log->text();
    size_t job_line = text.find("Job node1.1 added to jobpath.\n");
    size_t first = text.find("Step node1.1.0 added to global_steppath.\n");
    size_t second = text.find("Step node1.1.1 added to global_steppath.\n");
    ASSERT_NE(job_line, std::string::npos) << text;
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(job_line, first);
    EXPECT_LT(first, second);
    ASSERT_NE(heldStep("node1.1.0"), nullptr);
    EXPECT_EQ(heldStep("node1.1.0")->state(), STATE_IDLE);
}

TEST_F(ReceiveStepsTest, AJobOfADownDaemonIsLeftOut) {
    LogCapture log(DBG_ALWAYS);
    ASSERT_EQ(receive(jobListBytes({job("node1", 2)}, ListEnd::INTEGER)), 1);
    schedd->machine_flags = 0;
    merge();
    EXPECT_TRUE(
        log->contains("Schedd on node1 has been marked down.  Job node1.2 will be deleted.\n"));
    EXPECT_FALSE(holdsJob("node1.2"));
}

TEST_F(ReceiveStepsTest, AJobThatCannotEnterWholeIsRefusedBeforeItEnters) {
    ASSERT_EQ(receive(jobListBytes({job("node1", 1)}, ListEnd::INTEGER)), 1);
    merge();
    struct Case {
        const char *what;
        std::vector<StepSpec> steps;
        const char *why;
    };
    const Case cases[] = {
        {"an identifier twice", {{0}, {0}}, "step node1.9.0 is in the job twice"},
        {"held", {{0}, {1, STATE_HOLD}}, "step node1.9.1 came in state"},
        {"not queued", {{0, STATE_NOTQUEUED}}, "step node1.9.0 came in state"},
        {"deferred", {{0, STATE_DEFERRED}}, "step node1.9.0 came in state"},
        {"no step", {}, "it has no step"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log(DBG_ALWAYS);
        ASSERT_EQ(receive(jobListBytes({job("node1", 9, c.steps)}, ListEnd::INTEGER)), 1);
        merge();
        EXPECT_TRUE(log->contains(std::string("Job node1.9 is refused: ") + c.why)) << log->text();
        EXPECT_FALSE(holdsJob("node1.9"));
        EXPECT_EQ(process->global_steppath.count(), 1);
    }
    // A step identifier held by another job: built by hand, as no daemon
    // sends one.
    LogCapture log(DBG_ALWAYS);
    cmJob *clash = buildJob(job("node1", 3));
    JobStep *js = nullptr;
    Job::step_cursor_t link = nullptr;
    js = clash->getFirstJobStep(link);
    dynamic_cast<Step *>(js)->id("node1.1.0");
    received.insert(clash);
    merge();
    EXPECT_TRUE(log->contains("Job node1.3 is refused: step node1.1.0 is already held"));
    EXPECT_FALSE(holdsJob("node1.3"));

    // A step without storage for its machines, built by hand as well (a
    // node of a negative instance count): wherever it stands in the job, no
    // step of the job enters, the job does not either.
    for (int starved : {1, 0}) {
        SCOPED_TRACE(starved);
        LogCapture starving(DBG_ALWAYS);
        cmJob *j = buildJob(job("node1", 4, {{0}, {1}}));
        Job::step_cursor_t at = nullptr;
        for (JobStep *js = j->getFirstJobStep(at); js != nullptr; js = j->getNextJobStep(at)) {
            if (js->number() != starved) continue;
            auto *node = new Node;
            node->instances(1, -1);
            dynamic_cast<Step *>(js)->addNode(node);
        }
        received.insert(j);
        merge();
        EXPECT_TRUE(starving->contains("Insufficient storage for run_mach array of -1 nodes.\n"));
        EXPECT_TRUE(starving->contains("Job node1.4 is refused: step node1.4." +
                                       std::to_string(starved) +
                                       " has no storage for its machines."))
            << starving->text();
        EXPECT_FALSE(holdsJob("node1.4"));
        EXPECT_EQ(process->global_steppath.count(), 1);
    }
}

TEST_F(ReceiveStepsTest, AReportedStateIsReportedOrIgnoredAsTheTableSays) {
    struct Case {
        int held;
        int reported;
        bool logged;
        int shown;  // the reported state as logged
    };
    const Case cases[] = {
        {STATE_RUNNING, STATE_PENDING, true, STATE_STARTING},
        {STATE_RUNNING, STATE_IDLE, true, STATE_IDLE},
        {STATE_IDLE, STATE_RUNNING, true, STATE_RUNNING},
        {STATE_COMPLETED, STATE_UNEXPANDED, true, STATE_IDLE},
        {STATE_PENDING, STATE_IDLE, false, 0},
        {STATE_HOLD, STATE_IDLE, false, 0},
        {STATE_NOTQUEUED, STATE_RUNNING, true, STATE_RUNNING},
        {STATE_PREEMPTED, STATE_RUNNING, false, 0},
        // A state no queue files a held step under is reported, not taken.
        {STATE_RUNNING, STATE_HOLD, true, STATE_HOLD},
        {STATE_RUNNING, STATE_DEFERRED, true, STATE_DEFERRED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.held) + " " + std::to_string(c.reported));
        LogCapture log(DBG_ALWAYS);
        cmStep q, r;
        q.id("node1.4.0");
        r.id("node1.4.0");
        q.insertState(static_cast<Step::state_code>(c.held));
        r.insertState(static_cast<Step::state_code>(c.reported));
        q.cmStepFlags(cmStep::VERIFY_STEP, true);
        cm::thecm->lockQueues("test");
        cm::update_step_queue(&q, &r);
        cm::thecm->unlockQueues("test");
        EXPECT_EQ(q.state(), c.held);
        EXPECT_EQ(q.cmStepFlags() & cmStep::VERIFY_STEP, 0u);
        std::string line = "Central Manager status (" + std::to_string(c.held) +
                           ") for step node1.4.0 differs from Schedd status (" +
                           std::to_string(c.shown) + ")\n";
        EXPECT_EQ(log->contains(c.logged ? line : "differs from Schedd status"), c.logged);
    }
}

}  // namespace

namespace {

TEST_F(ReceiveStepsTest, AStepHeldBackWhileItsDaemonWasDownIsAdmittedWhenItIsSentAgain) {
    cm::thecm->lockQueues("test");
    UserRec *ann = cm::do_get_user("ann");
    ann->max_steps_queued = 1;
    cm::thecm->unlockQueues("test");
    ASSERT_EQ(receive(jobListBytes({job("node1", 3, {{0}, {1}})}, ListEnd::INTEGER)), 1);
    merge();
    cmStep *held = heldStep("node1.3.1");
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(held->state(), STATE_NOTQUEUED);
    held->flags(held->flags() | Step::FLAG_SCHEDD_DOWN);
    ann->max_steps_queued = -1;

    LogCapture log(DBG_DETAIL);
    cmStep reported;
    reported.id("node1.3.1");
    reported.insertState(STATE_IDLE);
    cm::thecm->lockQueues("test");
    cm::update_step_queue(held, &reported);
    cm::thecm->unlockQueues("test");
    EXPECT_TRUE(log->contains("Moving step node1.3.1 to queued queue.\n"));
    EXPECT_EQ(held->state(), STATE_IDLE);
    EXPECT_EQ(held->flags() & Step::FLAG_SCHEDD_DOWN, 0);
    EXPECT_NE(held->cmStepFlags() & cmStep::QUEUED_STEP, 0u);
}

}  // namespace

namespace {

// The next occurrence of a recurring job, as its daemon builds it: the
// recurring flag is not on the wire, so the job is built by hand.
TEST_F(ReceiveStepsTest, ARecurringJobsNextOccurrenceWaitsForThePreviousOrReplacesIt) {
    struct Case {
        const char *what;
        int number;
        int previous_state;
        bool replaced;
    };
    const Case cases[] = {
        {"previous occurrence active", 6, STATE_IDLE, false},
        {"previous occurrence finished", 7, STATE_COMPLETED, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(receive(jobListBytes(
                      {job("node1", c.number, {{0, c.previous_state}, {1, c.previous_state}})},
                      ListEnd::INTEGER)),
                  1);
        merge();
        const std::string id = "node1." + std::to_string(c.number);
        std::vector<cmStep *> previous, next;
        for (const char *n : {".0", ".1"}) {
            cmStep *s = heldStep((id + n).c_str());
            ASSERT_NE(s, nullptr);
            s->get_ref("test");
            previous.push_back(s);
        }
        JobSpec spec = job("node1", c.number, {{0}, {1}});
        spec.recurring = true;
        cmJob *occurrence = buildJob(spec);
        Job::step_cursor_t at = nullptr;
        for (JobStep *js = occurrence->getFirstJobStep(at); js != nullptr;
             js = occurrence->getNextJobStep(at)) {
            js->get_ref("test");
            next.push_back(dynamic_cast<cmStep *>(js));
        }
        received.insert(occurrence);

        LogCapture log(DBG_ALWAYS | DBG_DETAIL);
        merge();
        EXPECT_EQ(log->contains("Terminating job " + id + "\n"), c.replaced);
        EXPECT_EQ(log->contains(" Deleting duplicate job " + id +
                                " and its job steps in "
                                "cm::process_received_steps.\n"),
                  !c.replaced);
        string key(id.c_str());
        cmJob *held = process->jobpath.find_r(&key);
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(held == occurrence, c.replaced);
        held->rel_ref(nullptr);
        for (size_t i = 0; i < previous.size(); i++) {
            cmStep *now_held = heldStep(previous[i]->id());
            EXPECT_EQ(now_held, c.replaced ? next[i] : previous[i]) << previous[i]->id();
            EXPECT_EQ(previous[i]->state(), c.replaced ? STATE_TERMINATED : c.previous_state);
            if (c.replaced) {
                EXPECT_EQ(next[i]->state(), STATE_IDLE);
            }
        }
        for (cmStep *s : previous) s->rel_ref("test");
        for (cmStep *s : next) s->rel_ref("test");
    }
}

// Idle one-step jobs as a job-queue daemon hands them in hold at most 4 KiB
// each once merged, and their steps none of the parts an idle step does
// not use: no limits, texts or seldom fields, no query copy, no lock that
// was never taken.
TEST_F(ReceiveStepsTest, AnIdleOneStepJobHoldsAtMostFourKibibytes) {
    constexpr int JOBS = 2000;
    std::vector<JobSpec> specs;
    for (int j = 1; j <= JOBS; j++) specs.push_back(job("node1", j));
    const std::vector<char> bytes = jobListBytes(specs, ListEnd::INTEGER);
    received.resize(JOBS);
    received.resize(0);
    const bool counted = heapIsCounted();
    const size_t before = heapInUse();
    ASSERT_EQ(receive(bytes), 1);
    merge();
    const size_t after = heapInUse();
    ASSERT_EQ(process->global_steppath.count(), JOBS);
    cmStep *s = heldStep("node1.1.0");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->state(), STATE_IDLE);
    EXPECT_FALSE(s->stepVars().holdsLimits());
    EXPECT_FALSE(s->stepVars().holdsTexts());
    EXPECT_FALSE(s->holdsRare());
    EXPECT_FALSE(s->holdsSeldom());
    ZV_LOCK_READ(s->step_for_query_lock, "step_for_query_lock");
    EXPECT_EQ(s->getStepForQuery(), nullptr);
    ZV_LOCK_RELEASE(s->step_for_query_lock, "step_for_query_lock");
    EXPECT_FALSE(s->activeTrans_lock.madeInternal());
    EXPECT_FALSE(s->_scale_across_lock.madeInternal());
    if (!counted) GTEST_SKIP() << "the allocator keeps no count of the heap";
    EXPECT_LE((after - before) / JOBS, 4096u);
}

// A list refused at a job cut off among its steps keeps nothing: no step,
// job or index entry, and the heap goes back to what it was once the jobs
// read before the fault are let go, as a refused command lets them go.
TEST_F(ReceiveStepsTest, ARefusedListLeavesNothingAndGivesBackWhatItBuilt) {
    std::vector<JobSpec> specs;
    for (int j = 1; j <= 4; j++) {
        JobSpec spec = job("node1", j, {});
        for (int k = 0; k < 400; k++) spec.steps.push_back({k});
        specs.push_back(spec);
    }
    std::vector<char> bytes = jobListBytes(specs, ListEnd::INTEGER);
    // Cut in the last job, after many of its steps were read.
    bytes.resize(bytes.size() * 9 / 10);
    received.resize(8);
    received.resize(0);
    const bool counted = heapIsCounted();
    const size_t before = heapInUse();
    ASSERT_EQ(receive(bytes), 0);
    EXPECT_EQ(received.size(), 3);
    release_refused_jobs(received, "test");
    EXPECT_EQ(received.size(), 0);
    EXPECT_EQ(process->global_steppath.count(), 0);
    EXPECT_EQ(process->jobpath.count(), 0);
    if (!counted) GTEST_SKIP() << "the allocator keeps no count of the heap";
    // 1,600 steps were built; what is left is far below one step each.
    EXPECT_LE(heapInUse(), before + 64 * 1024);
}

// A merged step of the daemon node1, held in the state given as the
// scheduler leaves a started step: node2 assigned, with wall-clock limits,
// and on the wall-clock queues when that state keeps it there.
class AdoptTest : public IntakeFixture {
protected:
    void TearDown() override {
        for (cmStep *s : made) {
            process->wallclockhardqueue.dequeue(s);
            process->wallclocksoftqueue.dequeue(s);
            s->rel_ref("test");
        }
        IntakeFixture::TearDown();
        deleteAllRecords(other->runclasspath);
    }

    cmStep *held(int number, Step::state_code state) {
        if (receive(jobListBytes({job("node1", number)}, ListEnd::INTEGER)) != 1) return nullptr;
        merge();
        cmStep *s = heldStep(("node1." + std::to_string(number) + ".0").c_str());
        if (s == nullptr) return nullptr;
        s->get_ref("test");
        made.push_back(s);
        s->addNode(new Node);
        ZV_MACHINE_LOCK_WRITE(other->machineLock(), other->name());
        other->get_runclass(s->class_rec);
        ZV_MACHINE_LOCK_RELEASE(other->machineLock(), other->name());
        const time_t now = time(nullptr);
        cm::thecm->lockQueues("test");
        ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
        cm::thecm->dequeue_step(s);
        UiList<Node>::cursor_t c = nullptr;
        Node::machine_cursor_t link = nullptr;
        s->getFirstNode(c)->addMachine(other, link);
        s->run_mach[0] = other;
        s->first_run_mach = other;
        s->num_nodes = 1;
        s->state(state);
        s->dispatched(now);
        s->stepVars().wallClockLimit().hard(3600);
        s->stepVars().wallClockLimit().soft(1800);
        s->set_expected_end_time(static_cast<int>(now + 3600));
        s->set_soft_limit_end_time(static_cast<int>(now + 1800));
        cm::thecm->enqueue_step(s);
        process->the_scheduler->manage_wallclockqueue(s);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        cm::thecm->unlockQueues("test");
        return s;
    }

    std::vector<cmStep *> made;
};

// A held step takes the reported state where the table says so; the
// scheduler files it on or off the wall-clock queues by that state, and a
// step that ended keeps no machine a limit order could go to.
TEST_F(AdoptTest, ATakenStateFilesTheStepOnOrOffTheWallClockQueues) {
    struct Case {
        const char *what;
        Step::state_code held;
        Step::state_code reported;
        int rc;
        Step::state_code taken;
        int kept_rc;
        bool on_queues;
    };
    const Case cases[] = {
        {"pending, reported running", STATE_PENDING, STATE_RUNNING, 0, STATE_RUNNING, 0, true},
        // Taken over starting after a restart, the step was on no queue.
        {"starting, reported running", STATE_STARTING, STATE_RUNNING, 0, STATE_RUNNING, 0, true},
        {"running, reported completed", STATE_RUNNING, STATE_COMPLETED, 256, STATE_COMPLETED, 256,
         false},
        {"pending, reported completed", STATE_PENDING, STATE_COMPLETED, 9, STATE_COMPLETED, 9,
         false},
        // Not copied: the removed filing gives its own code.
        {"running, reported remove pending", STATE_RUNNING, STATE_REMOVE_PENDING, 9, STATE_REMOVED,
         1001, false},
    };
    int number = 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cmStep *q = held(number++, c.held);
        ASSERT_NE(q, nullptr);
        ASSERT_EQ(q->state(), c.held);
        cmStep r;
        r.id(q->id());
        r.insertState(c.reported);
        r.rc(c.rc);
        LogCapture log(DBG_DETAIL);
        cm::thecm->lockQueues("test");
        cm::update_step_queue(q, &r);
        cm::thecm->unlockQueues("test");
        EXPECT_TRUE(log->contains("Changing status of step " + std::string(q->id()) + " from " +
                                  std::to_string(c.held) + " to " + std::to_string(c.taken) +
                                  ".\n"))
            << log->text();
        EXPECT_EQ(q->state(), c.taken);
        EXPECT_EQ(q->rc(), c.kept_rc);
        EXPECT_EQ(queuedOn(process->wallclockhardqueue, q), c.on_queues);
        EXPECT_EQ(queuedOn(process->wallclocksoftqueue, q), c.on_queues);
        if (c.on_queues) {
            EXPECT_EQ(q->first_run_mach, other);
        } else {
            EXPECT_EQ(q->first_run_mach, nullptr);
        }
    }
}

}  // namespace

namespace {

constexpr time_t T = 1800000000;

// The inactive queue on the fake clock; its thread ends with the process,
// before the clock does.
class JobEndTest : public IntakeFixture {
protected:
    void TearDown() override {
        IntakeFixture::TearDown();
        process.reset();
    }
    static std::string line(const char *format, const void *at, const char *id) {
        char text[256];
        std::snprintf(text, sizeof text, format, at, id);
        return text;
    }

    FakeClock clock{T};
};

TEST_F(JobEndTest, ARetiredJobAndItsStepsAreFreed) {
    LogCapture log(DBG_DETAIL | DBG_JOBQUEUE | DBG_REFCOUNT);
    process->inactivequeue.update_delay_time(60);
    ASSERT_EQ(receive(jobListBytes({job("node1", 5, {{0, STATE_COMPLETED}, {1, STATE_REMOVED}})},
                                   ListEnd::INTEGER)),
              1);
    merge();
    std::vector<std::string> freed;
    for (const char *id : {"node1.5.0", "node1.5.1"}) {
        cmStep *s = heldStep(id);
        ASSERT_NE(s, nullptr) << id;
        freed.push_back(line("Entering cmStep destructor for Step (%p)%s\n", s, id));
    }
    string key("node1.5");
    cmJob *j = process->jobpath.find_r(&key);
    ASSERT_NE(j, nullptr);
    j->rel_ref(nullptr);
    freed.push_back(line("-REF(JOB): node1.5(%p): count decremented to 0, label%s", j, ""));
    ASSERT_TRUE(log->contains("Job node1.5 enqueued inactive\n")) << log->text();

    ASSERT_TRUE(clock.waitForArmedTimers(1));
    clock.advance(60000);
    ASSERT_TRUE(clock.waitForTimerDueBy((T + 60 + 86400) * 1000LL));  // the pass has ended
    cm::thecm->lockQueues("test");
    cm::thecm->unlockQueues("test");
    EXPECT_TRUE(log->contains("Job node1.5 terminated\n"));
    EXPECT_FALSE(holdsJob("node1.5"));
    for (const std::string &l : freed) EXPECT_TRUE(log->contains(l)) << l;
}

}  // namespace

namespace {

// After a restart the daemon's list is all the central manager knows: a
// step it reports started keeps the machines it names, charged once as for
// a step started here; one whose machines cannot be taken is discarded.
TEST_F(ReceiveStepsTest, AStepReportedStartedKeepsTheMachinesItsDaemonNames) {
    ZV_LOCK_WRITE(process->classpath.lock, "classpath");
    // The class the fake daemon's steps come in: none named.
    ClassRec *cls = process->classpath.do_get("");
    ZV_LOCK_RELEASE(process->classpath.lock, "classpath");
    ASSERT_NE(cls, nullptr);
    // node2's configuration gives it the class; it has no run class record
    // yet, as after a restart before its execution daemon reported. The
    // next reading of the configuration makes its run policy anew.
    ZV_MACHINE_LOCK_WRITE(other->machineLock(), other->name());
    other->getCurrentRunpolicy()->add_runclass(ZvRunclass(string(cls->name), 1));
    ZV_MACHINE_LOCK_RELEASE(other->machineLock(), other->name());
    ASSERT_EQ(other->runclasspath.locate_value(cls->name, nullptr), nullptr);
    struct Case {
        const char *what;
        int state;
        std::vector<std::string> machines;
        int kept;           // the state it is filed under
        bool on_node2;      // it holds node2 and is charged there
        bool running_tree;  // in node2's running tree, else its pending tree
        const char *line;   // logged, or null
    };
    const Case cases[] = {
        {"running", STATE_RUNNING, {"node2"}, STATE_RUNNING, true, true, nullptr},
        {"starting", STATE_STARTING, {"node2"}, STATE_STARTING, true, false, nullptr},
        {"pending, taken as starting",
         STATE_PENDING,
         {"node2"},
         STATE_STARTING,
         true,
         false,
         nullptr},
        {"running on no machine of the configuration",
         STATE_RUNNING,
         {"elsewhere"},
         STATE_TERMINATED,
         false,
         false,
         "Step node1.NUM.0: reported running on elsewhere, which is no machine of the "
         "configuration; its machines are not taken.\n"},
        {"running on a machine without its class",
         STATE_RUNNING,
         {"node1"},
         STATE_TERMINATED,
         false,
         false,
         "Step node1.NUM.0: reported running on node1, which does not serve its class ;"},
        {"running without machines",
         STATE_RUNNING,
         {},
         STATE_TERMINATED,
         false,
         false,
         ">>>> No machines assigned to pending or running step node1.NUM.0; step discarded\n"},
        {"idle, machines named", STATE_IDLE, {"node2"}, STATE_IDLE, false, false, nullptr},
    };
    int number = 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ++number;
        const std::string id = "node1." + std::to_string(number) + ".0";
        const int tasks = other->tasks_running.getReal();
        const int steps = other->runningStepCount().getReal();
        LogCapture log(DBG_ALWAYS | DBG_DETAIL | DBG_JOBQUEUE);
        JobSpec listed = job("node1", number, {{0, c.state}});
        listed.steps[0].machines = c.machines;
        ASSERT_EQ(receive(jobListBytes({listed}, ListEnd::INTEGER), SendAllJobsCmd), 1);
        merge();
        cmStep *s = heldStep(id.c_str());
        if (c.kept == STATE_TERMINATED) {
            // Let go: no longer held, nothing charged.
            EXPECT_EQ(s, nullptr);
        } else {
            ASSERT_NE(s, nullptr) << log->text();
            EXPECT_EQ(s->state(), c.kept);
            // The names served once; the step's form now names its nodes'.
            EXPECT_EQ(s->runningOn().size(), 0);
        }
        EXPECT_EQ(other->tasks_running.getReal(), tasks + (c.on_node2 ? 1 : 0));
        EXPECT_EQ(other->runningStepCount().getReal(), steps + (c.on_node2 ? 1 : 0));
        if (c.on_node2) {
            ASSERT_GE(s->num_nodes, 1);
            EXPECT_EQ(s->num_nodes, 1);
            EXPECT_EQ(s->run_mach[0], other);
            EXPECT_EQ(s->first_run_mach, other);
            EXPECT_EQ(s->runningOnNames().size(), 1);
            EXPECT_STREQ(s->runningOnNames()[0].c_str(), "node2");
            cm::thecm->lockQueues("test");
            // Filed where a step started here would be: taking it out works
            // once, and it goes back.
            const int out = c.running_tree ? other->dequeue_running(s) : other->dequeue_pending(s);
            EXPECT_EQ(out, 1);
            if (out == 1) {
                EXPECT_EQ(c.running_tree ? other->enqueue_running(s) : other->enqueue_pending(s),
                          1);
            }
            cm::thecm->unlockQueues("test");
        } else if (s != nullptr) {
            EXPECT_TRUE(s->runMachEmpty());
        }
        if (c.line != nullptr) {
            std::string line(c.line);
            line.replace(line.find("NUM"), 3, std::to_string(number));
            EXPECT_TRUE(log->contains(line)) << log->text();
        }
        EXPECT_FALSE(log->contains("No machines assigned") && c.on_node2) << log->text();
        // Let go while node2 still has its record of the class.
        if (s != nullptr) {
            s->get_ref("test");
            cm::thecm->lockQueues("test");
            ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
            cm::thecm->dequeue_step(s);
            s->state(STATE_TERMINATED);
            cm::thecm->enqueue_step(s);
            ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
            cm::thecm->unlockQueues("test");
            s->rel_ref("test");
        }
    }
    // The record names the class, which goes with the test.
    deleteAllRecords(other->runclasspath);
}

}  // namespace

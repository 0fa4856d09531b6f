// The central manager's time-delay queues driven by the fake clock: steps
// released from the deferred queue, rejected pairs expiring, completed jobs
// retired by the inactive queue, and the time orderings of all ten queues.
#include "cm/timed/ThreadQueues.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cm/reservation/cmReservation.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmJob.h"
#include "cm/timed/RejectedStepMach.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/Clock.h"
#include "tests/cm/cmAdmissionFixture.h"
#include "tests/peers/FakeStartd.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QueueProbe.h"
#include "tests/support/WaitFor.h"

// The tests take the queues lock around the calls as the callers do.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

constexpr time_t T = 1800000000;

int refs(Context *c) {
    return c->display_ref();
}

class ThreadQueuesTest : public AdmissionFixture {
protected:
    void SetUp() override {
        AdmissionFixture::SetUp();
        ASSERT_EQ(readTestConfiguration("SYSPRIO = 50\n"
                                        "user default {\n}\ngroup default {\n}\n"
                                        "class default {\n  user default {\n  }\n}\n"
                                        "class batch {\n  user default {\n  }\n}\n"
                                        "machine node1 {\n}\nmachine node2 {\n}\n"),
                  0);
        for (const char *n : {"node1", "node2"}) {
            node.push_back(dynamic_cast<cmMachine *>(Machine::find_machine(n)));
            ASSERT_NE(node.back(), nullptr);
        }
        process->NegotiatorTime = T - 1000;
        delete process->the_scheduler;
        process->the_scheduler = new HoldandDefer;
        process->the_scheduler->internal_scheduler = HOLD_AND_DEFER_ALGO;
    }
    void TearDown() override {
        for (cmStep *s : steps) process->deferredqueue.dequeue(s);
        for (cmMachine *m : node) m->rel_ref("test");
        AdmissionFixture::TearDown();
        // The queue threads are armed on the fake clock: they end first.
        process.reset();
    }

    // The queues lock taken and given back: whatever a queue pass did under
    // it is seen by the test thread.
    void settle() {
        cm::thecm->lockQueues("test");
        cm::thecm->unlockQueues("test");
    }
    Step::state_code stateOf(cmStep *s) {
        settle();
        return s->state();
    }
    // Moves the clock on by ms and has the queue run a pass at the instant
    // reached, whether or not anything is due then, and waits until that
    // pass has ended: the queue's timer is set to go off at that instant,
    // and the pass sets it again for next_ms (no other timer of the test is
    // due by then). What the queue left undone is then undone at that
    // instant, not merely not done yet.
    bool passAt(TimeDelayQueue &queue, int ms, long long next_ms) {
        clock.advance(ms - 1);
        queue.update_interval(1);
        clock.advance(1);
        return clock.waitForTimerDueBy(next_ms);
    }
    // Waits for the queue's pass to end and runs no more: a pass that goes
    // on logging must not outlive the test's log capture.
    static void stopPasses(TimeDelayQueue &queue) {
        queue.update_interval(0);
        queue.wait_till_inactive();
    }
    std::vector<std::string> deferredIds() {
        std::vector<std::string> ids;
        process->deferredqueue.scan(
            [](Context *c, void *out, void *) {
                static_cast<std::vector<std::string> *>(out)->push_back(
                    static_cast<cmStep *>(c)->id());
            },
            &ids, nullptr);
        return ids;
    }

    FakeClock clock{T};
    std::vector<cmMachine *> node;
};

// ---- deferred queue ----

TEST_F(ThreadQueuesTest, DeferredStepsBecomeIdleAtTheirTimeInIdentifierOrder) {
    const struct {
        const char *name;
        int max_delay;
    } cases[] = {{"negotiation loop waits", 5}, {"no maximum delay", 0}};
    // Before the queue's thread starts, which logs into it.
    LogCapture log(DBG_DETAIL | DBG_SCHEDULE);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        log->clear();
        process->MaxCMInterval = c.max_delay;
        process->cm_event.reset();
        const time_t at = clock.now() + 10;
        // Deferred in the other order than their identifiers.
        cmStep *later_id = step("ann", "batch", 0, 0);
        cmStep *first_id = step("ann", "batch", 0, 0);
        later_id->id((std::string("node1.2.b") + c.name).c_str());
        first_id->id((std::string("node1.2.a") + c.name).c_str());
        for (cmStep *s : {later_id, first_id}) {
            s->stepVars().startdate(at);
            enter(s);
            ASSERT_EQ(stateOf(s), STATE_DEFERRED);
            EXPECT_TRUE(notQueued(s));
        }
        ASSERT_EQ(deferredIds(), (std::vector<std::string>{first_id->id(), later_id->id()}));

        ASSERT_TRUE(clock.waitForArmedTimers(1));
        ASSERT_TRUE(passAt(process->deferredqueue, 9999, at * 1000LL));
        EXPECT_EQ(stateOf(first_id), STATE_DEFERRED);
        EXPECT_EQ(stateOf(later_id), STATE_DEFERRED);
        clock.advance(1);
        ASSERT_TRUE(waitFor(
            [&] { return log->count("DeferredQueue:process requests NEGOTIATOR CYCLE\n") == 2; }));
        ASSERT_TRUE(clock.waitForArmedTimers(1));  // the pass has ended
        for (cmStep *s : {first_id, later_id}) {
            EXPECT_EQ(stateOf(s), STATE_IDLE);
            EXPECT_TRUE(admitted(s)) << s->id();
            EXPECT_FALSE(s->uclass_rec->find_notqueued_step(s)) << s->id();
        }
        EXPECT_TRUE(deferredIds().empty());
        const std::string text = log->text();
        size_t one = text.find("Released step " + std::string(first_id->id()) + "\n");
        size_t two = text.find("Released step " + std::string(later_id->id()) + "\n");
        ASSERT_NE(one, std::string::npos);
        ASSERT_NE(two, std::string::npos);
        EXPECT_LT(one, two);
        EXPECT_EQ(process->cm_event.isPosted() != 0, c.max_delay > 0);
        clock.advance(60000);  // past both, for the next case
    }
}

// The hold-until time of a queued step may change: the step keeps its place
// and is still taken out of the queue when it leaves the step queues.
TEST_F(ThreadQueuesTest, ADeferredStepWhoseHoldUntilTimeChangedStillLeavesTheQueue) {
    cmStep *s = step("ann", "batch", 0, 0);
    s->stepVars().startdate(clock.now() + 100);
    enter(s);
    ASSERT_EQ(stateOf(s), STATE_DEFERRED);
    cm::thecm->lockQueues("test");
    s->stepLock().p();
    s->holdUntil(clock.now() + 5000);
    EXPECT_EQ(process->deferredqueue.get_timestamp(s), static_cast<int>(clock.now() + 5000));
    cm::thecm->dequeue_step(s);
    EXPECT_EQ(s->state(), STATE_IDLE);
    s->stepLock().v();
    cm::thecm->unlockQueues("test");
    EXPECT_TRUE(deferredIds().empty());
    s->dequeue_usergroup_notqueued();
}

// ---- reject queue ----

TEST_F(ThreadQueuesTest, EachRejectedPairExpiresOnItsOwn) {
    const struct {
        const char *name;
        Step::state_code state;
        int max_delay;
        bool rescan;
        bool posted;
    } cases[] = {
        {"idle step", STATE_IDLE, 5, true, true},
        {"idle step, no maximum delay", STATE_IDLE, 0, true, false},
        {"running step", STATE_RUNNING, 5, false, false},
    };
    process->rejectqueue.update_delay_time(30);
    LogCapture log(DBG_DETAIL | DBG_SCHEDULE);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        log->clear();
        process->MaxCMInterval = c.max_delay;
        process->cm_event.reset();
        cmStep *s = step("ann", "batch", 0, 0);
        s->insertState(c.state);
        s->class_rec->flags = 0;
        s->step_stamp = 0;
        // The negotiation clock reads the time of day, not the fake clock.
        process->NegotiatorTime = time(nullptr) - 1000;
        const int base_refs = refs(s);
        auto *first = new RejectedStepMach(s, node[0]);
        auto *second = new RejectedStepMach(s, node[1]);
        EXPECT_EQ(refs(s), base_refs + 2);
        ASSERT_EQ(process->rejectqueue.enqueue(first), 1);
        s->rejectList.insert_last(first);
        clock.advance(5000);
        ASSERT_EQ(process->rejectqueue.enqueue(second), 1);
        s->rejectList.insert_last(second);
        EXPECT_EQ(first->reject_stamp.tv_sec, clock.now() - 5 + 30);
        EXPECT_EQ(second->reject_stamp.tv_sec, clock.now() + 30);

        clock.advance(25000);
        ASSERT_TRUE(waitFor([&] { return log->count("Removing rejected_step_mach") == 1; }));
        ASSERT_TRUE(clock.waitForArmedTimers(1));  // the pass has ended, armed for the second pair
        settle();
        EXPECT_TRUE(log->contains("Removing rejected_step_mach from rejectqueue for Step " +
                                  std::string(s->id()) + " rejected by machine node1 \n"));
        ASSERT_EQ(s->rejectList.size(), 1);
        EXPECT_EQ(s->rejectList.first(), second);
        EXPECT_TRUE(waitFor([&] { return refs(s) == base_refs + 1; }));  // first is gone
        EXPECT_EQ((s->class_rec->flags & ClassRec::CLASS_RESCAN) != 0, c.rescan);
        EXPECT_EQ(s->step_stamp > 0, c.rescan);
        EXPECT_EQ(log->count("RejectQueue::process requests NEGOTIATOR CYCLE\n"),
                  c.rescan ? 1u : 0u);
        EXPECT_EQ(process->cm_event.isPosted() != 0, c.posted);

        clock.advance(5000);
        ASSERT_TRUE(waitFor([&] { return log->count("Removing rejected_step_mach") == 2; }));
        settle();
        EXPECT_EQ(s->rejectList.size(), 0);
        EXPECT_TRUE(waitFor([&] { return refs(s) == base_refs; }));
        ASSERT_TRUE(clock.waitForArmedTimers(1));  // the pass has ended
    }
}

TEST_F(ThreadQueuesTest, ASecondRejectionBySameMachineInTheSameSecondIsRefused) {
    cmStep *s = step("ann", "batch", 0, 0);
    auto *pair = new RejectedStepMach(s, node[0]);
    auto *twin = new RejectedStepMach(s, node[0]);
    process->rejectqueue.update_delay_time(30);
    ASSERT_EQ(process->rejectqueue.enqueue(pair), 1);
    EXPECT_EQ(process->rejectqueue.enqueue(twin), 0);
    EXPECT_EQ(process->rejectqueue.dequeue(pair), 1);
    twin->get_ref("test");
    twin->rel_ref("test");
}

// ---- inactive queue ----

class InactiveQueueTest : public ThreadQueuesTest {
protected:
    void SetUp() override {
        ThreadQueuesTest::SetUp();
        job = newJob(7);
    }
    void TearDown() override {
        for (cmStep *s : steps) s->cm_job = nullptr;  // the steps outlive the jobs here
        for (cmJob *j : jobs) {
            process->inactivequeue.dequeue(j);
            string key(j->id());
            process->jobpath.dequeue(&key);
            j->rel_ref("test");
        }
        ThreadQueuesTest::TearDown();
    }
    cmJob *newJob(int number) {
        cmJob *j = dynamic_cast<cmJob *>(Job::createNew());
        j->get_ref("test");
        j->scheddHost("node1");
        j->number(number);
        j->createId();
        string key(j->id());
        EXPECT_EQ(process->jobpath.enqueue(j, &key), 1);
        jobs.push_back(j);
        return j;
    }
    // A completed step of the job, brought in as the job stream brings it:
    // indexed, then filed by the admission; the last one queues the job.
    cmStep *completedStep(cmJob *of = nullptr) {
        if (of == nullptr) of = job;
        cmStep *s = step("ann", "batch", 0, 0);
        s->id((std::string(of->id()) + "." + std::to_string(steps.size())).c_str());
        s->cm_job = of;
        of->addStep(s);
        of->job_new();
        s->cmStepFlags(cmStep::ACTIVE_STEP, true);
        s->insertState(STATE_COMPLETED);
        string key(s->id());
        EXPECT_EQ(process->global_steppath.enqueue(s, &key), 1);
        cm::thecm->lockQueues("test");
        cm::thecm->add_step_queue(s);
        cm::thecm->unlockQueues("test");
        return s;
    }
    bool indexed(cmStep *s) {
        string key(s->id());
        cmStep *found = process->global_steppath.find_r(&key);
        if (found != nullptr) found->rel_ref(nullptr);
        return found != nullptr;
    }
    bool jobIndexed(cmJob *j = nullptr) {
        string key((j != nullptr ? j : job)->id());
        cmJob *found = process->jobpath.find_r(&key);
        if (found != nullptr) found->rel_ref(nullptr);
        return found != nullptr;
    }
    int queuedJobs() {
        int n = 0;
        process->inactivequeue.scan(
            [](Context *, void *count, void *) { ++*static_cast<int *>(count); }, &n, nullptr);
        return n;
    }

    cmJob *job = nullptr;
    std::vector<cmJob *> jobs;
};

TEST_F(InactiveQueueTest, ACompletedJobIsRetiredAfterTheRemoveCompletedInterval) {
    LogCapture log(DBG_DETAIL);
    process->inactivequeue.update_delay_time(60);
    cmStep *a = completedStep();
    cmStep *b = completedStep();
    ASSERT_EQ(queuedJobs(), 1);
    EXPECT_TRUE(log->contains("Job " + std::string(job->id()) + " enqueued inactive\n"));
    EXPECT_EQ(job->inactive_stamp.tv_sec, clock.now() + 60);

    ASSERT_TRUE(clock.waitForArmedTimers(1));
    // The queue reads whole seconds: a pass a second before the time.
    ASSERT_TRUE(passAt(process->inactivequeue, 59000, (T + 60) * 1000LL));
    EXPECT_EQ(queuedJobs(), 1);
    clock.advance(1000);
    ASSERT_TRUE(waitFor([&] { return queuedJobs() == 0; }));
    ASSERT_TRUE(clock.waitForTimerDueBy((T + 60 + 86400) * 1000LL));  // the empty queue's day
    settle();
    EXPECT_TRUE(log->contains("Terminating job " + std::string(job->id()) + "\n"));
    for (cmStep *s : {a, b}) {
        EXPECT_EQ(s->state(), STATE_TERMINATED) << s->id();
        EXPECT_FALSE(indexed(s)) << s->id();
    }
    EXPECT_FALSE(jobIndexed());
}

TEST_F(InactiveQueueTest, JobsDueTogetherEndInOnePassInIdentifierOrder) {
    LogCapture log(DBG_DETAIL);
    process->inactivequeue.update_delay_time(60);
    cmJob *later = newJob(9);
    cmJob *earlier = newJob(8);
    completedStep(later);
    completedStep(earlier);
    ASSERT_EQ(queuedJobs(), 2);
    ASSERT_TRUE(clock.waitForArmedTimers(1));
    clock.advance(60000);
    ASSERT_TRUE(waitFor([&] { return queuedJobs() == 0; }));
    settle();
    const std::string text = log->text();
    size_t one = text.find("Terminating job " + std::string(earlier->id()) + "\n");
    size_t two = text.find("Terminating job " + std::string(later->id()) + "\n");
    ASSERT_NE(one, std::string::npos);
    ASSERT_NE(two, std::string::npos);
    EXPECT_LT(one, two);
    EXPECT_FALSE(jobIndexed(earlier));
    EXPECT_FALSE(jobIndexed(later));
}

TEST_F(InactiveQueueTest, AStepMissingFromTheStepIndexIsLoggedAndTheOthersStillEnd) {
    LogCapture log(DBG_DETAIL);
    process->inactivequeue.update_delay_time(60);
    cmStep *missing = completedStep();
    cmStep *other = completedStep();
    string key(missing->id());
    ASSERT_EQ(process->global_steppath.dequeue(&key), 1);
    const int missing_refs = refs(missing);

    ASSERT_TRUE(clock.waitForArmedTimers(1));
    clock.advance(60000);
    ASSERT_TRUE(waitFor([&] { return queuedJobs() == 0; }));
    ASSERT_TRUE(waitFor([&] { return refs(job) == 2; }));  // the pass's reference given back
    settle();
    EXPECT_TRUE(log->contains("Step " + std::string(missing->id()) +
                              " was not terminated because it was not found in steppath queue.\n"));
    EXPECT_EQ(missing->state(), STATE_COMPLETED);
    EXPECT_EQ(refs(missing), missing_refs);  // nothing given up for it
    EXPECT_EQ(other->state(), STATE_TERMINATED);
    EXPECT_TRUE(jobIndexed());  // one step of it is still known

    // The missing step ends as the queue would have ended it.
    ASSERT_EQ(process->global_steppath.enqueue(missing, &key), 1);
    cm::thecm->lockQueues("test");
    missing->stepLock().p();
    cm::thecm->dequeue_step(missing);
    missing->state(STATE_TERMINATED);
    cm::thecm->enqueue_step(missing);
    missing->stepLock().v();
    cm::thecm->unlockQueues("test");
    EXPECT_FALSE(jobIndexed());
}

TEST_F(InactiveQueueTest, AJobDueInTwoDaysWakesTheQueueAfterOneDayAndWaitsAgain) {
    process->inactivequeue.update_delay_time(2 * 86400);
    completedStep();
    ASSERT_EQ(queuedJobs(), 1);
    ASSERT_TRUE(clock.waitForArmedTimers(1));
    clock.advance(86400 * 1000);
    // The one-day wake finds the job not due and sleeps until it is.
    ASSERT_TRUE(clock.waitForTimerDueBy((T + 2 * 86400) * 1000LL));
    EXPECT_EQ(queuedJobs(), 1);
    clock.advance(86400 * 1000);
    EXPECT_TRUE(waitFor([&] { return queuedJobs() == 0; }));
    settle();  // the pass has ended its job
}

// ---- time orderings and stamps ----

TEST_F(ThreadQueuesTest, StepOrderingsCompareTheirStampsAsSigned32BitSecondsThenIdentifiers) {
    cmStep *a = step("ann", "batch", 0, 0);
    cmStep *b = step("ann", "batch", 0, 0);
    ASSERT_LT(strcmp(a->id(), b->id()), 0);
    const struct {
        const char *name;
        int (*compare)(void *, void *);
        std::function<void(cmStep *, int64_t)> stamp;
    } orderings[] = {
        {"deferred", step_date_compare, [](cmStep *s, int64_t t) { s->holdUntil(t); }},
        {"assigned", step_assigned_date_compare,
         [](cmStep *s, int64_t t) { s->assigned_stamp.tv_sec = t; }},
        {"hard limit", step_wallclock_hard_date_compare,
         [](cmStep *s, int64_t t) {
             s->_power_save_fudge = 120;
             s->set_expected_end_time(static_cast<int>(t - 120));
         }},
        {"soft limit", step_wallclock_soft_date_compare,
         [](cmStep *s, int64_t t) {
             s->_power_save_fudge = 0;
             s->set_soft_limit_end_time(static_cast<int>(t));
         }},
    };
    const struct {
        const char *name;
        int64_t a_stamp, b_stamp;
        int expect;
    } cases[] = {
        {"earlier first", 100, 200, -1},
        {"later second", 300, 200, 1},
        {"equal: identifiers", 100, 100, -1},
        {"negative before positive", -5, 5, -1},
    };
    for (const auto &o : orderings) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(o.name) + ": " + c.name);
            o.stamp(a, c.a_stamp);
            o.stamp(b, c.b_stamp);
            EXPECT_EQ(o.compare(a, b), c.expect);
            EXPECT_EQ(o.compare(b, a), -c.expect);
            EXPECT_EQ(o.compare(a, a), 0);
        }
    }
    // A 64-bit hold-until time is cut to its low 32 bits.
    a->holdUntil((int64_t(1) << 32) + 10);
    b->holdUntil(20);
    EXPECT_EQ(step_date_compare(a, b), -1);
}

TEST_F(ThreadQueuesTest, RejectedPairsOrderByStampThenStepThenMachine) {
    cmStep *a = step("ann", "batch", 0, 0);
    cmStep *b = step("ann", "batch", 0, 0);
    RejectedStepMach a1(a, node[0]), a2(a, node[1]), b1(b, node[0]);
    for (auto *p : {&a1, &a2, &b1}) {
        p->get_ref("test");  // the test's own
        p->reject_stamp.tv_sec = 100;
    }
    EXPECT_EQ(step_rejected_date_compare(&a1, &a2), -1);  // machine names
    EXPECT_EQ(step_rejected_date_compare(&a2, &b1), -1);  // steps before machines
    EXPECT_EQ(step_rejected_date_compare(&a1, &a1), 0);
    b1.reject_stamp.tv_sec = 99;
    EXPECT_EQ(step_rejected_date_compare(&a1, &b1), 1);
}

TEST_F(ThreadQueuesTest, JobsOrderByInactiveStampThenIdentifier) {
    cmJob *x = dynamic_cast<cmJob *>(Job::createNew());
    cmJob *y = dynamic_cast<cmJob *>(Job::createNew());
    for (auto [j, n] : {std::pair{x, 1}, std::pair{y, 2}}) {
        j->get_ref("test");
        j->scheddHost("node1");
        j->number(n);
        j->createId();
    }
    x->inactive_stamp = {100, 999999};
    y->inactive_stamp = {100, 0};
    EXPECT_EQ(job_date_compare(x, y), -1);  // microseconds do not count
    y->inactive_stamp.tv_sec = 99;
    EXPECT_EQ(job_date_compare(x, y), 1);
    x->rel_ref("test");
    y->rel_ref("test");
}

TEST_F(ThreadQueuesTest, ReservationStampsOfTheirQueues) {
    cmReservation r("node1.r.1");
    r.get_ref("test");
    r.setReservationStartTime(T + 1000);
    r.setReservationSetupTime(300);
    r.setReservationDuration(600);
    EXPECT_EQ(process->reservationsetupqueue.get_timestamp(&r), T + 700);
    EXPECT_EQ(process->reservationstartqueue.get_timestamp(&r), T + 1000);
    EXPECT_EQ(process->reservationendqueue.get_timestamp(&r), T + 1600);
    // A waiting flexible reservation ends at its expiration time.
    r.setReservationType(2);
    r.setReservationExpiration(T + 1200);
    EXPECT_EQ(process->reservationendqueue.get_timestamp(&r), T + 1200);
}

// ---- wall-clock limit queues ----

// At a step's limit time the step leaves its queue and the execution daemon
// of its first machine is told; the step's state stays as it was.
TEST_F(ThreadQueuesTest, AtTheLimitTimeTheFirstMachinesExecutionDaemonIsTold) {
    // Before the fake, whose thread logs, and gone after it.
    LogCapture log(DBG_ALWAYS | DBG_DETAIL);
    FakeStartd startd;
    ASSERT_TRUE(startd.ok());
    ASSERT_EQ(readTestConfiguration(
                  "SYSPRIO = 50\nSTARTD_STREAM_PORT = " + std::to_string(startd.port()) +
                  "\nuser default {\n}\ngroup default {\n}\n"
                  "class default {\n  user default {\n  }\n}\n"
                  "class batch {\n  user default {\n  }\n}\n"
                  "machine node1 {\n}\nmachine localhost {\n}\n"),
              0);
    cmMachine *local = dynamic_cast<cmMachine *>(Machine::find_machine("localhost"));
    ASSERT_NE(local, nullptr);
    node.push_back(local);
    struct Case {
        const char *name;
        TimeDelayQueue *queue;
        std::function<void(cmStep *, int)> end;
        int type;
        const char *reached;
        const char *removed;
        int soft_mark;
    };
    const Case cases[] = {
        {"hard", &process->wallclockhardqueue,
         [](cmStep *s, int t) { s->set_expected_end_time(t); }, 2,
         "Step %s exceeded the hard wallclock limit\n",
         "WallClockHardQueue::process: Step %s removed from the queue\n", 0},
        {"soft", &process->wallclocksoftqueue,
         [](cmStep *s, int t) { s->set_soft_limit_end_time(t); }, 3,
         "Step %s has reached soft wallclock limit\n",
         "WallClockSoftQueue::process: Step %s removed from the queue\n", 1},
    };
    std::vector<FakeStartd::Limit> expected;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cmStep *s = step("ann", "batch", 0, 0);
        s->insertState(STATE_RUNNING);
        s->first_run_mach = local;
        s->_power_save_fudge = 120;
        const int at = static_cast<int>(clock.now()) + 10;
        c.end(s, at - 120);
        cm::thecm->lockQueues("test");
        ASSERT_EQ(c.queue->enqueue(s), 1);
        cm::thecm->unlockQueues("test");
        ASSERT_TRUE(clock.waitForTimerDueBy(at * 1000LL));
        ASSERT_TRUE(passAt(*c.queue, 9999, at * 1000LL));
        EXPECT_TRUE(queuedOn(*c.queue, s));
        clock.advance(1);
        expected.push_back({s->id(), c.type});
        ASSERT_TRUE(startd.waitFor(expected.size()));
        EXPECT_EQ(startd.limits(), expected);
        EXPECT_EQ(stateOf(s), STATE_RUNNING);
        EXPECT_EQ(s->softWallClockLimitExpired(), c.soft_mark);
        EXPECT_FALSE(queuedOn(*c.queue, s));
        char line[256];
        snprintf(line, sizeof line, c.reached, s->id());
        EXPECT_EQ(log->count(line), 1u) << log->text();
        snprintf(line, sizeof line, c.removed, s->id());
        EXPECT_EQ(log->count(line), 1u) << log->text();
        stopPasses(*c.queue);
    }
    for (auto &q : process->verify_queues) EXPECT_EQ(q->waitIdle(10000), 0);
    process->verify_queues.clear();
}

// In simulator mode a due step leaves its queue and nothing is sent.
TEST_F(ThreadQueuesTest, InSimulatorModeADueStepLeavesItsQueueWithoutAnOrder) {
    process->zv_simulator = 1;
    LogCapture log(DBG_ALWAYS | DBG_DETAIL);
    for (TimeDelayQueue *queue : std::vector<TimeDelayQueue *>{&process->wallclockhardqueue,
                                                               &process->wallclocksoftqueue}) {
        cmStep *s = step("ann", "batch", 0, 0);
        s->insertState(STATE_RUNNING);
        s->first_run_mach = node[0];
        s->set_expected_end_time(static_cast<int>(clock.now()));
        s->set_soft_limit_end_time(static_cast<int>(clock.now()));
        cm::thecm->lockQueues("test");
        ASSERT_EQ(queue->enqueue(s), 1);
        cm::thecm->unlockQueues("test");
        ASSERT_TRUE(waitFor([&] { return !queuedOn(*queue, s); }));
        stopPasses(*queue);
        EXPECT_EQ(s->softWallClockLimitExpired(), 0);
    }
    EXPECT_FALSE(log->contains("exceeded the hard wallclock limit")) << log->text();
    EXPECT_FALSE(log->contains("has reached soft wallclock limit")) << log->text();
    EXPECT_FALSE(log->contains("left %p on the queue")) << log->text();
    EXPECT_TRUE(process->verify_queues.empty());
}

// A held step whose time ran out gives its machines back and waits again
// idle.
TEST_F(ThreadQueuesTest, TheAssignedQueueReleasesAHeldStepsMachinesAndQueuesItAgain) {
    LogCapture log(DBG_DETAIL | DBG_SCHEDULE);
    cmStep *s = step("ann", "batch", 0, 0);
    enter(s);
    process->assignedqueue.update_delay_time(30);
    cm::thecm->lockQueues("test");
    ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
    s->num_nodes = 1;
    ASSERT_EQ(process->assignedqueue.enqueue(s), 1);
    ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
    cm::thecm->unlockQueues("test");
    EXPECT_EQ(s->assigned_stamp.tv_sec, clock.now() + 30);
    ASSERT_TRUE(clock.waitForArmedTimers(1));
    clock.advance(30000);
    ASSERT_TRUE(
        waitFor([&] { return log->contains("AssignedQueue::process requests NEGOTIATOR"); }));
    EXPECT_TRUE(log->contains("Released processors held by step " + std::string(s->id()) + "\n"));
    EXPECT_EQ(stateOf(s), STATE_IDLE);
    EXPECT_EQ(s->num_nodes, 0);
    EXPECT_EQ(process->assignedqueue.dequeue(s), 0);
}

}  // namespace

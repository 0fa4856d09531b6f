// The pending work that transactions leave for the negotiation thread: which
// locks applying it takes, the order of the recorded pairs, the verification
// of a job-queue daemon's steps and the tap.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Job.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

// These tests hold a step's or the queues lock on some cases of a table and
// release it from another thread: the compiler's lock analysis cannot
// follow them.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

// These are beginnings of lock trace lines, captured under DBG_LOCKING. A line is logged when a
// lock is asked for, so finding one shows that the pass went for that lock.
const char *const QUEUES_TAKEN =
    "Attempting to lock Queues lock in void cm::processPendingWork() for write";
const char *const SERVERPATH_TAKEN = "Attempting to lock serverpath for write";
const char *const COLLECTION_TAKEN = "Attempting to lock JobStartPreemptCollection for write";

// Polls until the condition holds, yielding between tries. The 30 second bound turns a condition
// that never comes into a false result the caller can assert on, instead of a hang.
bool until(const std::function<bool()> &cond) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

class CmPendingWorkTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        ASSERT_EQ(readTestConfiguration(""), 0);
        process = std::make_unique<cm>();
        process->the_scheduler = new HoldandDefer;
    }
    // Drops the reference newStep took on each step. The fair-share table is deleted here, while
    // process still exists, because the fixture's members are destroyed only after TearDown
    // returns.
    void TearDown() override {
        for (cmStep *s : steps) s->rel_ref("test");
        delete process->globalCMFairShareHashtable;
    }
    // The "test" reference keeps the step alive until TearDown, so a test can still read it after
    // a pass has released the references that came with the recorded pairs.
    cmStep *newStep(const char *id) {
        cmStep *s = new cmStep;
        s->id(id);
        s->get_ref("test");
        steps.push_back(s);
        return s;
    }
    // Records the pair with a reference of its own, as a transaction does.
    void record(cmStep *s, AllCommands code) {
        s->get_ref("transaction");
        process->pendingStatusUpdate(s, code);
    }
    std::unique_ptr<cm> process;
    std::vector<cmStep *> steps;
};

// In each row the first four flags set up the work and the last three name the locks expected. A
// pair needs Queues and serverpath, and JobStartPreemptCollection as well under Hard, while new
// jobs alone need just Queues under either scheduler.
TEST_F(CmPendingWorkTest, OnlyTheLocksTheWorkNeedsAreTaken) {
    struct Case {
        const char *what;
        bool backfill, pair, new_job, verify;
        bool queues, serverpath, collection;
    } cases[] = {
        {"nothing to do", false, false, false, false, false, false, false},
        {"new jobs only", false, false, true, false, true, false, false},
        {"a pair", false, true, false, false, true, true, false},
        {"a verification", false, false, false, true, true, true, false},
        {"a pair under the backfill scheduler", true, true, false, false, true, true, true},
        {"new jobs under the backfill scheduler", true, false, true, false, true, false, false},
    };
    cmStep *step = newStep("m1.1.0");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        delete process->the_scheduler;
        // The scheduler object and its internal_scheduler code are changed together, so that they
        // agree on the algorithm whichever of the two the pass looks at.
        process->the_scheduler = c.backfill ? static_cast<Scheduler *>(new Hard) : new HoldandDefer;
        process->the_scheduler->internal_scheduler = c.backfill ? HARD_ALGO : HOLD_AND_DEFER_ALGO;
        cmJob *job = new cmJob;
        // This reference outlives the merge, which releases the list's own, so the job stays valid
        // until the end of the case.
        job->get_ref("test");
        if (c.pair) record(step, JobStartedCmd);
        // One lock covers both the list of new jobs and verify_steps_needed. It is let go before
        // the pass runs, since the pass reads the same data.
        process->new_jobs_lock.p();
        // The list holds a reference of its own, which the merge releases.
        if (c.new_job) {
            job->get_ref("list");
            process->new_jobs_list.insert(job);
        }
        process->verify_steps_needed = c.verify;
        process->new_jobs_lock.v();
        {
            // The capture lives for one pass only: lock lines from an earlier case would otherwise
            // satisfy or spoil the checks of the next.
            LogCapture log(DBG_LOCKING);
            process->processPendingWork();
            EXPECT_EQ(log->contains(QUEUES_TAKEN), c.queues);
            EXPECT_EQ(log->contains(SERVERPATH_TAKEN), c.serverpath);
            EXPECT_EQ(log->contains(COLLECTION_TAKEN), c.collection);
        }
        EXPECT_EQ(process->pendingStatusUpdates(), 0);
        process->new_jobs_lock.p();
        EXPECT_FALSE(process->verify_steps_needed);
        // Emptied before the test gives up its own reference, so that the list cannot carry this
        // case's job into the next one.
        process->new_jobs_list.clear();
        process->new_jobs_lock.v();
        job->rel_ref("test");
    }
}

TEST_F(CmPendingWorkTest, PairsApplyInRecordedOrderAndEachReleasesItsStep) {
    cmStep *step = newStep("m1.2.0");
    // Taken before the pairs are recorded. Each record adds one reference, three in all, so an
    // equal count after the pass proves that each pair gave its own back.
    int refs = step->display_ref();
    record(step, JobStartedCmd);
    record(step, JobCompletedCmd);
    record(step, RemoteJobStartedCmd);
    EXPECT_EQ(process->pendingStatusUpdates(), 3);
    // Three records leave the value at 1: it marks that something changed and does not count the
    // pairs.
    EXPECT_EQ(process->inbound_updated_queue, 1);
    LogCapture log(DBG_ALWAYS);
    process->processPendingWork();
    std::string text = log->text();
    // The idle step fits neither report: each apply says so.
    size_t started = text.find("Step m1.2.0 not found in pending queue by JobStarted command.\n");
    size_t completed = text.find("Step m1.2.0 found neither pending, starting, running");
    // Both texts must be found before their places are compared: npos is the largest size_t, so a
    // missing second text would pass the order check.
    ASSERT_NE(started, std::string::npos);
    ASSERT_NE(completed, std::string::npos);
    EXPECT_LT(started, completed);
    // The pass has no handling for the third pair's command. It logs the error and still drops the
    // pair and its reference, as the two counts below confirm.
    EXPECT_TRUE(
        log->contains("ERROR: This function does not process command 175 for step m1.2.0\n"));
    EXPECT_EQ(step->display_ref(), refs);
    EXPECT_EQ(process->pendingStatusUpdates(), 0);
}

// Reports record without a lock while a pass moves the pairs out: every
// pair comes out once, and each reporter's pairs in the order it recorded
// them.
TEST_F(CmPendingWorkTest, PairsRecordedByManyThreadsComeOutOnceInTheirOrder) {
    constexpr int REPORTERS = 8;
    constexpr int PAIRS = 3000;
    const AllCommands codes[] = {JobStartedCmd, JobCompletedCmd, JobRemovedCmd, JobVacatedCmd,
                                 JobRejectedCmd};
    // Not periodic, so that pairs swapped within a reporter show.
    auto code_of = [&](int reporter, int k) { return codes[(k * k + reporter) % 5]; };
    std::vector<cmStep *> reporter_step;
    for (int r = 0; r < REPORTERS; ++r)
        reporter_step.push_back(newStep(("m2." + std::to_string(r) + ".0").c_str()));

    std::vector<cmStep *> out_steps;
    std::vector<AllCommands> out_codes;
    // Takes whatever is recorded at the moment and appends it to the two result vectors, where
    // equal indexes belong to one pair. The vectors need no lock: the pass thread alone calls this
    // until it is joined, and the main thread only afterwards.
    auto move_out = [&] {
        SimpleVector<cmStep *> s;
        SimpleVector<AllCommands> c;
        int n = process->pendingStatusUpdates(s, c);
        EXPECT_EQ(n, s.size());
        EXPECT_EQ(n, c.size());
        for (int i = 0; i < n; ++i) {
            out_steps.push_back(s[i]);
            out_codes.push_back(c[i]);
        }
    };
    // Counts the reporters that have finished. Each adds itself after its last record, so at 8 no
    // further pair can arrive.
    std::atomic<int> done{0};
    std::thread pass([&] {
        Thread::setup();
        while (done.load() < REPORTERS) move_out();
    });
    std::vector<std::thread> reporters;
    for (int r = 0; r < REPORTERS; ++r)
        reporters.emplace_back([&, r] {
            for (int k = 0; k < PAIRS; ++k) record(reporter_step[r], code_of(r, k));
            ++done;
        });
    for (auto &t : reporters) t.join();
    pass.join();
    // The pass may see the last reporter finish right after a move that missed its final pairs.
    // This call, made when all threads are joined, collects that rest.
    move_out();

    EXPECT_EQ(process->pendingStatusUpdates(), 0);
    ASSERT_EQ(out_steps.size(), static_cast<size_t>(REPORTERS * PAIRS));
    // Holds, for each reporter, the index of the pair expected next. Reporters may interleave
    // freely, but each one's codes must follow its own sequence: reporter 2 starts with indexes 2,
    // 3 and 1 into codes, for k = 0, 1 and 2.
    std::vector<int> next(REPORTERS, 0);
    for (size_t i = 0; i < out_steps.size(); ++i) {
        int r =
            static_cast<int>(std::find(reporter_step.begin(), reporter_step.end(), out_steps[i]) -
                             reporter_step.begin());
        // A step that belongs to no reporter gives r == REPORTERS, which must stop the test before
        // next is indexed with it.
        ASSERT_LT(r, REPORTERS);
        ASSERT_EQ(out_codes[i], code_of(r, next[r])) << "reporter " << r << ", pair " << next[r];
        ++next[r];
        // Moving the pairs out hands their references to the caller. No pass applies these pairs,
        // so the test releases them itself.
        out_steps[i]->rel_ref("transaction");
    }
}

// The three steps cover the three outcomes: gone stays marked and is terminated, back loses its
// mark while the pass is under way, and kept was never marked.
TEST_F(CmPendingWorkTest, VerificationTerminatesOnlyStepsStillMarked) {
    cmStep *gone = newStep("m1.3.0");
    cmStep *back = newStep("m1.4.0");
    cmStep *kept = newStep("m1.5.0");
    gone->cmStepFlags(cmStep::VERIFY_STEP, true);
    back->cmStepFlags(cmStep::VERIFY_STEP, true);
    // The step that goes is filed where its state says: a held step, which
    // the admission leaves in its user's and group's not-queued queues.
    ClassRec cls("small");
    UserRec user("ann");
    GroupRec group("grp");
    AuxClassRec uclass(&cls, step_prio_compare);
    AuxClassRec gclass(&cls, step_prio_compare);
    user.steps_total = 1;
    group.steps_total = 1;
    gone->class_rec = &cls;
    gone->user_rec = &user;
    gone->group_rec = &group;
    gone->uclass_rec = &uclass;
    gone->gclass_rec = &gclass;
    gone->insertState(STATE_HOLD);
    cm::thecm->lockQueues("test");
    cm::thecm->add_to_user(gone);
    ASSERT_EQ(cm::thecm->enqueue_hold(gone), 1);
    cm::thecm->unlockQueues("test");
    for (cmStep *s : {gone, back, kept}) {
        string key(s->id());
        ASSERT_EQ(process->global_steppath.enqueue(s, &key), 1);
    }
    // The pass must leave no reference of its own on back, even though it skips the step in the
    // end.
    int refs = back->display_ref();
    process->new_jobs_lock.p();
    process->verify_steps_needed = true;
    process->new_jobs_lock.v();

    LogCapture log(DBG_ALWAYS);
    // back is reported again between its collection and its turn: the
    // collection reads it, its turn waits to write it.
    back->stepLock().pr();
    // The pass needs a thread of its own, since it blocks on back's lock, which this thread holds.
    std::thread pass([&] {
        Thread::setup();
        process->processPendingWork();
    });
    // The removal message for gone shows that the collection is over. Clearing back's mark any
    // earlier could keep it from being collected at all, and the second look at the mark would go
    // untested.
    ASSERT_TRUE(until([&] {
        return log->contains(
            "cm::verify_steps: Remove step m1.3.0 which is no longer reported by its schedd.\n");
    }));
    // Cleared before the lock is released, so that the pass cannot reach its turn on back while
    // the mark still stands.
    back->cmStepFlags(cmStep::VERIFY_STEP, false);
    back->stepLock().v();
    pass.join();

    EXPECT_EQ(gone->state(), STATE_TERMINATED);
    EXPECT_EQ(back->state(), STATE_IDLE);
    EXPECT_EQ(kept->state(), STATE_IDLE);
    EXPECT_FALSE(log->contains("Remove step m1.4.0"));
    EXPECT_FALSE(log->contains("Remove step m1.5.0"));
    EXPECT_EQ(back->display_ref(), refs);
    EXPECT_EQ(uclass.find_notqueued_step(gone), nullptr);
    EXPECT_EQ(gclass.find_notqueued_step(gone), nullptr);
    EXPECT_EQ(user.steps_total, 0);
    for (cmStep *s : {gone, back, kept}) {
        string key(s->id());
        process->global_steppath.dequeue(&key);
    }
}

TEST_F(CmPendingWorkTest, ATapAppliesOrPostsOnlyAfterAChange) {
    struct Case {
        const char *what;
        int changed, max_delay;
        bool holds_queues;
        bool posted, applied;
    } cases[] = {
        {"no change since the last tap", 0, 0, false, false, false},
        {"a change with a maximum delay", 1, 60, false, true, false},
        {"a change without a maximum delay", 1, 0, false, false, true},
        {"a change while the caller holds the queues", 1, 0, true, true, false},
    };
    cmStep *step = newStep("m1.6.0");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        process->MaxCMInterval = c.max_delay;
        record(step, JobStartedCmd);
        // Set after record, which raises the value to 1 itself. The first case needs a pending
        // pair together with a value of 0, to show that the tap goes by this value and not by the
        // pairs.
        process->inbound_updated_queue = c.changed;
        // The tap runs in the thread that already holds Queues, so the work cannot be applied in
        // place. It is posted, although the delay of 0 would otherwise have it applied at once.
        if (c.holds_queues) cm::thecm->lockQueues("test");
        process->tapNegotiatorThread();
        if (c.holds_queues) cm::thecm->unlockQueues("test");
        EXPECT_EQ(process->cm_event.isPosted() != 0, c.posted);
        if (c.posted) {
            EXPECT_EQ(process->cm_event.postedCode(), 1);
        }
        EXPECT_EQ(process->pendingStatusUpdates() == 0, c.applied);
        EXPECT_EQ(process->inbound_updated_queue, 0);
        // A posted case leaves its event set and its pair pending, and the first case leaves its
        // pair. Both are cleared here, with Queues free again, so the next case starts from
        // nothing.
        process->cm_event.reset();
        process->processPendingWork();
    }
}

}  // namespace

/*
 * Drives single steps, mostly outside any queue, through decoding, ordering, priority, dependency,
 * time and job key handling. Tests set the fields and records a method reads, call it and compare
 * the result, and several use a captured log to tell which path was taken. Cases that need user,
 * group or class records read the default stanzas first, and those that need job keys or the
 * inactive queue make a cm object first.
 */
#include "cm/cmStep.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "cm/AuxClassRec.h"
#include "cm/ClassRec.h"
#include "cm/GroupRec.h"
#include "cm/UserRec.h"
#include "cm/cm.h"
#include "cm/cmJob.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/TransAction.h"
#include "lib/sdo/Element.h"
#include "lib/util/Expression.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryStream.h"
#include "tests/support/TestConfig.h"

namespace {

// Records read their limits from the stanzas in force.
const char *const DEFAULT_STANZAS = "user default {\n}\ngroup default {\n}\nclass default {\n}\n";

// Decodes the XDR ints into the step; the read's result.
int decodeInts(cmStep &into, std::initializer_list<int> ints) {
    // The ints are written to a memory stream, which must be rewound before it is read back.
    // route_decode() takes a pointer to the Element, here already set to the step to fill.
    MemoryStream s;
    for (int i : ints) s.route(i);
    s.rewind();
    Element *e = &into;
    return Element::route_decode(s, e);
}

TEST(cmStepStates, DecodedMigrationStatesAreStoredAsRunningOthersUnchanged) {
    struct Case {
        int sent;
        int stored;
    };
    const Case cases[] = {
        {STATE_MIGRATE_PENDING, STATE_RUNNING},       {STATE_MIGRATE_RUNNING, STATE_RUNNING},
        {STATE_MIGRATE_PAUSED, STATE_RUNNING},        {STATE_MIGRATE_TERMINATING, STATE_RUNNING},
        {STATE_REMOVE_PENDING, STATE_REMOVE_PENDING}, {STATE_HOLD, STATE_HOLD},
    };
    for (const Case &c : cases) {
        cmStep *step = new cmStep;
        step->get_ref("test");
        // The order on the stream is the step type, the variable, the type of its value, the value
        // and the end mark.
        ASSERT_TRUE(
            decodeInts(*step, {ZV_StepType, ZV_VarStepState, ZV_IntegerType, c.sent, ZV_SpecEnd}))
            << c.sent;
        EXPECT_EQ(step->state(), c.stored) << c.sent;
        step->rel_ref("test");
    }
}

// Steps that are not in any index; their keys are set directly.
struct Keys {
    bool ordered;
    int queue_prio;
    int adj_q_date;
    unsigned count;
};

// Sets all four keys the comparison tests vary, so no key is left at a default that could decide
// the order by itself.
void setKeys(cmStep &s, const Keys &k) {
    s.flags(k.ordered ? Step::FLAG_ORDERED : 0);
    s.queueSysprio(k.queue_prio);
    s.adj_q_date = k.adj_q_date;
    s.StepCnt = k.count;
}

TEST(cmStepOrder, TheFirstDifferingKeyDecides) {
    struct Case {
        const char *name;
        Keys a, b;
        int expected;
    };
    // In each row the keys after the deciding one favour the other step. In the second row
    // priority 5 beats 4 although the date, 500 against 1, and the count, 9 against 1, point the
    // other way.
    const Case cases[] = {
        {"favoured job beats higher priority", {true, 1, 500, 9}, {false, 100, 1, 1}, -1},
        {"higher queue priority first", {false, 5, 500, 9}, {false, 4, 1, 1}, -1},
        {"earlier date first", {false, 5, 100, 9}, {false, 5, 200, 1}, -1},
        {"equal keys fall to StepCnt", {false, 5, 100, 2}, {false, 5, 100, 1}, 1},
        {"all equal", {false, 5, 100, 2}, {false, 5, 100, 2}, 0},
    };
    for (const Case &c : cases) {
        cmStep a, b;
        setKeys(a, c.a);
        setKeys(b, c.b);
        EXPECT_EQ(step_prio_compare(&a, &b), c.expected) << c.name;
        // Swapping the arguments must negate the result, or a sort using this function would not
        // be consistent.
        EXPECT_EQ(step_prio_compare(&b, &a), -c.expected) << c.name;
    }
}

TEST(cmStepOrder, AFavouredUserSortsBeforeAHigherPriority) {
    ASSERT_EQ(readTestConfiguration(DEFAULT_STANZAS), 0);
    // The records are declared before the steps that point at them, so they outlive those steps.
    UserRec favoured("ann"), plain("bob");
    favoured.flags = 0x1;
    cmStep a, b;
    // Neither step has the ordered flag, so only the user's flag can put a, with priority 1,
    // before b, with priority 100.
    setKeys(a, {false, 1, 500, 9});
    setKeys(b, {false, 100, 1, 1});
    a.user_rec = &favoured;
    b.user_rec = &plain;
    EXPECT_EQ(step_prio_compare(&a, &b), -1);
}

TEST(cmStepSysprio, FixedPriorityIsKeptAndInputsAreNotRefreshed) {
    ASSERT_EQ(readTestConfiguration(DEFAULT_STANZAS), 0);
    UserRec user("ann");
    // The total of 7 would show up in user_total_jobs if the inputs were refreshed. It stays 0
    // because the fixed flag ends the calculation before that.
    user.steps_total = 7;
    cmStep s;
    s.user_rec = &user;
    s.queueSysprio(42);
    s.flags(Step::FLAG_SYSPRIO_FIXED);
    EXPECT_EQ(s.calculate_sysprio(), 42);
    EXPECT_EQ(s.user_total_jobs, 0);
}

TEST(cmStepSysprio, FailingEvaluationLogsAndGivesZero) {
    // No configuration is in force, so there is no SYSPRIO to evaluate.
    LogCapture log(DBG_ALWAYS);
    cmStep s;
    s.id("h.1.0");
    // A priority of 42 is set beforehand to show that a failed evaluation returns 0 and not the
    // old value.
    s.queueSysprio(42);
    EXPECT_EQ(s.calculate_sysprio(), 0);
    EXPECT_TRUE(log->contains("Cannot evaluate \"SYSPRIO\" for step h.1.0\n"));
}

TEST(cmStepSysprio, FetchAnswersTheVariablesIgnoringCase) {
    cmStep s;
    s._qdate = 1234;
    s.user_queued_jobs = 3;
    for (const char *name : {"qdate", "QDATE", "QDate"}) {
        Element *e = s.fetch(name);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(e->to_int(), 1234) << name;
        // Each fetch gives an element that the caller must deallocate.
        e->deallocate();
    }
    Element *e = s.fetch("userqueuedjobs");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->to_int(), 3);
    e->deallocate();
}

TEST(cmStepDependency, TextIsParsedAloneSoNoParenthesisChangesTheStatement) {
    struct Case {
        const char *text;
        int result;
        int value;
    };
    // Pasted between parentheses, "0) || (1" would read "(0) || (1)" and give 1. Parsed by itself
    // it is an error, as is the empty text; both return 0 and leave the value at -7.
    const Case cases[] = {
        {"QDate", 1, 1},
        {"0", 1, 0},
        {"0) || (1", 0, -7},
        {"", 0, -7},
    };
    for (const Case &c : cases) {
        cmStep s;
        s.id("h.1.0");
        s._qdate = 5;
        s.flags(Step::FLAG_DEPENDENT_STEP);
        s.dependency(c.text);
        int value = -7;
        EXPECT_EQ(s.dependencyCanBeEvaluated(&value), c.result) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
    // A step without the dependent flag returns 1 but does not write the value, so a caller must
    // not read it as a result.
    cmStep independent;
    int untouched = -7;
    EXPECT_EQ(independent.dependencyCanBeEvaluated(&untouched), 1);
    EXPECT_EQ(untouched, -7);
}

// Fixes the time of the current virtual space at V, so that the expected numbers do not depend on
// the real clock.
class cmStepTimes : public ::testing::Test {
protected:
    void SetUp() override {
        VirtualSpaces &vs = virtual_spaces();
        // The space is mapped and made current first, because the time is then set on whichever
        // space is current.
        vs.vsMap(0, 0);
        vs.setCurrentVirtualSpace(0);
        vs.setTimeAtCurrentVirtualSpace(V);
    }
    static constexpr long V = 1700000000;
};

TEST_F(cmStepTimes, RemainingTimeIsMeasuredFromTheCurrentSpace) {
    cmStep s;
    s.state(STATE_RUNNING);
    s.stepVars().wallClockLimit().hard(3600);
    s.set_expected_end_time(static_cast<int>(V + 100));
    // 100 seconds to the expected end plus 5 make 105. An earlier time, V - 50, gives the same, as
    // the current space's time is the base. For a later time, or with no end time set, the full
    // limit counts: 3600 + 5 = 3605.
    EXPECT_EQ(s.expectedWallClockRemaining(V), 105);
    EXPECT_EQ(s.expectedWallClockRemaining(V - 50), 105);
    EXPECT_EQ(s.expectedWallClockRemaining(V + 1), 3605);
    s.set_expected_end_time(0);
    EXPECT_EQ(s.expectedWallClockRemaining(V), 3605);
}

TEST_F(cmStepTimes, SumsSaturateInsteadOfWrapping) {
    cmStep s;
    // The end time is 2147483597, and 100 more would pass the largest int, so it stops at
    // 2147483647. The soft limit, 1 below the top, does the same when 2 are added.
    s.set_expected_end_time(2147483647 - 50);
    s.adj_expected_end_time(100);
    EXPECT_EQ(s.get_expected_end_time(), 2147483647);
    s.set_soft_limit_end_time(2147483647 - 1);
    s.adj_soft_limit_end_time(2);
    EXPECT_EQ(s.get_soft_limit_end_time(), 2147483647);
    // A limit near the top with the fudge and the 5 seconds added.
    s.stepVars().wallClockLimit().hard(2147483647);
    s.state(STATE_RUNNING);
    EXPECT_EQ(s.expectedWallClockRemaining(V + 1), 2147483647);
    EXPECT_EQ(s.expectedEndTime(V + 1), 2147483647);
    // A saturated end is no real point in time: the answer is false even for 2^40, which is far
    // beyond the largest int.
    EXPECT_FALSE(s.willEndBy(int64_t{1} << 40));
}

TEST(cmStepKeys, AScaleAcrossStepHoldsTheKeyShiftedAndGivesTheAllocatorsKeyBack) {
    cm process;
    LogCapture log(DBG_JOBQUEUE | DBG_DETAIL);
    // Keys 0 to 2 are taken, so the step is handed 3.
    for (int i = 0; i < 3; i++) ASSERT_EQ(process.createJobKey(), i);
    cmStep s;
    s.id("h.1.0");
    s.stepVars().scaleAcross(1);
    s.dispatched(1700000000);
    // Key 3 shifted left by 16 bits is 196608, which is 30000 in hexadecimal, the form the log
    // line below uses. The allocator itself still counts key 3 as in use.
    EXPECT_EQ(s.jobKey(), 196608);
    EXPECT_TRUE(log->contains("Adjusted Job Key 30000 assigned to step h.1.0"));
    EXPECT_NE(s.acctKey(), 0u);
    EXPECT_EQ(process.job_keys.inUse(3), 1);
    // Clearing the dispatch time gives key 3 back, so the shift has to be undone first. The last
    // known dispatch time survives the clearing.
    s.dispatched(0);
    EXPECT_EQ(s.jobKey(), -1);
    EXPECT_EQ(process.job_keys.inUse(3), 0);
    EXPECT_EQ(s.dispatched(), 0);
    EXPECT_EQ(s.last_known_dispatch_time, 1700000000);
}

// A transaction that records the order of its purges.
class RecordingTransaction : public OutboundTransAction {
public:
    // Holds a reference to the caller's vector, which must therefore outlive the transaction.
    RecordingTransaction(std::vector<int> &log, int n)
        : OutboundTransAction(133, SockStream), purged(log), number(n) {}
    void do_command() override {}
    void purge() override { purged.push_back(number); }

private:
    std::vector<int> &purged;
    int number;
};

TEST(cmStepTransactions, TerminationPurgesEveryQueuedTransactionInOrder) {
    std::vector<int> purged;
    cmStep s;
    RecordingTransaction *t[3];
    for (int i = 0; i < 3; i++) {
        t[i] = new RecordingTransaction(purged, i);
        // The test's own reference keeps each transaction alive once the step's list lets go, so
        // its count can still be read.
        t[i]->get_ref("queue");
        s.enqueued(t[i]);
    }
    s.purgeTransActions();
    EXPECT_EQ(purged, (std::vector<int>{0, 1, 2}));
    s.activeTransactionsLock("test");
    EXPECT_EQ(s.activeTransActions.size(), 0);
    s.activeTransactionsUnLock("test");
    // The list's references are gone: one dequeued later changes nothing.
    EXPECT_EQ(t[1]->display_ref(), 1);
    // Dequeuing a transaction no longer in the list must not drop a reference again; that would
    // take away the test's own.
    s.dequeued(t[1]);
    EXPECT_EQ(t[1]->display_ref(), 1);
    for (RecordingTransaction *x : t) x->rel_ref("queue");
}

TEST(cmStepMembershipDeathTest, EnqueueGroupTwiceIsFatal) {
    ASSERT_EQ(readTestConfiguration(DEFAULT_STANZAS), 0);
    ClassRec cls("small");
    cmStep s;
    s.id("h.1.0");
    s.class_rec = &cls;
    AuxClassRec group(&cls, step_prio_compare);
    s.gclass_rec = &group;
    s.enqueue_group();
    // EXPECT_DEATH runs the statement in a child process, so here the step is still queued exactly
    // once and the dequeue below succeeds. The second dequeue again dies only in a child.
    EXPECT_DEATH(s.enqueue_group(), "Step h.1.0 already in group class queue.");
    s.dequeue_group();
    EXPECT_DEATH(s.dequeue_group(), "Step h.1.0 not in group class queue.");
}

TEST(cmJobCounts, TheLastCompletedStepParksTheJobAndANewStepTakesItOff) {
    cm process;
    cmJob *job = new cmJob;
    job->get_ref("test");
    job->scheddHost("h");
    job->number(1);
    job->job_new();
    job->job_new();
    // Two steps were added, so the first completion returns 1 and the second 0, at which point the
    // job goes into the inactive queue.
    EXPECT_EQ(job->job_completed(), 1);
    EXPECT_EQ(job->job_completed(), 0);
    // Queued already: a second enqueue changes nothing.
    EXPECT_EQ(process.inactivequeue.enqueue(job), 0);
    job->job_new();
    // The new step has already taken the job off the queue, so this dequeue finds nothing to do
    // and returns 0.
    EXPECT_EQ(process.inactivequeue.dequeue(job), 0);
    job->rel_ref("test");
}

}  // namespace

#include "lib/job/Step.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/fwork/Debug.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/Clock.h"
#include "tests/support/LogCapture.h"

namespace {

bool endsWith(const std::string &line, const std::string &tail) {
    return line.size() >= tail.size() &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

// ---- the flag word ----

constexpr int EXCLUSIVE = Step::FLAG_CLASS_USER_MAXJOBS | Step::FLAG_CLASS_MAXJOBS |
                          Step::FLAG_USER_MAXJOBS | Step::FLAG_GROUP_MAXJOBS |
                          Step::FLAG_MAX_STEPS_SCHEDULED;
constexpr int MAX_TASKS = Step::FLAG_USER_MAXTASKS | Step::FLAG_GROUP_MAXTASKS |
                          Step::FLAG_CLASS_MAXTASKS | Step::FLAG_CLASS_USER_MAXTASKS;
// Marks no exclusive setter may touch.
constexpr int BYSTANDERS = Step::FLAG_USER_HOLD | Step::FLAG_IMMEDIATE | Step::FLAG_DEPENDENT_STEP;

struct ExclusiveCase {
    const char *setter;
    void (Step::*set)();
    int mark;
};

class ExclusiveMarks : public ::testing::TestWithParam<ExclusiveCase> {};

TEST_P(ExclusiveMarks, LeaveTheirOwnMarkTheOnlyOneOfTheFive) {
    // Every other exclusive mark set beforehand, and each one alone.
    std::vector<int> before = {EXCLUSIVE & ~GetParam().mark};
    for (int bit = 0; bit < 32; bit++)
        if ((EXCLUSIVE >> bit) & 1) before.push_back(static_cast<int>(1u << bit));
    for (int start : before) {
        Step s;
        s.flags(start | BYSTANDERS);
        (s.*GetParam().set)();
        EXPECT_EQ(s.flags() & EXCLUSIVE, GetParam().mark) << GetParam().setter << " from " << start;
        EXPECT_EQ(s.flags() & ~EXCLUSIVE, BYSTANDERS) << GetParam().setter;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Setters, ExclusiveMarks,
    ::testing::Values(
        ExclusiveCase{"setClassUserMaxJobs", &Step::setClassUserMaxJobs,
                      Step::FLAG_CLASS_USER_MAXJOBS},
        ExclusiveCase{"setClassMaxJobs", &Step::setClassMaxJobs, Step::FLAG_CLASS_MAXJOBS},
        ExclusiveCase{"setUserMaxJobs", &Step::setUserMaxJobs, Step::FLAG_USER_MAXJOBS},
        ExclusiveCase{"setGroupMaxJobs", &Step::setGroupMaxJobs, Step::FLAG_GROUP_MAXJOBS},
        ExclusiveCase{"setMaxStepsScheduled", &Step::setMaxStepsScheduled,
                      Step::FLAG_MAX_STEPS_SCHEDULED}));

struct ClearCase {
    const char *clearer;
    void (Step::*clear)();
    int cleared;
};

class ClearingMarks : public ::testing::TestWithParam<ClearCase> {};

TEST_P(ClearingMarks, ClearExactlyTheirMarks) {
    Step s;
    s.flags(-1);
    (s.*GetParam().clear)();
    EXPECT_EQ(s.flags(), ~GetParam().cleared) << GetParam().clearer;
}

INSTANTIATE_TEST_SUITE_P(
    Clearers, ClearingMarks,
    ::testing::Values(
        ClearCase{"clearMaxStepsScheduled", &Step::clearMaxStepsScheduled, EXCLUSIVE},
        ClearCase{"clearMaxJobs", &Step::clearMaxJobs,
                  (EXCLUSIVE & ~Step::FLAG_MAX_STEPS_SCHEDULED) | MAX_TASKS},
        ClearCase{"clearMaxTotalTasks", &Step::clearMaxTotalTasks, MAX_TASKS},
        ClearCase{"clearMaxQueued", &Step::clearMaxQueued,
                  Step::FLAG_USER_MAXQUEUED | Step::FLAG_GROUP_MAXQUEUED |
                      Step::FLAG_CLASS_USER_MAXQUEUED},
        ClearCase{"clearSystemHold", &Step::clearSystemHold,
                  Step::FLAG_SYSTEM_HOLD | Step::FLAG_MOVE_JOB_HOLD},
        ClearCase{"clearUserHold", &Step::clearUserHold, Step::FLAG_USER_HOLD},
        ClearCase{"clearModifyHold", &Step::clearModifyHold, Step::FLAG_MODIFY_HOLD},
        ClearCase{"clearMoveJobHold", &Step::clearMoveJobHold, Step::FLAG_MOVE_JOB_HOLD},
        ClearCase{"clearScheddDown", &Step::clearScheddDown, Step::FLAG_SCHEDD_DOWN}));

TEST(StepFlags, TheTopBitIsTheMaxStepsScheduledMark) {
    EXPECT_EQ(static_cast<unsigned int>(Step::FLAG_MAX_STEPS_SCHEDULED), 2147483648u);
}

TEST(StepFlags, TransientMaskHoldsTheRuntimeMarks) {
    int marks = Step::FLAG_JOB_USER_EXITS_OK | Step::FLAG_MOVE_JOB_HOLD | Step::FLAG_ORDERED |
                Step::FLAG_SYSTEM_HOLD | Step::FLAG_USER_HOLD | Step::FLAG_BULKXFER |
                Step::FLAG_USERXFER | Step::FLAG_MODIFY_HOLD;
    for (int bit = 16; bit <= 24; bit++) marks |= 1 << bit;
    EXPECT_EQ(Step::FLAG_CM_TRANSIENT_MASK, marks);
}

TEST(StepFlags, AnyHoldIsASystemHoldUntilEveryHoldIsCleared) {
    Step s;
    s.setMoveJobHold();
    s.setSystemHold();
    s.setUserHold(1);
    s.clearSystemHold();
    EXPECT_FALSE(s.moveJobHold());
    EXPECT_TRUE(s.userHold());
    EXPECT_TRUE(s.systemHold());
    s.clearUserHold();
    EXPECT_FALSE(s.systemHold());
    s.setModifyHold();
    EXPECT_TRUE(s.systemHold());
}

TEST(StepFlags, StripingWithMinNetworksOnlyForOne) {
    Step s;
    s.setStripingWithMinNetworks(1);
    EXPECT_EQ(s.flags(), Step::FLAG_STRIPING_MIN_NETWORKS);
    s.setStripingWithMinNetworks(2);
    EXPECT_EQ(s.flags(), 0);
}

// ---- state ----

TEST(StepState, ChangeLogsOldCurrentAndNewAndStampsTheTime) {
    FakeClock clock(1700000100);
    LogCapture log(DBG_DETAIL);
    Step s;
    s.id("node1.4.0");
    s.state(STATE_PENDING);
    clock.advance(5000);
    s.state(STATE_RUNNING);
    auto lines = log->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(
        endsWith(lines[0], "ZV: Step node1.4.0: state change IDLE(old)->IDLE(cur)->PENDING(new)\n"))
        << lines[0];
    EXPECT_TRUE(endsWith(
        lines[1], "ZV: Step node1.4.0: state change IDLE(old)->PENDING(cur)->RUNNING(new)\n"))
        << lines[1];
    EXPECT_EQ(s.state(), STATE_RUNNING);
    EXPECT_EQ(s.lastState(), STATE_PENDING);
    EXPECT_EQ(s.getStateForQuery(), STATE_RUNNING);
    EXPECT_EQ(s.stateEnteredTime(), 1700000105);
}

TEST(StepState, SettingThePresentStateChangesNothing) {
    FakeClock clock(1700000100);
    Step s;
    s.state(STATE_PENDING);
    clock.advance(60000);
    LogCapture log(DBG_DETAIL);
    s.state(STATE_PENDING);
    EXPECT_TRUE(log->lines().empty());
    EXPECT_EQ(s.lastState(), STATE_IDLE);
    EXPECT_EQ(s.stateEnteredTime(), 1700000100);
}

TEST(StepState, StateForQueryLogsTheReportedState) {
    LogCapture log(DBG_DETAIL);
    Step s;
    s.id("node1.4.0");
    s.stateForQuery(STATE_REMOVED);
    ASSERT_EQ(log->lines().size(), 1u);
    EXPECT_TRUE(endsWith(log->lines()[0], "ZV: Step node1.4.0: REMOVED from Schedd\n"));
    EXPECT_EQ(s.getStateForQuery(), STATE_REMOVED);
    EXPECT_EQ(s.state(), STATE_IDLE);
}

// ---- hold times ----

class StepHold : public ::testing::Test {
protected:
    FakeClock clock{1700000000};
    Step step;
};

TEST_F(StepHold, ReleaseAddsTheTimeSpentHeld) {
    step.setUserHold(1);
    clock.advance(30000);
    step.setUserHold(0);
    EXPECT_EQ(step.userHoldTime(), 30);
    EXPECT_EQ(step.lastHoldTime(), 0);
    step.setUserHold(1);
    clock.advance(12000);
    step.clearUserHold();
    EXPECT_EQ(step.userHoldTime(), 42);
}

TEST_F(StepHold, ReleasingAStepNeverHeldAddsNothing) {
    step.setUserHold(0);
    step.clearUserHold();
    EXPECT_EQ(step.userHoldTime(), 0);
}

TEST_F(StepHold, ASecondReleaseAddsNothing) {
    step.setUserHold(1);
    clock.advance(10000);
    step.setUserHold(0);
    clock.advance(10000);
    step.setUserHold(0);
    step.clearUserHold();
    EXPECT_EQ(step.userHoldTime(), 10);
}

TEST_F(StepHold, OtherValuesClearTheHoldAndRestamp) {
    step.setUserHold(1);
    clock.advance(10000);
    step.setUserHold(2);
    EXPECT_FALSE(step.userHold());
    EXPECT_EQ(step.lastHoldTime(), 1700000010);
    EXPECT_EQ(step.userHoldTime(), 0);
}

TEST_F(StepHold, SystemHoldStampsAndClearingResets) {
    step.setSystemHold();
    EXPECT_EQ(step.lastSystemHoldTime(), 1700000000);
    step.clearSystemHold();
    EXPECT_EQ(step.lastSystemHoldTime(), 0);
}

// ---- locks ----

TEST(StepLocks, StepLockTracesEachOperation) {
    LogCapture log(DBG_LOCKING);
    Step s;
    s.id("node1.4.0");
    s.contextLock(nullptr);
    s.contextUnLock(nullptr);
    s.contextReadLock(nullptr);
    s.contextUnLock(nullptr);
    auto lines = log->lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_NE(lines[0].find("Attempting to lock Step node1.4.0 for write, value = 1\n"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find(": Got Step write lock, value = 0\n"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("Releasing lock on Step node1.4.0 , value = 0\n"), std::string::npos)
        << lines[2];
    EXPECT_NE(lines[3].find("Attempting to lock Step node1.4.0 for read, value = 1\n"),
              std::string::npos)
        << lines[3];
    EXPECT_NE(lines[4].find(": Got Step read lock, value = 0\n"), std::string::npos) << lines[4];
    EXPECT_EQ(s.lockValue(), 1);
}

TEST(StepLocks, HistoryStreamOfAJobQueueDaemonTakesNoLock) {
    LogCapture log(DBG_LOCKING);
    char buf[16] = {};
    datum d{buf, sizeof buf};
    ZvStream history(d, XDR_ENCODE);
    history.routeFlag(zv_route_word(ZV_XactSchedd, ZV_XactHistory, 0));
    Step s;
    s.contextLock(&history);
    EXPECT_EQ(s.lockValue(), 1);
    s.contextUnLock(&history);
    EXPECT_TRUE(log->lines().empty());

    ZvStream other(d, XDR_ENCODE);
    other.routeFlag(zv_route_word(ZV_XactSchedd, ZV_XactHistory, 1));
    s.contextLock(&other);
    EXPECT_EQ(s.lockValue(), 0);
    s.contextUnLock(&other);
    EXPECT_EQ(s.lockValue(), 1);
}

TEST(StepLocks, MessageLockIsNamedForTheCaller) {
    LogCapture log(DBG_LOCKING);
    Step s;
    s.messagesLock("scheduler");
    s.messagesUnlock("scheduler");
    s.waitingqueueLock("queue walker");
    s.waitingqueueUnLock("queue walker");
    auto lines = log->lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_NE(lines[0].find("Attempting to lock messages lock in scheduler for write."),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[2].find("Releasing lock on messages lock in scheduler."), std::string::npos)
        << lines[2];
    EXPECT_NE(lines[3].find("Attempting to lock waitingqueue lock in queue walker for write."),
              std::string::npos)
        << lines[3];
}

TEST(StepMessages, AppendReplaceAndClear) {
    Step s;
    string out;
    s.messages("first ");
    s.messages("second");
    EXPECT_STREQ(s.getMessages(out).c_str(), "first second");
    s.setMessages("other");
    EXPECT_STREQ(s.getMessages(out).c_str(), "other");
    s.clearMessages();
    EXPECT_STREQ(s.getMessages(out).c_str(), "");
}

// ---- references ----

TEST(StepRefs, LogEachChangeAndTheLastReleaseDeletes) {
    LogCapture log(DBG_REFCOUNT);
    Step *s = new Step;
    s->id("node1.4.0");
    Node *n = new Node;
    n->get_ref("test");
    s->addNode(n);
    EXPECT_EQ(s->get_ref("int f()"), 1);
    EXPECT_EQ(s->rel_ref(nullptr), 0);
    auto lines = log->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(
        endsWith(lines[0], "+REF(STEP): node1.4.0: count incremented to 1, label int f().\n"))
        << lines[0];
    EXPECT_TRUE(endsWith(lines[1], "-REF(STEP): node1.4.0: count decremented to 0, label NULL.\n"))
        << lines[1];
    // The deleted step gave back its reference on the node.
    EXPECT_EQ(n->display_ref(), 1);
    n->rel_ref("test");
}

}  // namespace

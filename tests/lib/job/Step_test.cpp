/*
 * Exercises Step from its flag setters, holds and locks to its stream form and the message text it
 * keeps. Most route tests build a form from XDR words or with Element::route, decode it with
 * Element::route_decode, and compare the step with one filled through insert or with what was
 * sent. The same form is read from several kinds of stream, whole and cut short, and the ways of
 * reading have to agree. Tests of times or log lines create the FakeClock or LogCapture before the
 * call they check. Tests of shared message text keep earlier steps alive, since sharing is
 * measured against them.
 */
#include "lib/job/Step.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/fwork/Debug.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/ContextFactory.h"
#include "lib/sdo/Element.h"
#include "lib/thread/Clock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryStream.h"

namespace {

// The length test has to come first: the sizes are unsigned, so for a line shorter than tail the
// subtraction would wrap to a huge position. Whatever a log line carries ahead of the tail goes
// unchecked.
bool endsWith(const std::string &line, const std::string &tail) {
    return line.size() >= tail.size() &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

// ---- the flag word ----

constexpr int EXCLUSIVE = Step::FLAG_CLASS_USER_MAXJOBS | Step::FLAG_CLASS_MAXJOBS |
                          Step::FLAG_USER_MAXJOBS | Step::FLAG_GROUP_MAXJOBS |
                          Step::FLAG_MAX_STEPS_SCHEDULED;
// These four marks are outside the exclusive five, so several may stand together. They are named
// once here because two clearers, clearMaxJobs and clearMaxTotalTasks, both have to remove the
// whole group.
constexpr int MAX_TASKS = Step::FLAG_USER_MAXTASKS | Step::FLAG_GROUP_MAXTASKS |
                          Step::FLAG_CLASS_MAXTASKS | Step::FLAG_CLASS_USER_MAXTASKS;
// Marks no exclusive setter may touch.
constexpr int BYSTANDERS = Step::FLAG_USER_HOLD | Step::FLAG_IMMEDIATE | Step::FLAG_DEPENDENT_STEP;

// A row pairs a setter, called through its member pointer, with the single mark of the five that
// may remain after the call.
struct ExclusiveCase {
    const char *setter;
    void (Step::*set)();
    int mark;
};

class ExclusiveMarks : public ::testing::TestWithParam<ExclusiveCase> {};

// Each setter runs from six starting words: the four other marks together, then each of the five
// marks alone, its own included. A setter that forgets to clear one rival fails on the first
// start, and the single starts show which rival it was.
TEST_P(ExclusiveMarks, LeaveTheirOwnMarkTheOnlyOneOfTheFive) {
    // Every other exclusive mark set beforehand, and each one alone.
    std::vector<int> before = {EXCLUSIVE & ~GetParam().mark};
    // The shift uses 1u because one of the five marks is bit 31, which a signed 1 should not be
    // shifted into. EXCLUSIVE itself is negative as an int, but masking with 1 after the right
    // shift still picks out the one bit.
    for (int bit = 0; bit < 32; bit++)
        if ((EXCLUSIVE >> bit) & 1) before.push_back(static_cast<int>(1u << bit));
    // A new step for each start keeps marks left by one round from reaching the next.
    for (int start : before) {
        Step s;
        s.flags(start | BYSTANDERS);
        (s.*GetParam().set)();
        EXPECT_EQ(s.flags() & EXCLUSIVE, GetParam().mark) << GetParam().setter << " from " << start;
        // The complement of the five marks covers the rest of the word, so this fails both when a
        // bystander is lost and when a setter turns on some unrelated bit.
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

// cleared holds every mark the clearer removes, and not just the one in its name, since several of
// them take related marks away too.
struct ClearCase {
    const char *clearer;
    void (Step::*clear)();
    int cleared;
};

class ClearingMarks : public ::testing::TestWithParam<ClearCase> {};

// Starting from -1, with all 32 bits set, makes one comparison check both directions: a mark
// wrongly left standing and a mark wrongly removed each make the word differ from the complement
// of cleared.
TEST_P(ClearingMarks, ClearExactlyTheirMarks) {
    Step s;
    s.flags(-1);
    (s.*GetParam().clear)();
    EXPECT_EQ(s.flags(), ~GetParam().cleared) << GetParam().clearer;
}

// Some clearers reach further than their names. clearMaxStepsScheduled removes all five exclusive
// marks, while clearMaxJobs spares the max-steps mark but removes the four task marks as well.
// clearSystemHold also drops the move-job hold, yet clearMoveJobHold leaves the system hold alone,
// so the two calls cannot be exchanged.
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
    // Compared as unsigned because 2147483648 is 2 to the power 31, one more than a 32-bit int
    // holds; as an int the mark is negative, so a test such as flags > 0 would misread a word that
    // contains it.
    EXPECT_EQ(static_cast<unsigned int>(Step::FLAG_MAX_STEPS_SCHEDULED), 2147483648u);
}

TEST(StepFlags, TransientMaskHoldsTheRuntimeMarks) {
    int marks = Step::FLAG_JOB_USER_EXITS_OK | Step::FLAG_MOVE_JOB_HOLD | Step::FLAG_ORDERED |
                Step::FLAG_SYSTEM_HOLD | Step::FLAG_USER_HOLD | Step::FLAG_BULKXFER |
                Step::FLAG_USERXFER | Step::FLAG_MODIFY_HOLD;
    // Adds the nine bits 16 to 24 by number. Together with the eight named marks they must equal
    // the mask exactly, so a mark added to the mask or dropped from it has to be changed here too.
    for (int bit = 16; bit <= 24; bit++) marks |= 1 << bit;
    EXPECT_EQ(Step::FLAG_CM_TRANSIENT_MASK, marks);
}

// systemHold answers for any hold, not only its own mark. After clearSystemHold the system and
// move-job marks are gone, but the user hold still stands, so it stays true; clearing the user
// hold makes it false, and a modify hold alone makes it true again. Code that needs to know which
// hold is set must ask for that one.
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
    // The mark is set at this point, so a value of 2 has to take it away; merely ignoring values
    // other than 1 would leave the word unchanged and fail the next check.
    s.setStripingWithMinNetworks(2);
    EXPECT_EQ(s.flags(), 0);
}

// ---- state ----

TEST(StepState, ChangeLogsOldCurrentAndNewAndStampsTheTime) {
    // The fake clock starts at a time in seconds, but advance takes milliseconds: the 5000 below
    // moves the time by five seconds, so the second change is stamped 1700000105.
    FakeClock clock(1700000100);
    LogCapture log(DBG_DETAIL);
    Step s;
    s.id("node1.4.0");
    s.state(STATE_PENDING);
    clock.advance(5000);
    s.state(STATE_RUNNING);
    auto lines = log->lines();
    // The size is asserted before the lines are indexed, and it also shows that each change logs
    // exactly one line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(
        endsWith(lines[0], "ZV: Step node1.4.0: state change IDLE(old)->IDLE(cur)->PENDING(new)\n"))
        << lines[0];
    // The old state still reads IDLE here although the step has already been in PENDING: the line
    // is written before the last state moves on. Only after the change does lastState give
    // PENDING, as checked below. Logging after the update would print PENDING twice.
    EXPECT_TRUE(endsWith(
        lines[1], "ZV: Step node1.4.0: state change IDLE(old)->PENDING(cur)->RUNNING(new)\n"))
        << lines[1];
    EXPECT_EQ(s.state(), STATE_RUNNING);
    EXPECT_EQ(s.lastState(), STATE_PENDING);
    // A change of state also moves the state reported to queries, so the two agree until
    // stateForQuery sets the reported one by itself.
    EXPECT_EQ(s.getStateForQuery(), STATE_RUNNING);
    EXPECT_EQ(s.stateEnteredTime(), 1700000105);
}

// A repeated state must not restart the time in state nor push the present state into lastState. A
// minute passes between the two calls, so a restamp would give 1700000160 instead of the first
// time.
TEST(StepState, SettingThePresentStateChangesNothing) {
    FakeClock clock(1700000100);
    Step s;
    s.state(STATE_PENDING);
    clock.advance(60000);
    // Capturing starts only after the first change, which does log; an empty capture therefore
    // speaks for the repeated call alone.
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
    // Only the reported state became REMOVED. The step's own state stays IDLE, so what queries are
    // told can differ from the state the step is really in.
    EXPECT_EQ(s.state(), STATE_IDLE);
}

// ---- hold times ----

class StepHold : public ::testing::Test {
protected:
    // The clock is declared before the step so that it is constructed first and destroyed last;
    // the step then lives wholly under the fake time, which starts at 1700000000 for each test.
    FakeClock clock{1700000000};
    Step step;
};

// A hold stamps its start and a release adds the seconds since then: 30 from the first hold, then
// 12 more, give 42. The start is put back to 0 on release, which marks the step as not held, and
// both setUserHold(0) and clearUserHold do this sum.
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

// The hold start is 0 for a step never held. Without a check for that, the release would add the
// time since 0, here 1700000000 seconds, to the total.
TEST_F(StepHold, ReleasingAStepNeverHeldAddsNothing) {
    step.setUserHold(0);
    step.clearUserHold();
    EXPECT_EQ(step.userHoldTime(), 0);
}

// The clock moves on between the releases, so a second release that still saw the old start would
// raise the total from 10 to 20 or more. The start having gone back to 0, neither later call adds
// anything.
TEST_F(StepHold, ASecondReleaseAddsNothing) {
    step.setUserHold(1);
    clock.advance(10000);
    step.setUserHold(0);
    clock.advance(10000);
    step.setUserHold(0);
    step.clearUserHold();
    EXPECT_EQ(step.userHoldTime(), 10);
}

// A value other than 0 and 1 is neither a hold nor a release: the mark goes, but the start is set
// to the present time and the ten seconds already held are not added to the total. Only 0 or
// clearUserHold counts the time.
TEST_F(StepHold, OtherValuesClearTheHoldAndRestamp) {
    step.setUserHold(1);
    clock.advance(10000);
    step.setUserHold(2);
    EXPECT_FALSE(step.userHold());
    EXPECT_EQ(step.lastHoldTime(), 1700000010);
    EXPECT_EQ(step.userHoldTime(), 0);
}

// The system hold keeps a start time of its own, apart from the user hold's, and clearing sets it
// back to 0.
TEST_F(StepHold, SystemHoldStampsAndClearingResets) {
    step.setSystemHold();
    EXPECT_EQ(step.lastSystemHoldTime(), 1700000000);
    step.clearSystemHold();
    EXPECT_EQ(step.lastSystemHoldTime(), 0);
}

// ---- locks ----

TEST(StepLocks, StepLockTracesEachOperation) {
    // The lock value is 1 when free and 0 while one holder has it. Both kinds of lock are released
    // by the same contextUnLock, and the null stream given here still takes the lock.
    LogCapture log(DBG_LOCKING);
    Step s;
    s.id("node1.4.0");
    s.contextLock(nullptr);
    s.contextUnLock(nullptr);
    s.contextReadLock(nullptr);
    s.contextUnLock(nullptr);
    auto lines = log->lines();
    // Each lock and unlock pair writes three lines: the attempt with the value before, the grant
    // with the value after, and the release. Indexes 0 to 2 are the write pair and 3 to 5 the read
    // pair; the value is back at 1 when the second attempt starts.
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

// The route word decides whether locking happens. The unlock must make the same decision as the
// lock: releasing what was never taken would raise the value from 1 to 2. The value is therefore
// checked after the lock, and the log must stay empty across both calls.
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

    // The same daemon and transaction but a last argument of 1 instead of 0 takes the lock as
    // usual, so the exemption depends on the whole route word. Nothing is written through either
    // stream, so they can share one buffer.
    ZvStream other(d, XDR_ENCODE);
    other.routeFlag(zv_route_word(ZV_XactSchedd, ZV_XactHistory, 1));
    s.contextLock(&other);
    EXPECT_EQ(s.lockValue(), 0);
    s.contextUnLock(&other);
    EXPECT_EQ(s.lockValue(), 1);
}

// The caller's name goes into the log text only, and lock and unlock are given the same one so
// that their lines can be matched. Three lines are written for each pair, so the waiting-queue
// lines start at index 3.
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

// The stream form reads and writes the queue numbers under the waiting-queue
// lock, as the index scans number them.
TEST(StepLocks, StreamFormTakesTheWaitingQueueLockForTheQueueNumbers) {
    struct Case {
        ZV_Specification spec;
        int value;
    };
    const Case cases[] = {{ZV_VarStepQueueId, 4}, {ZV_VarStepQueueIndex, 9}};
    for (const Case &k : cases) {
        Step s;
        // The capture is made anew for each field, so the counts below belong to one insert and
        // one fetch.
        LogCapture log(DBG_LOCKING);
        EXPECT_EQ(s.insert(k.spec, Element::allocate_int(k.value)), 1);
        Element *el = s.fetch(k.spec);
        // The fetched element is the caller's to give back, so the value is copied out first and
        // the element released before any check on it.
        ASSERT_NE(el, nullptr);
        int got = el->to_int();
        el->deallocate();
        EXPECT_EQ(got, k.value);
        auto lines = log->lines();
        // Insert does its locking in do_insert, so that is the name its log lines carry. Lines are
        // sorted by function name to show that the write and the read each take the lock by
        // themselves.
        const char *functions[] = {"Step::do_insert(", "Step::fetch("};
        for (const char *f : functions) {
            size_t attempts = 0, releases = 0;
            for (const std::string &l : lines) {
                if (l.find(f) == std::string::npos) continue;
                if (l.find("Attempting to lock waitingqueue lock in ") != std::string::npos)
                    ++attempts;
                if (l.find("Releasing lock on waitingqueue lock in ") != std::string::npos)
                    ++releases;
            }
            // Exactly one attempt and one release for each function: none would mean an
            // unprotected access, and a missing release would leave the lock held for the next
            // scan.
            EXPECT_EQ(attempts, 1u) << f << " " << k.value;
            EXPECT_EQ(releases, 1u) << f << " " << k.value;
        }
    }
}

// A scan numbering the step while it is written out: every number read is
// one the scan wrote (the thread sanitizer build sees any unlocked access).
TEST(StepLocks, QueueNumbersReadWhileAScanWritesThem) {
    Step s;
    constexpr int ROUNDS = 2000;
    // The scan writes both numbers under one hold of the lock, while the reader below takes it
    // inside fetch; the test must not lock around fetch itself, since fetch already does.
    std::thread scan([&s] {
        for (int i = 1; i <= ROUNDS; i++) {
            s.waitingqueueLock("scan");
            s.queueId(i);
            s.queueIndex(i);
            s.waitingqueueUnLock("scan");
        }
    });
    int outside = 0;
    for (int i = 0; i < ROUNDS; i++) {
        // The reads alternate between the two fields, even rounds taking the id and odd ones the
        // index. The range starts at 0 because a read may come before the scan's first write.
        Element *el = s.fetch(i % 2 == 0 ? ZV_VarStepQueueId : ZV_VarStepQueueIndex);
        int got = el->to_int();
        el->deallocate();
        if (got < 0 || got > ROUNDS) ++outside;
    }
    // The thread has to be joined before it goes out of scope, as destroying a joinable
    // std::thread ends the program. The loop above only counts bad values and leaves the check
    // until after the join.
    scan.join();
    EXPECT_EQ(outside, 0);
}

// messages adds to the text, while setMessages throws the old text away first. getMessages fills
// the string it is given, and that string is reused here to show that old content does not linger
// in it.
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
    // The step is on the heap because releasing its last reference deletes it. A new step has
    // count 0, so the get_ref below gives 1 and the single rel_ref brings it to 0 and destroys it;
    // s must not be used after that.
    Step *s = new Step;
    s->id("node1.4.0");
    Node *n = new Node;
    // The test's own reference keeps the node alive past the step's end, so that its count can
    // still be read below. The count falls back to 1 only if the dying step releases the reference
    // it took in addNode.
    n->get_ref("test");
    s->addNode(n);
    EXPECT_EQ(s->get_ref("int f()"), 1);
    EXPECT_EQ(s->rel_ref(nullptr), 0);
    auto lines = log->lines();
    // Two lines in all: the node's reference changes fall within the capture too, but add none. A
    // null label is printed as NULL instead of being passed on as a string.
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

namespace part2 {

namespace {

// A step whose every routed attribute differs from a new step's.
void fill(Step &s) {
    // Several values are chosen to show damage on the way. The estimated start, 1 shifted left by
    // 33, and the size, 3 shifted by 32, have a low word of 0, so cutting either to 32 bits would
    // give 0. The flag word uses its top bit, and the negative system priority checks the sign.
    s.id("node1.example.org.12.3");
    s.state(STATE_RUNNING);
    s.flags(Step::FLAG_USER_HOLD | Step::FLAG_MAX_STEPS_SCHEDULED);
    s.setMessages("waiting for resources");
    s.prio(70);
    s.queueSysprio(-12);
    s.mode(Step::PARALLEL);
    s.dispatched(1700000123);
    s.consideredAt(1700000200);
    s.estimatedStartTime(int64_t{1} << 33);
    // Queue numbers are written with the waiting-queue lock held by the caller; the plain setters
    // do not take it, unlike the stream form.
    s.waitingqueueLock("test");
    s.queueId(4);
    s.queueIndex(9);
    s.waitingqueueUnLock("test");
    s.number(3);
    s.isTopDogInLastDispatchingCycle(1);
    s.taskMigrationInProgress(1);
    s.execSize(int64_t{3} << 32);

    StepVars &v = s.stepVars();
    v.account("chem");
    v.jobClass("long");
    v.startdate(1699999999);
    v.clusterOption("any");
    v.hxSize(128);
    v.hxBlock("B001");
    v.hxRequirements("(Memory > 16)");
    v.hxNodeConfiguration("cnk");
    v.dstgDependency("stage_in == 0");
    v.setDistribute();
    // Rotate is on by default, so turning it off makes the word differ from a new step's: only the
    // distribute flag may arrive. A reader that merged flags into the default word would bring
    // rotate back.
    v.hxRotate(0);
    v.wallClockLimit().hard(7200);
    v.wallClockLimit().soft(3600);
    v.coreLimit().soft(0);
    v.stackLimit().hard(int64_t{1} << 40);
}

// Sends a filled step and reads it into a new one. Since every value set in fill differs from the
// default, a field that is lost on the way shows up as its default in the checks.
TEST(StepRoute, RoundTripsWithItsStepVarsThroughAMemoryStream) {
    Step sent;
    fill(sent);
    MemoryStream s;
    ASSERT_TRUE(Element::route(s, &sent));
    s.rewind();

    Step got;
    // route_decode takes the pointer by reference and reads into the object it already points to.
    // The check that into is still &got makes sure no other step was allocated in its place.
    Element *into = &got;
    ASSERT_TRUE(Element::route_decode(s, into));
    EXPECT_EQ(into, &got);

    string text;
    EXPECT_STREQ(got.id(), "node1.example.org.12.3");
    EXPECT_EQ(got.state(), STATE_RUNNING);
    EXPECT_EQ(got.flags(), sent.flags());
    EXPECT_STREQ(got.getMessages(text).c_str(), "waiting for resources");
    EXPECT_EQ(got.prio(), 70);
    EXPECT_EQ(got.queueSysprio(), -12);
    EXPECT_EQ(got.mode(), Step::PARALLEL);
    EXPECT_EQ(got.dispatched(), 1700000123);
    EXPECT_EQ(got.consideredAt(), 1700000200);
    EXPECT_EQ(got.estimatedStartTime(), int64_t{1} << 33);
    got.waitingqueueLock("test");
    EXPECT_EQ(got.queueId(), 4);
    EXPECT_EQ(got.queueIndex(), 9);
    got.waitingqueueUnLock("test");
    EXPECT_EQ(got.number(), 3);
    EXPECT_EQ(got.isTopDogInLastDispatchingCycle(), 1);
    EXPECT_EQ(got.taskMigrationInProgress(), 1);
    EXPECT_EQ(got.execSize(), int64_t{3} << 32);

    StepVars &v = got.stepVars();
    EXPECT_STREQ(v.account().c_str(), "chem");
    EXPECT_STREQ(v.jobClass().c_str(), "long");
    EXPECT_EQ(v.startdate(), 1699999999);
    EXPECT_STREQ(v.clusterOption().c_str(), "any");
    EXPECT_EQ(v.hxSize(), 128);
    EXPECT_STREQ(v.hxBlock().c_str(), "B001");
    EXPECT_STREQ(v.hxRequirements().c_str(), "(Memory > 16)");
    EXPECT_STREQ(v.hxNodeConfiguration().c_str(), "cnk");
    EXPECT_STREQ(v.dstgDependency().c_str(), "stage_in == 0");
    EXPECT_EQ(v.flags(), STEPVARS_FLAG_DISTRIBUTE);
    EXPECT_EQ(v.wallClockLimit().hard(), 7200);
    EXPECT_EQ(v.wallClockLimit().soft(), 3600);
    EXPECT_EQ(v.coreLimit().soft(), 0);
    // The core limit was given only a soft value of 0, so this shows that 0 arrives as 0 and not
    // as unlimited, and that the hard value next to it stays at -1.
    EXPECT_EQ(v.coreLimit().hard(), -1);
    EXPECT_EQ(v.stackLimit().hard(), int64_t{1} << 40);
    // Both wall-clock limits carry the same resource number, so this would fail if the values sent
    // for one had landed in the other.
    EXPECT_EQ(v.origWallClockLimit().hard(), -1);
    // The defaults that travelled unchanged.
    EXPECT_EQ(v.notification(), StepVars::NOTIFY_NEVER);
    EXPECT_EQ(v.userPriority(), 50);
    EXPECT_EQ(v.checkpoint(), CHECKPOINT_NO);
    EXPECT_EQ(v.smtRequired(), 2);
}

// Fixes the start of the form word by word: the object's type, then for each attribute its
// identifier, the kind of its value and the value itself. Tests that write forms by hand as lists
// of ints rely on this layout.
TEST(StepRoute, BeginsWithTheStepTypeAndItsIdentifier) {
    Step sent;
    sent.id("a.1.0");
    MemoryStream s;
    ASSERT_TRUE(Element::route(s, &sent));
    s.rewind();
    int type = 0, spec = 0, element = 0;
    string id;
    ASSERT_TRUE(s.route(type) && s.route(spec) && s.route(element) && s.route(id));
    EXPECT_EQ(type, ZV_StepType);
    EXPECT_EQ(spec, ZV_VarStepId);
    EXPECT_EQ(element, ZV_StringType);
    EXPECT_STREQ(id.c_str(), "a.1.0");
}

// Decodes the XDR ints into a new step; the read's result.
int decodeInts(Step &into, const std::vector<int> &ints) {
    // The words are written through the stream's own int routing and read back after a rewind. The
    // result is 1 for a step read whole and 0 for one refused, and some callers compare it with
    // those numbers.
    MemoryStream s;
    for (int i : ints) s.route(i);
    s.rewind();
    Element *e = &into;
    return Element::route_decode(s, e);
}

TEST(StepRoute, RefusesAnUnknownStateAndLogsIt) {
    LogCapture log(DBG_ALWAYS);
    Step got;
    // The words form a complete step, end marker included, so the read can fail only because of
    // the state 99. The state is left at IDLE rather than set and then reported.
    EXPECT_FALSE(decodeInts(got, {ZV_StepType, ZV_VarStepState, ZV_IntegerType, 99, ZV_SpecEnd}));
    EXPECT_EQ(got.state(), STATE_IDLE);
    EXPECT_TRUE(log->contains("refusing the unknown state 99"));
}

// A state or mode that insert refuses fails the read with insert's own
// line, whatever kind it arrives in, and leaves the step as it was.
TEST(StepRoute, RefusesAStateOrModeAsInsertDoes) {
    struct Case {
        const char *what;
        std::vector<int> ints;
        const char *logged;
    };
    // A 64-bit value takes two words, the high one first. The second case carries a valid state
    // number and is still refused, because a state is accepted only as an integer; the other cases
    // have the right kind but numbers outside the known range, below it as well as above.
    const Case cases[] = {
        {"an unknown state",
         {ZV_StepType, ZV_VarStepState, ZV_IntegerType, -1, ZV_SpecEnd},
         "refusing the unknown state -1"},
        {"a state as a 64-bit integer",
         {ZV_StepType, ZV_VarStepState, ZV_Int64Type, 0, STATE_RUNNING, ZV_SpecEnd},
         "refusing a state of type"},
        {"an unknown mode",
         {ZV_StepType, ZV_VarStepMode, ZV_IntegerType, 42, ZV_SpecEnd},
         "refusing the unknown mode 42"},
        {"a mode below the first",
         {ZV_StepType, ZV_VarStepMode, ZV_IntegerType, -3, ZV_SpecEnd},
         "refusing the unknown mode -3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log(DBG_ALWAYS);
        Step got;
        // The default mode is read from the new step instead of being written into the test, so
        // the check below holds whatever that default is.
        const Step::parallel_mode mode = got.mode();
        EXPECT_FALSE(decodeInts(got, c.ints));
        EXPECT_EQ(got.state(), STATE_IDLE);
        EXPECT_EQ(got.mode(), mode);
        EXPECT_TRUE(log->contains(c.logged));
    }
}

TEST(StepRoute, RefusesALimitOfAnotherResource) {
    LogCapture log(DBG_ALWAYS);
    Step got;
    // The wall-clock limit's field, carrying a CPU limit.
    int wall_clock_field = ZV_VarStepVarsFirstLimit + 13;
    // The three end markers close the limit, the step variables and the step, innermost first.
    // Leaving one out would make the read fail for want of words and hide the refusal that the log
    // line is meant to show: resource 0 arrived where the field expects 18.
    EXPECT_FALSE(
        decodeInts(got, {ZV_StepType, ZV_VarJobStepStepVars, ZV_StepVarsType, wall_clock_field,
                         ZV_LimitType, ZV_VarLimitResource, ZV_IntegerType, ZvLimit::LIMIT_CPU,
                         ZV_SpecEnd, ZV_SpecEnd, ZV_SpecEnd}));
    EXPECT_TRUE(log->contains("Received the limit of resource 0 where resource 18 was expected."));
}

TEST(StepRoute, RefusesALimitOfTheOtherKind) {
    LogCapture log(DBG_ALWAYS);
    Step got;
    int core_field = ZV_VarStepVarsFirstLimit;  // a process limit
    // The hard value 5 is well formed, so only the kind ZV_LimitType, where the core field holds a
    // process limit, makes the read fail. The value must not reach the field before the kind is
    // checked, hence the -1 below.
    EXPECT_FALSE(decodeInts(
        got, {ZV_StepType, ZV_VarJobStepStepVars, ZV_StepVarsType, core_field, ZV_LimitType,
              ZV_VarLimitHard, ZV_Int64Type, 0, 5, ZV_SpecEnd, ZV_SpecEnd, ZV_SpecEnd}));
    EXPECT_EQ(got.stepVars().coreLimit().hard(), -1);
}

// A record of the given bytes on a connection, its first fragment ending at
// cut (the whole record when cut is the size), the second the last; with
// short, the bytes up to cut alone, marked as the record's end.
std::vector<char> recordOf(const std::vector<char> &body, size_t cut, bool short_record) {
    // Writes a word with its high byte first, as XDR record marking requires on any machine. The
    // low 31 bits give the fragment's length and the top bit says that it is the last one.
    const auto mark = [](uint32_t word, std::vector<char> &out) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>(word >> shift));
    };
    std::vector<char> out;
    const auto first = static_cast<uint32_t>(cut);
    // For a body of 40 bytes cut at 12 the record is the mark 0x0000000c, 12 bytes, the mark
    // 0x8000001c and the other 28 bytes. The short form is 0x8000000c and 12 bytes. When cut
    // equals the size, the last fragment has the mark 0x80000000 and no bytes.
    mark(short_record ? 0x80000000u | first : first, out);
    out.insert(out.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(cut));
    if (short_record) return out;
    mark(0x80000000u | static_cast<uint32_t>(body.size() - cut), out);
    out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(cut), body.end());
    return out;
}

// The bytes read into a step from a connection, as one record whose first
// fragment holds the first `cut` bytes (a word's boundary), its bytes
// received in two parts, the first ending a byte into the fragment: the
// second part's words then lie off the word boundary in the bytes
// received, the next fragment's first word among them.
bool readFromRecord(const std::vector<char> &whole, size_t cut, Step &into) {
    int sv[2];
    // Failure is returned rather than asserted, since the function gives a bool; callers assert on
    // the result. Nothing has been started yet, so there is no thread to clean up.
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return false;
    ZvStream writer(new FileDesc(sv[0]));
    ZvStream reader(new FileDesc(sv[1]));
    reader.decode();
    const std::vector<char> record = recordOf(whole, cut, false);
    // Five bytes are the four of the fragment's mark and one of the body. What arrives second then
    // starts in the middle of the body's first word, which puts the later words off their boundary
    // in the receive buffer.
    constexpr int FIRST = 5;
    bool sent = false;
    std::thread feed([&] {
        // Without the wait that follows, both writes could be picked up by one read and the words
        // would stay aligned. FIONREAD on the reading end counts the bytes not yet taken, so the
        // loop ends once the first five are gone.
        if (writer.write(record.data(), FIRST) == FIRST) {
            // The second part goes once the reader has taken the first.
            int queued = 1;
            while (ioctl(sv[1], FIONREAD, &queued) == 0 && queued > 0) std::this_thread::yield();
            const int rest = static_cast<int>(record.size()) - FIRST;
            sent = writer.write(record.data() + FIRST, rest) == rest;
        }
        // A failed write ends the reader's wait.
        if (!sent) shutdown(sv[0], SHUT_WR);
    });
    Element *e = &into;
    // The reading happens on this thread while the other one feeds it, because the second part is
    // sent only after the first was read; doing both in turn on one thread would wait for ever.
    const bool read = Element::route_decode(reader, e);
    // The join comes before sent is read: the other thread writes that variable, and joining makes
    // its final value visible here without a lock.
    feed.join();
    return sent && read;
}

// The words read into a step pass check, read from a buffer that lends its
// words in place, from a memory stream that holds the buffer's bytes, from
// one off the word boundary, which lends none (each word read by itself),
// and from a connection's record whose words lie off the boundary in the
// bytes received; every cut before the step's end marker fails the read,
// from a plain buffer and from a held one.
void expectReadWholeAndFailedCut(const std::vector<int> &ints,
                                 const std::function<bool(Step &)> &check) {
    // Takes the words of one form and a check for the resulting step. Each read starts from a new
    // Step, so the helper cannot be used for cases where the step already holds values; those
    // tests loop over the cuts themselves.
    Step got;
    MemoryStream s;
    for (int i : ints) s.route(i);
    const std::vector<char> whole = s.bytes();
    s.rewind();
    Element *e = &got;
    ASSERT_TRUE(Element::route_decode(s, e));
    EXPECT_TRUE(check(got));
    // A copy is needed because datum points to writable bytes. It stays alive to the end of the
    // function, as the held streams read from it directly, including the shortened ones in the
    // last loop.
    std::vector<char> copy = whole;
    datum held{copy.data(), static_cast<int>(copy.size())};
    ZvStream in(held, XDR_DECODE);
    ASSERT_NE(in.heldBytes(copy.size()), nullptr) << "the stream holds the buffer";
    Step fromHeld;
    Element *h = &fromHeld;
    ASSERT_TRUE(Element::route_decode(in, h));
    EXPECT_TRUE(check(fromHeld));
    // One extra byte in front moves the whole form to an odd address. The assertion on XDR_INLINE
    // then proves that words cannot be lent from it, so the read below really goes through the
    // word-by-word path.
    std::vector<char> shifted(whole.size() + 1);
    std::copy(whole.begin(), whole.end(), shifted.begin() + 1);
    datum d{shifted.data() + 1, static_cast<int>(whole.size())};
    ZvStream off(d, XDR_DECODE);
    ASSERT_EQ(XDR_INLINE(off.xdrs(), 4), nullptr) << "the stream lends no word in place";
    Step unaligned;
    Element *u = &unaligned;
    ASSERT_TRUE(Element::route_decode(off, u));
    EXPECT_TRUE(check(unaligned));
    // Cuts fall on word boundaries between the first word and the last: a form of five words, 20
    // bytes, is split at 4, 8, 12 and 16. These are splits between fragments, so the form is
    // complete and the read must succeed at each one.
    for (size_t cut = 4; cut < whole.size(); cut += 4) {
        Step received;
        ASSERT_TRUE(readFromRecord(whole, cut, received)) << cut;
        EXPECT_TRUE(check(received)) << cut;
    }
    // Here the same cuts drop the rest of the form. Each prefix lacks at least the step's final
    // end marker, so even one that stops right after a complete attribute has to fail instead of
    // passing as a shorter step.
    for (size_t cut = 4; cut < whole.size(); cut += 4) {
        MemoryStream part;
        part.load(std::vector<char>(whole.begin(), whole.begin() + cut));
        Step partial;
        Element *p = &partial;
        EXPECT_FALSE(Element::route_decode(part, p)) << cut;
        datum d{copy.data(), static_cast<int>(cut)};
        ZvStream heldPart(d, XDR_DECODE);
        Step partialHeld;
        Element *q = &partialHeld;
        EXPECT_FALSE(Element::route_decode(heldPart, q)) << "held, " << cut;
    }
}

// A plain attribute or a limit's value that arrives in another kind than its
// field's is converted as insert converts it; one cut short fails the read.
TEST(StepRoute, AttributesOfAnotherKindAreConverted) {
    const int hard_field = ZV_VarStepVarsFirstLimit + 13;  // the wall-clock limit
    struct Case {
        const char *what;
        std::vector<int> ints;
        bool (*check)(Step &);
    };
    // Where a value takes two words, the first is the high one: 0 and 6 give 6, while -1 and -2
    // give -2, since all high bits are set. The marks become 1 for any non-zero value, so 9 and 2
    // both read as 1.
    const Case cases[] = {
        {"flags as a 64-bit integer",
         {ZV_StepType, ZV_VarStepFlags, ZV_Int64Type, 0, 6, ZV_SpecEnd},
         [](Step &s) { return s.flags() == 6; }},
        {"dispatch time as an integer",
         {ZV_StepType, ZV_VarStepDispatchTime, ZV_IntegerType, 1700000000, ZV_SpecEnd},
         [](Step &s) { return s.dispatched() == 1700000000; }},
        {"top-dog mark above 1",
         {ZV_StepType, ZV_VarStepIsTopDog, ZV_IntegerType, 9, ZV_SpecEnd},
         [](Step &s) { return s.isTopDogInLastDispatchingCycle() == 1; }},
        {"migration mark as a 64-bit integer",
         {ZV_StepType, ZV_VarStepMigrating, ZV_Int64Type, 0, 2, ZV_SpecEnd},
         [](Step &s) { return s.taskMigrationInProgress() == 1; }},
        {"limit's hard value as an integer",
         {ZV_StepType, ZV_VarJobStepStepVars, ZV_StepVarsType, hard_field, ZV_LimitType,
          ZV_VarLimitHard, ZV_IntegerType, 600, ZV_SpecEnd, ZV_SpecEnd, ZV_SpecEnd},
         [](Step &s) { return s.stepVars().wallClockLimit().hard() == 600; }},
        {"limit's resource as a 64-bit integer",
         {ZV_StepType, ZV_VarJobStepStepVars, ZV_StepVarsType, hard_field, ZV_LimitType,
          ZV_VarLimitResource, ZV_Int64Type, 0, ZvLimit::LIMIT_WALL_CLOCK, ZV_VarLimitSoft,
          ZV_Int64Type, -1, -2, ZV_SpecEnd, ZV_SpecEnd, ZV_SpecEnd},
         [](Step &s) { return s.stepVars().wallClockLimit().soft() == -2; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expectReadWholeAndFailedCut(c.ints, c.check);
    }
}

// A text's words as the stream carries it: its length, then its bytes
// padded to a word.
std::vector<int> textWords(const std::string &t) {
    // For "h1" this gives the words 2 and 0x68310000: the length counts the real bytes, and zeros
    // fill the rest of the word. An empty text is the single word 0, as the loop does not run.
    std::vector<int> words = {static_cast<int>(t.size())};
    for (size_t i = 0; i < t.size(); i += 4) {
        uint32_t w = 0;
        // Each byte goes in from the high end. The cast to unsigned char matters for bytes above
        // 127, which as signed values would spread ones over the bytes already placed.
        for (size_t j = i; j < i + 4; j++)
            w = w << 8 | (j < t.size() ? static_cast<unsigned char>(t[j]) : 0u);
        words.push_back(static_cast<int>(w));
    }
    return words;
}

// The step's rare texts, its checkpointing mark, its number, its state and
// its mode arrive as insert stores them, in their own kind or another,
// whatever the step held.
TEST(StepRoute, AttributesReadInPlaceArriveAsInsertStoresThem) {
    // value is what the stream carries and element builds the same value for insert. Insert's
    // result serves as the expected one, so the test needs no list of stored values and follows
    // insert if its conversions change; the two columns of a row must therefore be kept alike.
    struct Case {
        const char *what;
        ZV_Specification spec;
        std::vector<int> value;  // the type and the value's words
        Element *(*element)();   // the same value, as insert is given it
    };
    const auto text = [](const char *t) {
        std::vector<int> words = {ZV_StringType};
        const std::vector<int> rest = textWords(t);
        words.insert(words.end(), rest.begin(), rest.end());
        return words;
    };
    // The step's stream form.
    const auto formOf = [](Step &s) {
        MemoryStream m(1 << 20);
        EXPECT_TRUE(Element::route(m, &s));
        return m.bytes();
    };
    // Two rows are easy to misread. The size sent as the words 0 and -2 is 4294967294, not -2,
    // because only the low word has its bits set. The dispatch time 1 and 5 is 2 to the power 32
    // plus 5. The state after STATE_MIGRATE_TERMINATING is the row that insert refuses.
    const Case cases[] = {
        {"dependency", ZV_VarStepDependency, text("step1 == 0"),
         [] { return Element::allocate_string("step1 == 0"); }},
        {"task geometry", ZV_VarStepTaskGeometry, text("{(0,1) (2)}"),
         [] { return Element::allocate_string("{(0,1) (2)}"); }},
        {"reservation", ZV_VarStepReservationId, text("r1.4"),
         [] { return Element::allocate_string("r1.4"); }},
        {"requested reservation", ZV_VarStepRequestedReservationId, text("node7.r.12"),
         [] { return Element::allocate_string("node7.r.12"); }},
        {"an empty reservation", ZV_VarStepReservationId, text(""),
         [] { return Element::allocate_string(""); }},
        {"an empty dependency", ZV_VarStepDependency, text(""),
         [] { return Element::allocate_string(""); }},
        {"a dependency as an integer",
         ZV_VarStepDependency,
         {ZV_IntegerType, 12},
         [] { return Element::allocate_int(12); }},
        {"checkpointing",
         ZV_VarStepCheckpointing,
         {ZV_IntegerType, 5},
         [] { return Element::allocate_int(5); }},
        {"checkpointing off",
         ZV_VarStepCheckpointing,
         {ZV_IntegerType, 0},
         [] { return Element::allocate_int(0); }},
        {"the number",
         ZV_VarJobStepNumber,
         {ZV_IntegerType, 42},
         [] { return Element::allocate_int(42); }},
        {"the number as a 64-bit integer",
         ZV_VarJobStepNumber,
         {ZV_Int64Type, 0, 7},
         [] { return Element::allocate_int64(7); }},
        {"the state",
         ZV_VarStepState,
         {ZV_IntegerType, STATE_RUNNING},
         [] { return Element::allocate_int(STATE_RUNNING); }},
        {"the mode",
         ZV_VarStepMode,
         {ZV_IntegerType, Step::PARALLEL},
         [] { return Element::allocate_int(Step::PARALLEL); }},
        {"the mode as a 64-bit integer",
         ZV_VarStepMode,
         {ZV_Int64Type, 0, Step::PARALLEL},
         [] { return Element::allocate_int64(Step::PARALLEL); }},
        {"an unknown state",
         ZV_VarStepState,
         {ZV_IntegerType, STATE_MIGRATE_TERMINATING + 1},
         [] { return Element::allocate_int(STATE_MIGRATE_TERMINATING + 1); }},
        {"the flags",
         ZV_VarStepFlags,
         {ZV_IntegerType, Step::FLAG_MAX_STEPS_SCHEDULED | 6},
         [] { return Element::allocate_int(Step::FLAG_MAX_STEPS_SCHEDULED | 6); }},
        {"the priority",
         ZV_VarStepPrio,
         {ZV_IntegerType, -9},
         [] { return Element::allocate_int(-9); }},
        {"the system priority",
         ZV_VarStepQueueSysPrio,
         {ZV_IntegerType, 70},
         [] { return Element::allocate_int(70); }},
        {"the top-dog mark",
         ZV_VarStepIsTopDog,
         {ZV_IntegerType, 8},
         [] { return Element::allocate_int(8); }},
        {"the migration mark off",
         ZV_VarStepMigrating,
         {ZV_IntegerType, 0},
         [] { return Element::allocate_int(0); }},
        {"the queue place",
         ZV_VarStepQueueId,
         {ZV_IntegerType, 12},
         [] { return Element::allocate_int(12); }},
        {"the queue index",
         ZV_VarStepQueueIndex,
         {ZV_IntegerType, -1},
         [] { return Element::allocate_int(-1); }},
        {"the system priority as text", ZV_VarStepQueueSysPrio, text("31"),
         [] { return Element::allocate_string("31"); }},
        {"the dispatch time",
         ZV_VarStepDispatchTime,
         {ZV_Int64Type, 1, 5},
         [] { return Element::allocate_int64((int64_t{1} << 32) + 5); }},
        {"the executable's size",
         ZV_VarStepExecSize,
         {ZV_Int64Type, 0, -2},
         [] { return Element::allocate_int64(int64_t{0xfffffffe}); }},
        {"the time considered",
         ZV_VarStepConsideredAt,
         {ZV_Int64Type, 0, 1700000000},
         [] { return Element::allocate_int64(1700000000); }},
        {"the estimated start",
         ZV_VarEstimatedStartTime,
         {ZV_Int64Type, -1, -1},
         [] { return Element::allocate_int64(-1); }},
        {"the executable's size as an integer",
         ZV_VarStepExecSize,
         {ZV_IntegerType, 4096},
         [] { return Element::allocate_int(4096); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (bool held : {false, true}) {
            // Read into a new step and into one that holds every rare text.
            const auto start = [held, &cases](Step &s) {
                if (!held) return;
                s.dependency("old == 1");
                s.taskGeometry("{(9)}");
                s.reservationId("r0.1");
                s.requestedReservationId("r0.2");
                s.checkpointing(1);
                s.number(3);
                // And a value in every other field read in place.
                for (const Case &other : cases) {
                    // States are skipped because one of their rows is refused by insert, which
                    // would fail the expectation below. For the other fields each row is stored in
                    // turn, so where a field has several rows the last one decides what the step
                    // holds.
                    if (other.spec == ZV_VarStepState) continue;
                    EXPECT_TRUE(s.insert(other.spec, other.element())) << other.what;
                }
            };
            Step want;
            start(want);
            // The result is kept as well as the step: the read has to give the same 1 or 0. A new
            // element is made for every insert and is not touched again here once handed over.
            const int taken = want.insert(c.spec, c.element());
            const std::vector<char> wanted = formOf(want);
            std::vector<int> ints = {ZV_StepType, c.spec};
            ints.insert(ints.end(), c.value.begin(), c.value.end());
            ints.push_back(ZV_SpecEnd);
            Step got;
            start(got);
            MemoryStream m;
            for (int i : ints) m.route(i);
            const std::vector<char> whole = m.bytes();
            m.rewind();
            Element *e = &got;
            ASSERT_EQ(Element::route_decode(m, e), taken);
            // A refused value has no stored form to compare, so these rows only check that the
            // read fails, here for each split of the record too. The rest of the loop is for
            // values that were taken.
            if (!taken) {
                // Refused from a connection's record as well.
                for (size_t cut = 4; cut < whole.size(); cut += 4) {
                    Step refused;
                    start(refused);
                    EXPECT_FALSE(readFromRecord(whole, cut, refused)) << cut;
                }
                continue;
            }
            // Equal bytes alone are not enough: holdsRare is compared too, so a read that stores
            // the right values but makes a part insert would not have made still fails.
            const auto same = [&](Step &s) {
                return formOf(s) == wanted && s.holdsRare() == want.holdsRare() &&
                       s.number() == want.number();
            };
            EXPECT_TRUE(same(got));
            // Only the round with a new step can use the common helper, which starts from new
            // steps. The held round repeats the record reads below with start applied to each step
            // first.
            if (!held) {
                expectReadWholeAndFailedCut(ints, same);
                continue;
            }
            // From a connection's record, cut at each word, into the same start.
            for (size_t cut = 4; cut < whole.size(); cut += 4) {
                Step received;
                start(received);
                ASSERT_TRUE(readFromRecord(whole, cut, received)) << cut;
                EXPECT_TRUE(same(received)) << cut;
            }
        }
    }
}

// A step's messages are read as they came, not appended as insert appends
// them: empty messages read in place empty the messages a step was read with.
TEST(StepRoute, EmptyMessagesReadInPlaceEmptyThoseReadBefore) {
    const std::vector<int> waiting_words = textWords("waiting");
    std::vector<int> ints = {ZV_StepType, ZV_VarStepMessages, ZV_StringType};
    ints.insert(ints.end(), waiting_words.begin(), waiting_words.end());
    ints.push_back(ZV_SpecEnd);
    const std::vector<int> empty = {ZV_StepType, ZV_VarStepMessages, ZV_StringType, 0, ZV_SpecEnd};
    // The messages are set by reading a form, not with setMessages, because the case in question
    // is a second read into a step whose text came from a first one.
    const auto start = [&ints](Step &s) { ASSERT_EQ(decodeInts(s, ints), 1); };
    const auto messagesOf = [](Step &s) {
        string out;
        return std::string(s.getMessages(out).c_str());
    };
    Step from_memory;
    start(from_memory);
    ASSERT_EQ(messagesOf(from_memory), "waiting");
    // The form holds the messages attribute with length 0. Insert would append this empty text and
    // leave "waiting" in place; reading has to replace it, so the attribute cannot be skipped just
    // because it is empty.
    ASSERT_EQ(decodeInts(from_memory, empty), 1);
    EXPECT_EQ(messagesOf(from_memory), "");
    MemoryStream m;
    for (int i : empty) m.route(i);
    const std::vector<char> whole = m.bytes();
    for (size_t cut = 4; cut < whole.size(); cut += 4) {
        Step received;
        start(received);
        ASSERT_TRUE(readFromRecord(whole, cut, received)) << cut;
        EXPECT_EQ(messagesOf(received), "") << cut;
    }
}

// A step's variables in their own kind (an int, an empty text) arrive as
// insert stores them, among texts, values of another kind and a limit, and
// whatever the fields held: a text emptied, a text set from an int.
TEST(StepRoute, StepVariablesReadInPlaceArriveAsInsertStoresThem) {
    const int wall = ZV_VarStepVarsFirstLimit + 13;
    struct Attribute {
        ZV_Specification spec;
        std::vector<int> value;  // the type and the value's words
        Element *(*element)();   // the same value, as insert is given it
    };
    // The text "hello" takes a length word and two more words, the last padded, so a text of
    // several words stands between attributes that take one.
    std::vector<int> hello = {ZV_StringType};
    const std::vector<int> hello_words = textWords("hello");
    hello.insert(hello.end(), hello_words.begin(), hello_words.end());
    // The comment comes twice, first with "hello" and later empty, so the last one must win and
    // the field ends empty. The priority arrives as a 64-bit value and the shell as the integer 4,
    // which is stored as the text "4"; both interrupt a run of values in their own kind.
    const Attribute sent[] = {
        {ZV_VarStepVarsHold, {ZV_IntegerType, 3}, [] { return Element::allocate_int(3); }},
        {ZV_VarStepVarsAccount, {ZV_StringType, 0}, [] { return Element::allocate_string(""); }},
        {ZV_VarStepVarsComment, hello, [] { return Element::allocate_string("hello"); }},
        {ZV_VarStepVarsUserPriority,
         {ZV_Int64Type, 0, 9},
         [] { return Element::allocate_int64(9); }},
        {ZV_VarStepVarsShell, {ZV_IntegerType, 4}, [] { return Element::allocate_int(4); }},
        {ZV_VarStepVarsFlags, {ZV_IntegerType, -5}, [] { return Element::allocate_int(-5); }},
        {ZV_VarStepVarsComment, {ZV_StringType, 0}, [] { return Element::allocate_string(""); }},
        {ZV_VarStepVarsMachineOrder, {ZV_IntegerType, 2}, [] { return Element::allocate_int(2); }},
        {ZV_VarStepVarsGroup, {ZV_StringType, 0}, [] { return Element::allocate_string(""); }},
    };
    const auto formOf = [](Step &s) {
        MemoryStream m(1 << 20);
        EXPECT_TRUE(Element::route(m, &s));
        return m.bytes();
    };
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "into held texts" : "into a new step");
        const auto start = [held](Step &s) {
            if (!held) return;
            // Account and group hold texts that the form then empties, and shell one that it
            // replaces with a converted number. The comment is left unset, so an emptied field is
            // met both with and without an earlier value.
            StepVars &v = s.stepVars();
            v.insert(ZV_VarStepVarsAccount, Element::allocate_string("acct"));
            v.insert(ZV_VarStepVarsGroup, Element::allocate_string("grp"));
            v.insert(ZV_VarStepVarsShell, Element::allocate_string("/bin/sh"));
            v.insert(ZV_VarStepVarsHold, Element::allocate_int(1));
        };
        // The limit between the first attributes and the rest.
        std::vector<int> ints = {ZV_StepType, ZV_VarJobStepStepVars, ZV_StepVarsType};
        Step want;
        start(want);
        for (size_t i = 0; i < std::size(sent); i++) {
            // Before the fourth attribute the words of a whole limit are put in, with a hard value
            // of 600 and a soft one of 500. The reader has to leave its run of plain variables,
            // read the limit and pick up the rest; the limit's own end marker must not end the
            // variables.
            if (i == 3)
                ints.insert(ints.end(),
                            {wall, ZV_LimitType, ZV_VarLimitResource, ZV_IntegerType,
                             ZvLimit::LIMIT_WALL_CLOCK, ZV_VarLimitHard, ZV_Int64Type, 0, 600,
                             ZV_VarLimitSoft, ZV_Int64Type, 0, 500, ZV_SpecEnd});
            ints.push_back(sent[i].spec);
            ints.insert(ints.end(), sent[i].value.begin(), sent[i].value.end());
            ASSERT_TRUE(want.stepVars().insert(sent[i].spec, sent[i].element()));
        }
        ints.insert(ints.end(), {ZV_SpecEnd, ZV_SpecEnd});
        // The limit was only added to the words, so the expected step gets the same values here by
        // its setters. Doing so after the inserts makes no difference to the form, which does not
        // depend on the order of setting.
        want.stepVars().wallClockLimit().hard(600);
        want.stepVars().wallClockLimit().soft(500);
        const std::vector<char> wanted = formOf(want);
        const auto same = [&](Step &s) {
            // holdsTexts is compared because an empty text can be stored in two ways, with the
            // part that holds texts or without it, and reading must choose as insert does.
            return formOf(s) == wanted && s.stepVars().holdsTexts() == want.stepVars().holdsTexts();
        };
        Step got;
        start(got);
        ASSERT_EQ(decodeInts(got, ints), 1);
        EXPECT_TRUE(same(got));
        EXPECT_EQ(got.stepVars().hold(), 3);
        EXPECT_EQ(std::string(got.stepVars().shell().c_str()), "4");
        EXPECT_EQ(std::string(got.stepVars().comment().c_str()), "");
        // From a connection's record, cut at each word, read into the same
        // start.
        MemoryStream m;
        for (int i : ints) m.route(i);
        const std::vector<char> whole = m.bytes();
        for (size_t cut = 4; cut < whole.size(); cut += 4) {
            Step received;
            start(received);
            ASSERT_TRUE(readFromRecord(whole, cut, received)) << cut;
            EXPECT_TRUE(same(received)) << cut;
        }
        if (!held) expectReadWholeAndFailedCut(ints, same);
    }
}

// A step's lists of texts (its host list, preempt wait list and machines)
// arrive as insert stores them, whatever lists the step held.
TEST(StepRoute, TextListsArriveAsInsertStoresThem) {
    const ZV_Specification specs[] = {ZV_VarStepHostList, ZV_VarStepPreemptWaitList,
                                      ZV_VarStepRunningOn};
    // The lists are empty, of one name, and of three with an empty name in the middle. An empty
    // list still has to clear what the step held, and an empty name must keep its place rather
    // than be dropped.
    const std::vector<std::vector<std::string>> lists = {
        {}, {"h1"}, {"node1", "", "a-host-with-a-longer-name.cluster.example"}};
    // Every list the step holds, in order.
    const auto listsOf = [](Step &s) {
        // The bars separate the three lists in one vector. Without them, a name stored in the
        // wrong list could give the same sequence as one stored in the right list.
        std::vector<std::string> all;
        for (int i = 0; i < s.hostListCount(); i++) all.push_back(s.hostList(i).c_str());
        all.push_back("|");
        for (int i = 0; i < s.preemptWaitList().size(); i++)
            all.push_back(s.preemptWaitList()[i].c_str());
        all.push_back("|");
        for (int i = 0; i < s.runningOn().size(); i++) all.push_back(s.runningOn()[i].c_str());
        return all;
    };
    for (ZV_Specification spec : specs) {
        for (const std::vector<std::string> &list : lists) {
            SCOPED_TRACE(testing::Message() << specification_name(spec) << ", " << list.size());
            Vector<string> texts;
            for (const std::string &t : list) texts.insert(string(t.c_str()));
            // The array names the kind of its items once and then their count, so each text
            // follows as just its length and bytes, with no type word of its own.
            std::vector<int> ints = {ZV_StepType, spec, ZV_ArrayType, ZV_StringType,
                                     static_cast<int>(list.size())};
            for (const std::string &t : list) {
                const std::vector<int> words = textWords(t);
                ints.insert(ints.end(), words.begin(), words.end());
            }
            ints.push_back(ZV_SpecEnd);
            for (bool held : {false, true}) {
                const auto start = [held](Step &s) {
                    if (!held) return;
                    // All three lists are filled, not only the one being read. The comparison of
                    // every list then also shows that the other two are left alone.
                    s.addHostList("old1");
                    s.addHostList("old2");
                    Vector<string> old;
                    old.insert(string("s.9"));
                    s.preemptWaitList(old);
                    s.runningOn(old);
                };
                Step want;
                start(want);
                ASSERT_TRUE(want.insert(spec, Element::allocate_array(ZV_StringType, texts)));
                Step got;
                start(got);
                ASSERT_EQ(decodeInts(got, ints), 1);
                EXPECT_EQ(listsOf(got), listsOf(want));
                EXPECT_EQ(got.holdsRare(), want.holdsRare());
                if (held) continue;
                expectReadWholeAndFailedCut(ints, [&](Step &s) {
                    return listsOf(s) == listsOf(want) && s.holdsRare() == want.holdsRare();
                });
            }
        }
    }
}

// A list in any other form is refused as the elements refuse it, with their
// lines, and leaves the step's lists as they were.
TEST(StepRoute, TextListsOfAnotherFormAreRefusedAsElementsRefuseThem) {
    struct Case {
        const char *what;
        std::vector<int> value;  // the type and the value's words
        const char *logged;      // null: refused without a line
    };
    std::vector<int> text = {ZV_StringType};
    const std::vector<int> words = textWords("h1");
    text.insert(text.end(), words.begin(), words.end());
    // A name one byte past the bound, its bytes all sent.
    std::vector<int> tooLong = {ZV_ArrayType, ZV_StringType, 1,
                                static_cast<int>(ZV_MAX_STRING_LENGTH + 1)};
    // With the bound at 1048576, the name has 1048577 bytes and needs 262145 words, which is what
    // the division gives. Sending them all ensures that the refusal comes from the length and not
    // from running out of words.
    tooLong.resize(tooLong.size() + (ZV_MAX_STRING_LENGTH + 4) / 4, 0);
    // Rows with a null logged are refused without any line being required. The others name the
    // reason: too long a name, an item type that is a context, or a count outside its range,
    // whether one above the bound or negative.
    const Case cases[] = {
        {"integers", {ZV_ArrayType, ZV_IntegerType, 2, 0, 0}, nullptr},
        {"a name past the bound", tooLong,
         "Refusing a received length of 1048577 bytes (limit 1048576)."},
        {"arrays", {ZV_ArrayType, ZV_ArrayType, 1, ZV_StringType, 0}, nullptr},
        {"items of a context's kind",
         {ZV_ArrayType, ZV_StepType, 0},
         "Refusing an array of items of type"},
        {"a count past the bound",
         {ZV_ArrayType, ZV_StringType, ZV_MAX_ROUTE_COUNT + 1},
         "Refusing a received array count of 1048577"},
        {"a negative count", {ZV_ArrayType, ZV_StringType, -1}, "Refusing a received array count"},
        {"a text", text, nullptr},
    };
    for (ZV_Specification spec : {ZV_VarStepHostList, ZV_VarStepPreemptWaitList}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << specification_name(spec) << ", " << c.what);
            std::vector<int> ints = {ZV_StepType, spec};
            ints.insert(ints.end(), c.value.begin(), c.value.end());
            ints.push_back(ZV_SpecEnd);
            // Read word by word, and from a stream holding the whole record.
            for (bool held : {false, true}) {
                SCOPED_TRACE(held ? "held" : "word by word");
                LogCapture log(DBG_ALWAYS);
                Step got;
                // The held name shows that a refused list does not clear the old one first: the
                // count must still be 1 afterwards, also when the refused attribute is the host
                // list itself.
                got.addHostList("old");
                if (held) {
                    // The stream is given the exact size of the form, four bytes a word, since the
                    // row with the overlong name needs more than a megabyte.
                    MemoryStream m(ints.size() * 4);
                    for (int i : ints) m.route(i);
                    std::vector<char> bytes = m.bytes();
                    datum d{bytes.data(), static_cast<int>(bytes.size())};
                    ZvStream in(d, XDR_DECODE);
                    Element *e = &got;
                    EXPECT_EQ(Element::route_decode(in, e), 0);
                } else {
                    EXPECT_EQ(decodeInts(got, ints), 0);
                }
                EXPECT_EQ(got.hostListCount(), 1);
                EXPECT_EQ(got.preemptWaitList().size(), 0);
                if (c.logged != nullptr) {
                    EXPECT_TRUE(log->contains(c.logged)) << log->text();
                }
            }
        }
    }
}

// A list in a step nested in steps (each the other kind of its outer step's
// dependency) is refused where the elements would be nested past their
// bound: the array at the step's own level, its texts a level below.
TEST(StepRoute, ATextListNestedPastTheBoundIsRefused) {
    // The inner steps arrive as values with no object prepared for them, so the factory has to
    // know how to create a Step before the first read. The outermost one needs no allocator, as it
    // is read into got.
    context_factory().add_context_allocator(ZV_StepType, []() -> Context * { return new Step; });
    struct Case {
        int level;  // the nesting level of the attributes of the list's step
        int texts;
        bool refused;
    };
    // The bound is 32. A list at level 30 puts its text at 31 and passes; an empty list at 31
    // passes, but with one text it reaches 32 and is refused. At level 32 even the empty list is
    // too deep.
    const Case cases[] = {
        {ZV_MAX_ELEMENT_DEPTH - 2, 1, false},
        {ZV_MAX_ELEMENT_DEPTH - 1, 0, false},
        {ZV_MAX_ELEMENT_DEPTH - 1, 1, true},
        {ZV_MAX_ELEMENT_DEPTH, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.level << ", " << c.texts);
        // The outermost step's attributes are read at level 1.
        std::vector<int> ints = {ZV_StepType};
        // Each round opens one more step inside the current one. For a list at level 3 two steps
        // are opened, which with the outermost makes three.
        for (int level = 1; level < c.level; level++) {
            ints.push_back(ZV_VarStepDependency);
            ints.push_back(ZV_StepType);
        }
        ints.insert(ints.end(), {ZV_VarStepHostList, ZV_ArrayType, ZV_StringType, c.texts});
        for (int i = 0; i < c.texts; i++) {
            const std::vector<int> name = textWords("h1");
            ints.insert(ints.end(), name.begin(), name.end());
        }
        // One end marker for each open step, as many as the level. The form is complete, so a
        // failed read must come from the nesting.
        ints.insert(ints.end(), c.level, ZV_SpecEnd);
        LogCapture log(DBG_ALWAYS);
        Step got;
        EXPECT_EQ(decodeInts(got, ints), c.refused ? 0 : 1);
        EXPECT_EQ(log->contains("Refusing elements nested deeper than 32 levels."), c.refused)
            << log->text();
    }
}

// A limit is read whatever order its attributes come in and however few of
// them come, the words after it left to the attributes they belong to.
TEST(StepRoute, LimitsInAnyOrderOrPartlySentAreRead) {
    const int core = ZV_VarStepVarsFirstLimit;  // a process limit
    const int wall = ZV_VarStepVarsFirstLimit + 13;
    struct Case {
        const char *what;
        std::vector<int> ints;
        bool (*check)(Step &);
    };
    // After a limit the rows go on with another variable or another limit, so a reader that takes
    // a word too many or too few misreads what follows. A value that is not sent keeps the default
    // -1: the resource alone leaves the limit unlimited, and does not make it 0.
    const Case cases[] = {
        {"whole, then a plain variable",
         {ZV_StepType,
          ZV_VarJobStepStepVars,
          ZV_StepVarsType,
          wall,
          ZV_LimitType,
          ZV_VarLimitResource,
          ZV_IntegerType,
          ZvLimit::LIMIT_WALL_CLOCK,
          ZV_VarLimitHard,
          ZV_Int64Type,
          1,
          2,
          ZV_VarLimitSoft,
          ZV_Int64Type,
          -1,
          -3,
          ZV_SpecEnd,
          ZV_VarStepVarsHold,
          ZV_IntegerType,
          4,
          ZV_SpecEnd,
          ZV_SpecEnd},
         [](Step &s) {
             const ZvLimit &l = s.stepVars().wallClockLimit();
             // The words 1 and 2 make 2 to the power 32 plus 2, so a reader that kept only the low
             // word would give 2 here.
             return l.hard() == (int64_t{1} << 32 | 2) && l.soft() == -3 &&
                    s.stepVars().hold() == 4;
         }},
        {"soft before hard, no resource",
         {ZV_StepType, ZV_VarJobStepStepVars, ZV_StepVarsType, core, ZV_ProcessLimitType,
          ZV_VarLimitSoft, ZV_Int64Type, 0, 7, ZV_VarLimitHard, ZV_Int64Type, 0, 9, ZV_SpecEnd,
          ZV_SpecEnd, ZV_SpecEnd},
         [](Step &s) {
             const ZvLimit &l = s.stepVars().coreLimit();
             return l.hard() == 9 && l.soft() == 7;
         }},
        {"no attribute, then a plain variable",
         {ZV_StepType, ZV_VarJobStepStepVars, ZV_StepVarsType, core, ZV_ProcessLimitType,
          ZV_SpecEnd, ZV_VarStepVarsHold, ZV_IntegerType, 5, ZV_SpecEnd, ZV_SpecEnd},
         [](Step &s) { return s.stepVars().coreLimit().hard() == -1 && s.stepVars().hold() == 5; }},
        {"the resource alone, then another limit",
         {ZV_StepType, ZV_VarJobStepStepVars, ZV_StepVarsType, wall, ZV_LimitType,
          ZV_VarLimitResource, ZV_IntegerType, ZvLimit::LIMIT_WALL_CLOCK, ZV_SpecEnd, core,
          ZV_ProcessLimitType, ZV_VarLimitHard, ZV_Int64Type, 0, 11, ZV_SpecEnd, ZV_SpecEnd,
          ZV_SpecEnd},
         [](Step &s) {
             return s.stepVars().wallClockLimit().hard() == -1 &&
                    s.stepVars().coreLimit().hard() == 11;
         }},
        {"a value of another kind between two of its own",
         {ZV_StepType, ZV_VarJobStepStepVars, ZV_StepVarsType, wall, ZV_LimitType, ZV_VarLimitHard,
          ZV_Int64Type, 0, 60, ZV_VarLimitSoft, ZV_IntegerType, 30, ZV_VarLimitResource,
          ZV_IntegerType, ZvLimit::LIMIT_WALL_CLOCK, ZV_SpecEnd, ZV_SpecEnd, ZV_SpecEnd},
         [](Step &s) {
             const ZvLimit &l = s.stepVars().wallClockLimit();
             return l.hard() == 60 && l.soft() == 30;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expectReadWholeAndFailedCut(c.ints, c.check);
    }
}

// The usual form of a limit (the resource, the hard and the soft value, in
// their kinds and in that order) left at each of its words: the limit is
// read on from there as any form is, into a record without limits.
TEST(StepRoute, ALimitLeavingTheUsualFormAtAnyWordIsReadOn) {
    const int wall = ZV_VarStepVarsFirstLimit + 13;
    const int resource = ZvLimit::LIMIT_WALL_CLOCK;
    struct Case {
        const char *what;
        // The words run from just after the limit's kind and include its end marker, because the
        // place of that marker is one of the things that vary.
        std::vector<int> limit;  // after the kind, up to the limit's end marker
        int64_t hard, soft;
    };
    // The rows leave the usual order one step later each time: soft where hard is expected, a hard
    // value in another kind, the end too early, a soft value in another kind, and more attributes
    // where the end should be. Where a value comes twice the later one counts, so the repeated
    // hard value gives 2 to the power 32, not 12.
    const Case cases[] = {
        {"whole",
         {ZV_VarLimitResource, ZV_IntegerType, resource, ZV_VarLimitHard, ZV_Int64Type, 0, 8,
          ZV_VarLimitSoft, ZV_Int64Type, 0, 4, ZV_SpecEnd},
         8,
         4},
        {"whole, both unlimited",
         {ZV_VarLimitResource, ZV_IntegerType, resource, ZV_VarLimitHard, ZV_Int64Type, -1, -1,
          ZV_VarLimitSoft, ZV_Int64Type, -1, -1, ZV_SpecEnd},
         -1,
         -1},
        {"soft after the resource",
         {ZV_VarLimitResource, ZV_IntegerType, resource, ZV_VarLimitSoft, ZV_Int64Type, 0, 3,
          ZV_VarLimitHard, ZV_Int64Type, 0, 6, ZV_SpecEnd},
         6,
         3},
        {"the hard value as an integer",
         {ZV_VarLimitResource, ZV_IntegerType, resource, ZV_VarLimitHard, ZV_IntegerType, 70,
          ZV_VarLimitSoft, ZV_Int64Type, 0, 50, ZV_SpecEnd},
         70,
         50},
        {"the end after the hard value",
         {ZV_VarLimitResource, ZV_IntegerType, resource, ZV_VarLimitHard, ZV_Int64Type, 0, 90,
          ZV_SpecEnd},
         90,
         -1},
        {"the resource again after the hard value",
         {ZV_VarLimitResource, ZV_IntegerType, resource, ZV_VarLimitHard, ZV_Int64Type, 0, 90,
          ZV_VarLimitResource, ZV_IntegerType, resource, ZV_SpecEnd},
         90,
         -1},
        {"the soft value as an integer",
         {ZV_VarLimitResource, ZV_IntegerType, resource, ZV_VarLimitHard, ZV_Int64Type, 0, 12,
          ZV_VarLimitSoft, ZV_IntegerType, 10, ZV_SpecEnd},
         12,
         10},
        {"the hard value again after the soft",
         {ZV_VarLimitResource, ZV_IntegerType, resource, ZV_VarLimitHard, ZV_Int64Type, 0, 12,
          ZV_VarLimitSoft, ZV_Int64Type, 0, 10, ZV_VarLimitHard, ZV_Int64Type, 1, 0, ZV_SpecEnd},
         int64_t{1} << 32,
         10},
        {"a high word in each value",
         {ZV_VarLimitResource, ZV_IntegerType, resource, ZV_VarLimitHard, ZV_Int64Type, 2, 1,
          ZV_VarLimitSoft, ZV_Int64Type, -2, 5, ZV_SpecEnd},
         int64_t{2} << 32 | 1,
         static_cast<int64_t>(uint64_t{0xfffffffe} << 32 | 5)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Opens the step, its variables and the wall-clock limit. The two end markers added
        // further down close only the variables and the step, as each row closes its own limit.
        std::vector<int> ints = {ZV_StepType, ZV_VarJobStepStepVars, ZV_StepVarsType, wall,
                                 ZV_LimitType};
        ints.insert(ints.end(), c.limit.begin(), c.limit.end());
        // Then a plain variable, read as its own.
        const int after[] = {ZV_VarStepVarsHold, ZV_IntegerType, 4, ZV_SpecEnd, ZV_SpecEnd};
        ints.insert(ints.end(), std::begin(after), std::end(after));
        expectReadWholeAndFailedCut(ints, [&c](Step &s) {
            const StepVars &v = s.stepVars();
            // A limit that arrives whole but unlimited in both values is the same as none, so no
            // part for limits may be made for it. Only a value other than -1 needs the storage.
            const bool limited = c.hard != -1 || c.soft != -1;
            return v.wallClockLimit().hard() == c.hard && v.wallClockLimit().soft() == c.soft &&
                   v.holdsLimits() == limited && v.hold() == 4;
        });
    }
}

// A limit in its usual form whole, but of another resource or kind than its
// field's, is refused as in any other form, the field's limit unchanged.
TEST(StepRoute, ALimitInTheUsualFormOfAnotherResourceOrKindIsRefused) {
    struct Case {
        const char *what;
        int field, kind, resource;
        const char *logged;
        int64_t (*hard)(Step &);
    };
    // Each row has one thing wrong. The first has the right kind but the CPU resource in a
    // wall-clock field; the second has the right resource for the core field but the plain limit's
    // kind instead of the process limit's.
    const Case cases[] = {
        {"another resource", ZV_VarStepVarsFirstLimit + 13, ZV_LimitType, ZvLimit::LIMIT_CPU,
         "Received the limit of resource 0 where resource 18 was expected.",
         [](Step &s) { return s.stepVars().wallClockLimit().hard(); }},
        {"a plain limit for a process limit", ZV_VarStepVarsFirstLimit, ZV_LimitType,
         ZvLimit::LIMIT_CORE, "where ZV_ProcessLimitType",
         [](Step &s) { return s.stepVars().coreLimit().hard(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log(DBG_ALWAYS);
        Step got;
        EXPECT_EQ(decodeInts(got, {ZV_StepType, ZV_VarJobStepStepVars, ZV_StepVarsType, c.field,
                                   c.kind, ZV_VarLimitResource, ZV_IntegerType, c.resource,
                                   ZV_VarLimitHard, ZV_Int64Type, 0, 8, ZV_VarLimitSoft,
                                   ZV_Int64Type, 0, 4, ZV_SpecEnd, ZV_SpecEnd, ZV_SpecEnd}),
                  0);
        EXPECT_TRUE(log->contains(c.logged)) << log->text();
        // Both values were in the words, 8 and 4, and follow the wrong resource in the first row.
        // Nothing of them may be stored before the limit is accepted.
        EXPECT_EQ(c.hard(got), -1);
    }
}

// A step of defaults sent and read back holds none of its seldom-used
// parts; one field of each part, set before sending, makes that part only
// and arrives whole.
TEST(StepMemory, OnlyAFieldThatIsSetMakesItsPart) {
    // Each row sets one field, says how to recognise it after the journey, and lists which parts
    // the receiving step may hold. managed has a default of false, so only rows for the manager's
    // part need to name it.
    struct Case {
        const char *field;
        void (*set)(Step &);
        bool (*arrived)(Step &);
        bool rare, limits, texts;
        bool managed = false;
    } cases[] = {
        {"nothing", [](Step &) {}, [](Step &) { return true; }, false, false, false},
        {"reservation", [](Step &s) { s.reservationId("r1.4"); },
         [](Step &s) -> bool { return s.reservationId() == "r1.4"; }, true, false, false},
        {"dependency", [](Step &s) { s.dependency("step1 == 0"); },
         [](Step &s) -> bool { return s.dependency() == "step1 == 0"; }, true, false, false},
        {"host list", [](Step &s) { s.addHostList("h1"); },
         [](Step &s) -> bool { return s.hostListCount() == 1 && s.hostList(0) == "h1"; }, true,
         false, false},
        // A running step's machines are its own, not a seldom-used part's.
        {"machines told",
         [](Step &s) {
             Vector<string> on;
             on.insert(string("node1.example.com"));
             on.insert(string("node2"));
             s.runningOn(on);
         },
         [](Step &s) -> bool {
             return s.runningOn().size() == 2 && s.runningOn()[0] == "node1.example.com" &&
                    s.runningOn()[1] == "node2";
         },
         false, false, false},
        {"wall-clock limit", [](Step &s) { s.stepVars().wallClockLimit().soft(60); },
         [](Step &s) {
             const StepVars &v = s.stepVars();
             return v.wallClockLimit().soft() == 60 && v.wallClockLimit().hard() == -1;
         },
         false, true, false},
        {"output file",
         [](Step &s) {
             s.stepVars().insert(ZV_VarStepVarsOutputFile, Element::allocate_string("/o"));
         },
         [](Step &s) -> bool { return s.stepVars().outputFile() == "/o"; }, false, false, true},
        // The central manager's marks that travel make its part; those that
        // stay with it do not travel.
        {"top dog", [](Step &s) { s.isTopDogInLastDispatchingCycle(1); },
         [](Step &s) { return s.isTopDogInLastDispatchingCycle() == 1; }, false, false, false,
         true},
        {"checkpointing", [](Step &s) { s.checkpointing(7); },
         [](Step &s) { return s.checkpointing() == 1; }, false, false, false, true},
        {"migrating", [](Step &s) { s.taskMigrationInProgress(1); },
         [](Step &s) { return s.taskMigrationInProgress() == 1; }, false, false, false, true},
        {"return code", [](Step &s) { s.rc(256); }, [](Step &s) { return s.rc() == 0; }, false,
         false, false, false},
    };
    for (const Case &c : cases) {
        Step sent;
        // The identifier is set in every row, the empty one included, so the row named "nothing"
        // shows that it needs none of the four parts.
        sent.id("a.1.0");
        c.set(sent);
        MemoryStream s;
        ASSERT_TRUE(Element::route(s, &sent)) << c.field;
        s.rewind();
        Step got;
        Element *into = &got;
        ASSERT_TRUE(Element::route_decode(s, into)) << c.field;
        EXPECT_TRUE(c.arrived(got)) << c.field;
        // The receiver is checked, not the sender: defaults travel with the form, and reading them
        // must not make a part just because a word for the field arrived. The last row is the
        // reverse case, set in the sender but not sent, so it makes no part here.
        EXPECT_EQ(got.holdsRare(), c.rare) << c.field;
        EXPECT_EQ(got.holdsManaged(), c.managed) << c.field;
        EXPECT_EQ(got.stepVars().holdsLimits(), c.limits) << c.field;
        EXPECT_EQ(got.stepVars().holdsTexts(), c.texts) << c.field;
    }
}

// Each field of the central manager's part reads its default in a new step;
// storing the default makes no part; storing another value makes it, reads
// back as stored, and leaves every other field at its default.
TEST(StepMemory, TheManagersFieldsKeepTheirOwnValues) {
    // Getters and setters of various types are brought to long long, so that one loop can run over
    // them all. read differs from value where the setter reduces what it is given: checkpointing
    // stores 25 as 1.
    struct Field {
        const char *name;
        long long (*get)(const Step &);
        void (*set)(Step &, long long);
        long long unset, value, read;  // read: what get gives after set(value)
    };
    // Three fields have -1 as their default, mplID, hxDbJobId and hxJobStatus. For two of them the
    // stored value is 0, which must count as a value that was set and make the part, rather than
    // pass for an empty field.
    const Field fields[] = {
        {"stepName", [](const Step &s) -> long long { return s.stepName() == "step2" ? 1 : 0; },
         [](Step &s, long long v) { s.stepName(v != 0 ? "step2" : ""); }, 0, 1, 1},
        {"userHoldTime", [](const Step &s) -> long long { return s.userHoldTime(); },
         [](Step &s, long long v) { s.userHoldTime(v); }, 0, 11, 11},
        {"lastHoldTime", [](const Step &s) -> long long { return s.lastHoldTime(); },
         [](Step &s, long long v) { s.lastHoldTime(v); }, 0, 12, 12},
        {"lastSystemHoldTime", [](const Step &s) -> long long { return s.lastSystemHoldTime(); },
         [](Step &s, long long v) { s.lastSystemHoldTime(v); }, 0, 13, 13},
        {"completed", [](const Step &s) -> long long { return s.completed(); },
         [](Step &s, long long v) { s.completed(v); }, 0, 1700000014, 1700000014},
        {"holdUntil", [](const Step &s) -> long long { return s.holdUntil(); },
         [](Step &s, long long v) { s.holdUntil(v); }, 0, 15, 15},
        {"preemptStartTime", [](const Step &s) -> long long { return s.preemptStartTime(); },
         [](Step &s, long long v) { s.preemptStartTime(v); }, 0, 16, 16},
        {"rc", [](const Step &s) -> long long { return s.rc(); },
         [](Step &s, long long v) { s.rc(static_cast<int>(v)); }, 0, 17, 17},
        {"dstgRc", [](const Step &s) -> long long { return s.dstgRc(); },
         [](Step &s, long long v) { s.dstgRc(static_cast<int>(v)); }, 0, 18, 18},
        {"isPreemptable", [](const Step &s) -> long long { return s.isPreemptable(); },
         [](Step &s, long long v) { s.isPreemptable(static_cast<int>(v)); }, 0, 19, 19},
        {"isAdapterPreemptable",
         [](const Step &s) -> long long { return s.isAdapterPreemptable(); },
         [](Step &s, long long v) { s.isAdapterPreemptable(static_cast<int>(v)); }, 0, 20, 20},
        {"mplID", [](const Step &s) -> long long { return s.mplID(); },
         [](Step &s, long long v) { s.mplID(static_cast<int>(v)); }, -1, 0, 0},
        {"startdEnforceWallClock",
         [](const Step &s) -> long long { return s.startdEnforceWallClock(); },
         [](Step &s, long long v) { s.startdEnforceWallClock(static_cast<int>(v)); }, 0, 22, 22},
        {"isTopDogInLastDispatchingCycle",
         [](const Step &s) -> long long { return s.isTopDogInLastDispatchingCycle(); },
         [](Step &s, long long v) { s.isTopDogInLastDispatchingCycle(static_cast<int>(v)); }, 0, 1,
         1},
        {"taskMigrationInProgress",
         [](const Step &s) -> long long { return s.taskMigrationInProgress(); },
         [](Step &s, long long v) { s.taskMigrationInProgress(static_cast<int>(v)); }, 0, 1, 1},
        {"checkpointing", [](const Step &s) -> long long { return s.checkpointing(); },
         [](Step &s, long long v) { s.checkpointing(static_cast<int>(v)); }, 0, 25, 1},
        {"recurring", [](const Step &s) -> long long { return s.recurring(); },
         [](Step &s, long long v) { s.setRecurring(static_cast<int>(v)); }, 0, 1, 1},
        {"reservationBindingMethod",
         [](const Step &s) -> long long { return s.getReservationBindingMethod(); },
         [](Step &s, long long v) { s.setReservationBindingMethod(static_cast<int>(v)); }, 0, 8, 8},
        {"hxBlockStatus", [](const Step &s) -> long long { return s.hxBlockStatus(); },
         [](Step &s, long long v) { s.hxBlockStatus(static_cast<hxv_block_status>(v)); },
         HXV_BLOCK_NAV, HXV_BLOCK_FREE, HXV_BLOCK_FREE},
        {"hxDbJobId", [](const Step &s) -> long long { return s.hxDbJobId(); },
         [](Step &s, long long v) { s.hxDbJobId(static_cast<int>(v)); }, -1, 30, 30},
        {"hxJobStatus", [](const Step &s) -> long long { return s.hxJobStatus(); },
         [](Step &s, long long v) { s.hxJobStatus(static_cast<int>(v)); }, -1, 0, 0},
        {"trace", [](const Step &s) -> long long { return s.trace(); },
         [](Step &s, long long v) { s.setTrace(static_cast<int>(v)); }, 0, 1, 1},
        {"startFlag", [](const Step &s) -> long long { return s.startFlag(); },
         [](Step &s, long long v) { s.startFlag(static_cast<int>(v)); }, 0, 1, 1},
        {"wallClockUsed", [](const Step &s) -> long long { return s.wallClockUsed(); },
         [](Step &s, long long v) { s.wallClockUsed(static_cast<int>(v)); }, 0, 34, 34},
        {"downNodeRequest", [](const Step &s) -> long long { return s.downNodeRequest(); },
         [](Step &s, long long v) { s.downNodeRequest(static_cast<int>(v)); }, 0, 1, 1},
        {"downNodeRequestCount",
         [](const Step &s) -> long long { return s.downNodeRequestCount(); },
         [](Step &s, long long v) { s.downNodeRequestCount(static_cast<int>(v)); }, 0, 36, 36},
        {"isContainerStep", [](const Step &s) -> long long { return s.isContainerStep(); },
         [](Step &s, long long v) { s.setContainerStep(v != 0); }, 0, 1, 1},
    };
    for (const Field &f : fields) {
        SCOPED_TRACE(f.name);
        Step s;
        EXPECT_EQ(f.get(s), f.unset);
        // Writing the default into a step without the part must change nothing, so callers can
        // reset fields freely without costing memory. The order matters: once the part exists,
        // this could no longer be seen.
        f.set(s, f.unset);
        EXPECT_FALSE(s.holdsManaged());
        f.set(s, f.value);
        EXPECT_TRUE(s.holdsManaged());
        EXPECT_EQ(f.get(s), f.read);
        // The numbers stored differ from field to field where the type allows it, and the others
        // must still read as unset. This catches a setter that writes into its neighbour and a
        // part whose fields start with wrong defaults.
        for (const Field &other : fields) {
            if (&other == &f) continue;
            EXPECT_EQ(other.get(s), other.unset) << other.name;
        }
        // Back to the default the part stays and reads it.
        f.set(s, f.unset);
        EXPECT_EQ(f.get(s), f.unset);
    }
    // A start counts up from 0 and makes the part at the first.
    Step started;
    // Reading the count does not need the part: without one it is 0. The first increment makes the
    // part and the second must find it again, giving 2 and not 1.
    EXPECT_EQ(started.startCount(), 0);
    started.incrementStartCount();
    started.incrementStartCount();
    EXPECT_TRUE(started.holdsManaged());
    EXPECT_EQ(started.startCount(), 2);
}

// Emptying a field again keeps the part and reads empty.
TEST(StepMemory, AnEmptiedFieldReadsEmpty) {
    Step s;
    s.taskGeometry("{(0,1)}");
    s.taskGeometry("");
    // The part remains after its only text is emptied, so holdsRare tells that a field was once
    // set and not that one has a value now.
    EXPECT_TRUE(s.holdsRare());
    EXPECT_EQ(s.taskGeometry().length(), 0);
    s.stepVars().hxBlock("B1");
    s.stepVars().hxBlock("");
    EXPECT_EQ(s.stepVars().hxBlock().length(), 0);
}

// ---- random steps, sent and read back ----

// A text of 0 to 300 characters, empty half the time: the reading takes a
// short text from the stream's buffer, a long one into a heap copy.
std::string randomText(std::mt19937 &rng) {
    if (rng() % 2 == 0) return "";
    // The length is 1 to 300, so the other half of the draws stays clearly apart from the empty
    // ones.
    const size_t n = 1 + rng() % 300;
    std::string t(n, 'x');
    // The characters run from code 33 to 122, so no text contains a zero byte. The tests pass
    // texts on through c_str, where a zero byte would cut them short.
    for (char &c : t) c = static_cast<char>('!' + rng() % 90);
    return t;
}

int64_t randomWide(std::mt19937 &rng) {
    // Two draws of 32 bits fill the high and the low word. The shift is done on an unsigned value
    // and converted only at the end, as negative results are wanted too.
    return static_cast<int64_t>(static_cast<uint64_t>(rng()) << 32 | rng());
}

bool isStepVarsLimit(int id) {
    return id >= ZV_VarStepVarsFirstLimit && id < ZV_VarStepVarsFirstLimit + StepVars::LIMIT_COUNT;
}

// The identifiers of the step variables other than the limits: those in
// their range that fetch answers.
std::vector<ZV_Specification> stepVarsFields() {
    // The probing asks for identifiers that may not exist, and any lines logged for them are
    // caught here instead of filling the test's output.
    LogCapture quiet;
    StepVars v;
    std::vector<ZV_Specification> found;
    // The range covers 200 identifiers starting at the account's. A variable added within it joins
    // the random tests by itself, as long as fetch answers for it; one numbered beyond it would be
    // missed. Limits are left out because they are compared separately.
    for (int id = ZV_VarStepVarsAccount; id < ZV_VarStepVarsAccount + 200; id++) {
        if (isStepVarsLimit(id)) continue;
        if (Element *el = v.fetch(static_cast<ZV_Specification>(id))) {
            el->deallocate();
            found.push_back(static_cast<ZV_Specification>(id));
        }
    }
    return found;
}

// A step with random values in its own attributes, in every step variable
// (each in its field's kind) and in some of its limits.
void randomStep(Step &s, std::mt19937 &rng, const std::vector<ZV_Specification> &fields) {
    // State and mode are not drawn, since most random numbers would be refused for them.
    s.id(("h" + std::to_string(rng()) + "." + std::to_string(rng() % 1000) + ".0").c_str());
    s.flags(static_cast<int>(rng()));
    s.prio(static_cast<int>(rng()));
    s.queueSysprio(static_cast<int>(rng()));
    s.dispatched(static_cast<time_t>(randomWide(rng)));
    s.consideredAt(static_cast<time_t>(randomWide(rng)));
    s.estimatedStartTime(static_cast<time_t>(randomWide(rng)));
    s.execSize(randomWide(rng));
    s.number(static_cast<int>(rng() % 100));
    s.isTopDogInLastDispatchingCycle(static_cast<int>(rng() % 2));
    s.taskMigrationInProgress(static_cast<int>(rng() % 2));
    s.setMessages(randomText(rng).c_str());
    StepVars &v = s.stepVars();
    for (ZV_Specification spec : fields) {
        // The present value is fetched only to learn the field's kind, so that the random value is
        // made in the same kind and insert has nothing to convert.
        Element *now = v.fetch(spec);
        const ZV_Type kind = now->type();
        now->deallocate();
        Element *el = kind == ZV_IntegerType ? Element::allocate_int(static_cast<int>(rng()))
                      : kind == ZV_Int64Type ? Element::allocate_int64(randomWide(rng))
                                             : Element::allocate_string(randomText(rng).c_str());
        ASSERT_TRUE(v.insert(spec, el)) << specification_name(spec);
    }
    // About one step in three gets no limits at all, so that steps without the limits' part are
    // met as well. In the others about half of the limits stay at their defaults, and half of the
    // soft values set are -1.
    if (rng() % 3 == 0) return;
    for (int i = 0; i < StepVars::LIMIT_COUNT; i++) {
        if (rng() % 2 == 0) continue;
        v.limit(i)->hard(randomWide(rng));
        v.limit(i)->soft(rng() % 2 == 0 ? -1 : randomWide(rng));
    }
}

// Each step variable by name and value, the limits as their hard and soft
// values, and the records' parts: a difference names its field.
std::vector<std::string> fieldsOf(Step &s, const std::vector<ZV_Specification> &fields) {
    // Gives one line of text for each field. Comparing two such lists names the field that
    // differs, which a comparison of the raw bytes could not do; the tests use both, as the bytes
    // also cover what is not listed here.
    StepVars &v = s.stepVars();
    std::vector<std::string> out;
    for (ZV_Specification spec : fields) {
        Element *el = v.fetch(spec);
        string text;
        std::string value = el->type() == ZV_IntegerType ? std::to_string(el->to_int())
                            : el->type() == ZV_Int64Type ? std::to_string(el->to_int64())
                                                         : el->to_string(text).c_str();
        el->deallocate();
        out.push_back(std::string(specification_name(spec)) + " = " + value);
    }
    for (int i = 0; i < StepVars::LIMIT_COUNT; i++) {
        // The limits are reached through fetch with their identifiers rather than through
        // limit(i), so the path used for streaming is the one looked at. The resource is printed
        // too, which shows values that ended up in another limit.
        auto *l = dynamic_cast<ZvLimit *>(
            v.fetch(static_cast<ZV_Specification>(ZV_VarStepVarsFirstLimit + i)));
        out.push_back("limit " + std::to_string(i) + " = " + std::to_string(l->hard()) + " / " +
                      std::to_string(l->soft()) + " of " + std::to_string(l->resource()));
    }
    out.push_back("limits held " + std::to_string(v.holdsLimits()));
    out.push_back("texts held " + std::to_string(v.holdsTexts()));
    string text;
    out.push_back("id " + std::string(s.id()) + ", messages " + s.getMessages(text).c_str());
    return out;
}

// The step's stream form.
std::vector<char> formOf(Step &s) {
    // The stream is given room for a megabyte, so that a step with many long texts fits in it.
    MemoryStream m(1 << 20);
    EXPECT_TRUE(Element::route(m, &s));
    return m.bytes();
}

// Random steps read back from a memory stream that lends its words in place,
// from one off the word boundary (each word and text read by itself), and
// from a connection's records (the words taken from the received bytes,
// steps and texts split across fragments) arrive field by field as sent,
// and write the same bytes again; every cut of one before its end fails.
TEST(StepRoute, RandomStepsArriveFieldByFieldFromEveryKindOfStream) {
    const std::vector<ZV_Specification> fields = stepVarsFields();
    // An empty list of fields would let the comparisons pass without looking at any variable, so
    // the test stops here in that case.
    ASSERT_FALSE(fields.empty());
    // The seed is fixed, so a failure comes back with the same steps on the next run, as far as
    // the library's generator is concerned.
    std::mt19937 rng(55);
    constexpr int STEPS = 24;
    std::vector<std::unique_ptr<Step>> sent;
    std::vector<std::vector<char>> forms;
    for (int i = 0; i < STEPS; i++) {
        sent.push_back(std::make_unique<Step>());
        randomStep(*sent.back(), rng, fields);
        // The form is taken before anything is sent over the connection and serves two purposes:
        // as input for the other streams and as the bytes that each step read must write again.
        forms.push_back(formOf(*sent.back()));
    }

    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ZvStream writer(new FileDesc(sv[0]));
    ZvStream reader(new FileDesc(sv[1]));
    writer.encode();
    reader.decode();
    // The writer runs beside the reader: the record outgrows the socket's
    // buffer.
    std::thread writing([&] {
        // All steps go into one record, which is closed only after the last. The reader therefore
        // has to find the end of each step by its end marker, not by the end of the record.
        for (auto &step : sent) EXPECT_TRUE(Element::route(writer, step.get()));
        EXPECT_TRUE(writer.endofrecord(TRUE));
    });
    std::vector<std::unique_ptr<Step>> fromRecords;
    for (int i = 0; i < STEPS; i++) {
        fromRecords.push_back(std::make_unique<Step>());
        Element *into = fromRecords.back().get();
        // An assertion that left the test here would destroy the running thread object and end the
        // program, so a failed read is only noted and the loop goes on to the join.
        EXPECT_TRUE(Element::route_decode(reader, into)) << "step " << i;
    }
    writing.join();

    for (int i = 0; i < STEPS; i++) {
        SCOPED_TRACE("step " + std::to_string(i));
        const std::vector<std::string> want = fieldsOf(*sent[i], fields);
        const std::vector<char> &whole = forms[i];

        MemoryStream aligned;
        aligned.load(whole);
        Step inPlace;
        Element *e = &inPlace;
        ASSERT_TRUE(Element::route_decode(aligned, e));

        std::vector<char> copy = whole;
        datum held{copy.data(), static_cast<int>(copy.size())};
        ZvStream in(held, XDR_DECODE);
        Step fromHeld;
        Element *h = &fromHeld;
        ASSERT_TRUE(Element::route_decode(in, h));

        std::vector<char> shifted(whole.size() + 1);
        std::copy(whole.begin(), whole.end(), shifted.begin() + 1);
        datum d{shifted.data() + 1, static_cast<int>(whole.size())};
        ZvStream off(d, XDR_DECODE);
        ASSERT_EQ(XDR_INLINE(off.xdrs(), 4), nullptr) << "the stream lends no word in place";
        Step wordByWord;
        Element *u = &wordByWord;
        ASSERT_TRUE(Element::route_decode(off, u));

        // The four steps were read from an aligned stream, from a held buffer, word by word and
        // from the record. Comparing them in one loop means that a failure in only some of them
        // points to the way of reading.
        for (Step *got : {&inPlace, &fromHeld, &wordByWord, fromRecords[i].get()}) {
            EXPECT_EQ(fieldsOf(*got, fields), want);
            EXPECT_TRUE(formOf(*got) == whole) << "written again otherwise";
        }
    }

    // Every cut of the first step with limits, a word or a text's byte
    // short, fails.
    int cutOne = 0;
    while (cutOne < STEPS - 1 && !sent[cutOne]->stepVars().holdsLimits()) cutOne++;
    // The search for a step with limits stops at the last index, 23 for 24 steps, so this stays a
    // valid element even if none was found.
    const std::vector<char> &whole = forms[cutOne];
    // The cuts go byte by byte and start from an empty form, unlike the word cuts elsewhere, so
    // they also end inside a word and inside a text or its padding.
    for (size_t cut = 0; cut < whole.size(); cut++) {
        MemoryStream part;
        part.load(std::vector<char>(whole.begin(), whole.begin() + cut));
        Step partial;
        Element *p = &partial;
        EXPECT_FALSE(Element::route_decode(part, p)) << cut;
        std::vector<char> copy(whole.begin(), whole.begin() + cut);
        datum d{copy.data(), static_cast<int>(cut)};
        ZvStream heldPart(d, XDR_DECODE);
        Step partialHeld;
        Element *q = &partialHeld;
        EXPECT_FALSE(Element::route_decode(heldPart, q)) << "held, " << cut;
    }
}

// A step read from a connection's record arrives whole whichever byte its
// first fragment ends at (the limits' words taken in groups from the
// received bytes run out at each of their words), and a record that ends at
// that byte fails the read.
TEST(StepRoute, AStepReadFromARecordArrivesWholeWhereverItsFragmentEnds) {
    const std::vector<ZV_Specification> fields = stepVarsFields();
    std::mt19937 rng(7);
    Step sent;
    randomStep(sent, rng, fields);
    // Each limit's values set, so that every limit carries words of its own.
    for (int i = 0; i < StepVars::LIMIT_COUNT; i++) {
        // The hard values have both words set, for example 4294967301 for the first limit, and the
        // soft ones run from 0 to 14, so none is equal to the default -1. A word lost or swapped
        // where a fragment ends therefore changes some value.
        sent.stepVars().limit(i)->hard(int64_t{i + 1} << 32 | 5);
        sent.stepVars().limit(i)->soft(i);
    }
    const std::vector<char> whole = formOf(sent);
    const std::vector<std::string> want = fieldsOf(sent, fields);
    // Both ends are included. A cut of 0 gives an empty first fragment and a cut at the full size
    // an empty last one, and the reader has to step over either.
    for (size_t cut = 0; cut <= whole.size(); cut++) {
        SCOPED_TRACE(cut);
        for (bool short_record : {false, true}) {
            // With the cut at the full size, the short record would be complete and the read would
            // rightly succeed, so this pair is left out.
            if (short_record && cut == whole.size()) continue;
            int sv[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
            ZvStream reader(new FileDesc(sv[1]));
            reader.decode();
            const std::vector<char> record = recordOf(whole, cut, short_record);
            // The whole record is written before anyone reads, on the same thread, so it has to
            // fit in the socket's buffer; a much larger step would block here. The writing end is
            // then closed, so that a read past a short record meets the end instead of waiting.
            ASSERT_EQ(::write(sv[0], record.data(), record.size()),
                      static_cast<ssize_t>(record.size()));
            ::close(sv[0]);
            Step got;
            Element *into = &got;
            // Cut records may log their failure at hundreds of places, and the capture keeps those
            // lines out of the test's output.
            LogCapture quiet;
            const bool read = Element::route_decode(reader, into);
            if (short_record) {
                EXPECT_FALSE(read) << "a record cut short";
                continue;
            }
            ASSERT_TRUE(read);
            EXPECT_EQ(fieldsOf(got, fields), want);
            EXPECT_TRUE(formOf(got) == whole) << "written again otherwise";
        }
    }
}

// A step's form read into a step that holds texts replaces them: a text that
// arrives empty empties its field, the part that holds them kept.
TEST(StepRoute, EmptyTextsReadIntoAStepEmptyItsTexts) {
    const std::vector<ZV_Specification> fields = stepVarsFields();
    std::vector<ZV_Specification> texts;
    Step full;
    StepVars &v = full.stepVars();
    for (ZV_Specification spec : fields) {
        Element *now = v.fetch(spec);
        const bool text = now->type() == ZV_StringType;
        now->deallocate();
        if (!text) continue;
        texts.push_back(spec);
        // Each text field gets its own name as its text, so no two hold the same text and a value
        // emptied or kept in the wrong field can be recognised.
        ASSERT_TRUE(v.insert(spec, Element::allocate_string(specification_name(spec))));
    }
    // Guards the selection above: with no text fields found, the loops below would pass without
    // checking anything.
    ASSERT_GE(texts.size(), 4u);
    ASSERT_TRUE(v.holdsTexts());
    struct Case {
        const char *what;
        const char *text;  // every text of the form read
    } cases[] = {{"empty", ""}, {"another text", "t"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Step sent;
        for (ZV_Specification spec : texts)
            ASSERT_TRUE(sent.stepVars().insert(spec, Element::allocate_string(c.text)));
        const std::vector<char> form = formOf(sent);
        // Read into a copy of the full step made from its own form.
        MemoryStream own;
        own.load(formOf(full));
        Step got;
        Element *g = &got;
        // The first read makes a step with all texts set, and the second reads the other form into
        // that same step. What counts is the second: an empty text has to be acted on, while a new
        // step could simply ignore it.
        ASSERT_TRUE(Element::route_decode(own, g));
        MemoryStream m;
        m.load(form);
        ASSERT_TRUE(Element::route_decode(m, g));
        for (ZV_Specification spec : texts) {
            Element *el = got.stepVars().fetch(spec);
            string text;
            EXPECT_STREQ(el->to_string(text).c_str(), c.text) << specification_name(spec);
            el->deallocate();
        }
        // Holds for the empty case too: the part is kept after its last text is gone, so
        // holdsTexts does not mean that some text is not empty.
        EXPECT_TRUE(got.stepVars().holdsTexts());
    }
}

}  // namespace

}  // namespace part2

namespace {

// Nodes holding a from-list machine are collected in node order, each
// once, with a bare copy among the migration nodes; a name two nodes share
// matches both, and only names no node holds stay in the list.
TEST(StepMigrationNodes, CollectsEveryNodeHoldingANamedMachine) {
    std::vector<Machine *> machines;
    for (const char *name : {"alpha", "beta", "gamma"}) {
        machines.push_back(new Machine(name));
        // The test holds a reference of its own on each machine, so they outlive the step and its
        // nodes and can be released at the very end.
        machines.back()->get_ref("test");
    }
    Step *step = new Step;
    step->get_ref("test");
    // The first node holds alpha, the second alpha and beta, and the third gamma. Alpha on two
    // nodes covers a shared name, and the second node matches two names but may be collected only
    // once.
    const std::vector<std::vector<int>> placed = {{0}, {0, 1}, {2}};
    std::vector<Node *> nodes;
    for (const std::vector<int> &on : placed) {
        Node *n = new Node;
        for (int i : on) {
            Node::machine_cursor_t link = nullptr;
            n->addMachine(machines[i], link);
        }
        step->addNode(n);
        nodes.push_back(n);
    }
    Vector<string> from;
    for (const char *name : {"beta", "zeta", "alpha"}) from.insert(string(name));
    std::vector<Node *> moved;
    step->copyNodesForMigration(from, moved);
    // The order is that of the step's nodes. The list names beta first, so going by the list would
    // have put the second node ahead of the first.
    EXPECT_EQ(moved, (std::vector<Node *>{nodes[0], nodes[1]}));
    // The list is changed by the call: names that were found are taken out and only zeta is left,
    // which tells the caller what could not be matched.
    ASSERT_EQ(from.size(), 1);
    EXPECT_STREQ(from[0].c_str(), "zeta");
    EXPECT_EQ(step->migrationNodeCount(), 2);
    UiList<Node>::cursor_t c = nullptr;
    for (Node *n = step->getFirstMigrationNode(c); n != nullptr; n = step->getNextMigrationNode(c))
        EXPECT_EQ(n->machineCount(), 0);
    step->clearMigrationNodes();
    EXPECT_EQ(step->migrationNodeCount(), 0);

    // The old machine's uses go to the new one and the new one's to the
    // old; an old machine no node uses changes nothing.
    step->replaceMigrationMachine(machines[1], machines[2]);
    // Its reference is taken before the call and given back after it. Since no node uses this
    // machine, the call must not put alpha, the machine offered as its replacement, anywhere new
    // or take it from the nodes that have it.
    Machine *unused = new Machine("delta");
    unused->get_ref("test");
    step->replaceMigrationMachine(unused, machines[0]);
    unused->rel_ref("test");
    std::vector<std::string> names;
    c = nullptr;
    for (Node *n = step->getFirstNode(c); n != nullptr; n = step->getNextNode(c)) {
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = n->getFirstMachine(mc); m != nullptr; m = n->getNextMachine(mc))
            names.push_back(m->name());
        names.push_back("|");
    }
    // Beta and gamma have changed places: the second node now holds gamma and the third beta, so
    // no machine ends up on both. The bars mark where each node ends.
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "|", "alpha", "gamma", "|", "beta", "|"}));
    // The step goes first and gives up its nodes' hold on the machines; the test's own references
    // then release them.
    step->rel_ref("test");
    for (Machine *m : machines) m->rel_ref("test");
}

}  // namespace

namespace {

// A run of equal names becomes one node of one instance, shaped as the
// first node, its host-list index the run's first entry.
TEST(StepHostList, ExpandingMakesOneNodePerRunOfEqualNames) {
    struct Case {
        std::vector<const char *> hosts;
        // One index is expected for each node afterwards, so the length of the list gives the
        // number of nodes as well. For a, a, b the runs start at 0 and 2, giving two nodes; for a,
        // b, a the second a starts a run of its own and there are three.
        std::vector<int> indexes;  // of the nodes after
    } cases[] = {
        {{"a", "a", "b"}, {0, 2}},
        {{"a", "b", "a"}, {0, 1, 2}},
        {{"a"}, {0}},
        {{}, {-1}},  // no host list: the node stays as it was
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hosts.size());
        Step s;
        auto *node = new Node;
        // A range of 2 to 4 instances makes the change visible: every node made from a host has a
        // maximum of 1, while without a host list the node keeps its 4. The one task has to be
        // present in each new node.
        node->instances(2, 4);
        node->addTask(new Task(Task::UNSPECIFIED, 3));
        s.addNode(node);
        for (const char *h : c.hosts) s.addHostList(h);
        s.expandHostList();
        std::vector<int> indexes;
        UiList<Node>::cursor_t nc = nullptr;
        for (Node *n = s.getFirstNode(nc); n != nullptr; n = s.getNextNode(nc)) {
            indexes.push_back(n->hostListIndex());
            EXPECT_EQ(n->taskCount(), 1);
            EXPECT_EQ(n->maxInstances(), c.hosts.empty() ? 4 : 1);
        }
        EXPECT_EQ(indexes, c.indexes);
    }
}

}  // namespace

// ---- the message text ----

// Writers make each text exactly as appending to one text would; steps given
// the same writes in a row hold the same blocks, a long text that differs
// from the one before only in its last lines included.
TEST(StepMessages, EqualTextsMadeInARowShareTheirBlocks) {
    struct Write {
        enum { SET, APPEND, ONCE, CLEAR } op;
        std::string text;
    };
    // A long report, as of many machines: lines of one letter.
    auto report = [](char letter) {
        // A report has 100 lines of 40 bytes, so 4000 bytes in all, which is the size that the
        // expected shared lengths are built from.
        std::string r;
        for (int i = 0; i < 100; i++) r += std::string(39, letter) + "\n";
        return r;
    };
    const std::string a = report('a'), b = report('b');
    const int size_a = static_cast<int>(a.size());
    const int size_b = static_cast<int>(b.size());
    auto refusal = [](const std::string &r, const std::string &tail) {
        return std::vector<Write>{
            {Write::SET, "static\n"}, {Write::APPEND, r + tail}, {Write::APPEND, "late\n"}};
    };
    struct Case {
        const char *name;
        std::vector<Write> writes;
        std::string want;
        // Counted in bytes of text that both steps hold in the same blocks, not in bytes that
        // merely have equal content. That is why it can be smaller than the text the two have in
        // common.
        int shared;  // of the text, with the step before; -1: all of it
    };
    const std::string refused = "static\n" + a + "late\n";
    // Four steps in a row show when sharing begins. The report b with "step 7" is new, so only the
    // 7 bytes of "static" are shared, and with "step 8" it is still 7. With "step 9" the b lines
    // are held apart from the naming line, and 7, 4000 and 5 bytes are shared.
    const Case cases[] = {
        {"refused", refusal(a, ""), refused, 0},
        {"refused alike", refusal(a, ""), refused, -1},
        {"after other texts",
         {{Write::APPEND, "old\n"},
          {Write::CLEAR, ""},
          {Write::SET, "static\n"},
          {Write::APPEND, a},
          {Write::ONCE, "late\n"}},
         refused,
         -1},
        {"a text repeated once",
         {{Write::SET, "static\n"},
          {Write::APPEND, a},
          {Write::APPEND, "late\n"},
          {Write::ONCE, "late\n"}},
         refused,
         -1},
        {"one more text",
         {{Write::SET, "static\n"},
          {Write::APPEND, a},
          {Write::APPEND, "late\n"},
          {Write::APPEND, "more\n"}},
         refused + "more\n",
         7 + size_a + 5},
        {"a report naming the step", refusal(a, "step 6\n"), "static\n" + a + "step 6\nlate\n",
         7 + size_a},
        {"a new report naming the step", refusal(b, "step 7\n"), "static\n" + b + "step 7\nlate\n",
         7},
        {"the new report again", refusal(b, "step 8\n"), "static\n" + b + "step 8\nlate\n", 7},
        {"and again", refusal(b, "step 9\n"), "static\n" + b + "step 9\nlate\n", 7 + size_b + 5},
        {"emptied", {{Write::SET, "static\n"}, {Write::CLEAR, ""}, {Write::APPEND, ""}}, "", 0},
    };
    std::vector<std::unique_ptr<Step>> steps;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        steps.push_back(std::make_unique<Step>());
        Step &s = *steps.back();
        for (const Write &w : c.writes) {
            const string text(w.text.c_str());
            if (w.op == Write::SET) s.setMessages(text);
            if (w.op == Write::APPEND) s.messages(text);
            // messagesOnce adds a text only if the step does not have it yet. One row uses it for
            // a text that is missing, and another repeats "late", where the result must stay as it
            // was.
            if (w.op == Write::ONCE) s.messagesOnce(text);
            if (w.op == Write::CLEAR) s.clearMessages();
        }
        string got;
        s.getMessages(got);
        EXPECT_EQ(got.c_str(), c.want);
        // The first step has none before it, so its expected length of 0 is not looked at. The
        // earlier steps stay in the vector, which keeps the one compared with alive.
        if (steps.size() > 1) {
            EXPECT_EQ(s.sharedMessagesLength(*steps[steps.size() - 2]),
                      c.shared < 0 ? static_cast<int>(c.want.size()) : c.shared);
        }
    }
}

// Steps refused alike get reports that differ only in the lines naming
// each step: every text is the one written, and from the third step on a
// step holds every other line in the blocks of the step before.
TEST(StepMessages, ReportsNamingTheStepShareAllTheirOtherLines) {
    struct Case {
        const char *name;
        char letter;               // of the lines that do not name the step
        std::vector<int> naming;   // the lines that name the step, of 100
        std::vector<int> numbers;  // the steps' numbers, one step each (no two alike)
    };
    // The rows place the naming lines next to each other, spread out, at the very start and at the
    // very end. In the last row the numbers grow from one digit to five, so the later lines sit at
    // different positions in each report and can be matched only by line, not by offset.
    const Case cases[] = {
        {"spread", 'c', {0, 10, 11, 40, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70}, {1, 2, 3, 4}},
        {"the first line", 'd', {0}, {11, 12, 13}},
        {"the last line", 'e', {99}, {21, 22, 23}},
        {"every other tenth", 'f', {5, 15, 25, 35, 45, 55, 65, 75, 85, 95}, {31, 32, 33, 34}},
        {"numbers of other lengths", 'g', {3, 50, 98}, {7, 80, 900, 1000, 50000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<Step>> steps;
        for (int number : c.numbers) {
            std::string report, naming_lines;
            for (int line = 0; line < 100; line++) {
                const bool naming =
                    std::find(c.naming.begin(), c.naming.end(), line) != c.naming.end();
                // The other lines are long: any run of them is worth a block.
                const std::string text =
                    naming ? "Step " + std::to_string(number) + " cannot run on machine " +
                                 std::to_string(line) + "\n"
                           : std::string(300, c.letter) + std::to_string(line) + "\n";
                report += text;
                if (naming) naming_lines += text;
            }
            steps.push_back(std::make_unique<Step>());
            Step &s = *steps.back();
            s.clearMessages();
            s.messages(string(report.c_str()));
            string got;
            s.getMessages(got);
            EXPECT_EQ(got.c_str(), report);
            // The first two steps are not checked, as the shared blocks form only once two reports
            // have been seen to differ. For the row with the first line, the other 99 lines come
            // to 29988 bytes, and a third step must share all of them.
            if (steps.size() >= 3) {
                EXPECT_EQ(s.sharedMessagesLength(*steps[steps.size() - 2]),
                          static_cast<int>(report.size() - naming_lines.size()))
                    << "step " << number;
            }
        }
    }
}

// Texts that part from the one before for good, or in other ways than by
// lines in the same places, are still made exactly as written.
TEST(StepMessages, TextsPartingOtherwiseAreMadeAsWritten) {
    auto lines = [](char letter, int from, int to) {
        std::string r;
        for (int i = from; i < to; i++) r += std::string(30, letter) + std::to_string(i) + "\n";
        return r;
    };
    const std::string base = lines('h', 0, 100);
    // After the base text come a line put in, a line left out, an end without a line break, a
    // shorter text, a repeated one and one shifted by a byte. Each is a place where matching lines
    // by position goes wrong, and the text must still come out right.
    const std::vector<std::string> texts = {
        base,
        lines('h', 0, 50) + "a line more\n" + lines('h', 50, 100),
        lines('h', 0, 40) + lines('h', 41, 100),
        lines('h', 0, 100) + "no end of line",
        lines('h', 0, 60),
        lines('h', 0, 60) + lines('h', 0, 60),
        "x" + lines('h', 0, 100),
        base,
        lines('h', 0, 100) + lines('i', 0, 10),
    };
    std::vector<std::unique_ptr<Step>> steps;
    for (const std::string &text : texts) {
        steps.push_back(std::make_unique<Step>());
        steps.back()->messages(string(text.c_str()));
        string got;
        steps.back()->getMessages(got);
        EXPECT_EQ(got.c_str(), text);
    }
    // The same text again is made of the same blocks.
    EXPECT_EQ(steps[7]->sharedMessagesLength(*steps[0]), static_cast<int>(base.size()));
}

// A step read from a stream keeps the text read; a writer appends to it.
TEST(StepMessages, ATextReadFromAStreamIsAppendedTo) {
    MemoryStream s;
    // The words are variables because route takes them by reference, both for writing and for
    // reading.
    int type = ZV_StepType, id = ZV_VarStepMessages, end = ZV_SpecEnd;
    Element *sent = Element::allocate_string("read\n");
    ASSERT_TRUE(s.route(type));
    ASSERT_TRUE(s.route(id));
    ASSERT_TRUE(Element::route(s, sent));
    ASSERT_TRUE(s.route(end));
    sent->deallocate();
    s.rewind();
    auto *got = new Step;
    Element *into = got;
    ASSERT_TRUE(Element::route_decode(s, into));
    string text;
    EXPECT_STREQ(got->getMessages(text).c_str(), "read\n");
    // A text that came from a stream is not held as parts made by a writer, so this checks that
    // parts can follow it and that the text read stays in front.
    got->messages({std::make_shared<const string>("in parts\n")});
    EXPECT_STREQ(got->getMessages(text).c_str(), "read\nin parts\n");
    // The text to look for came in through the stream, and messagesOnce has to find it there too.
    // If it searched only what writers had added, "read" would appear twice.
    got->messagesOnce(string("read\n"));
    got->messages(string("added\n"));
    EXPECT_STREQ(got->getMessages(text).c_str(), "read\nin parts\nadded\n");
    delete got;
}

// A report handed over in parts is appended part after part, after what
// the step held and before what is added next; steps given the same parts
// hold them, not copies.
TEST(StepMessages, PartsAreAppendedAndSharedAsTheyAre) {
    // The parts are shared pointers to constant texts, so several steps can hold the same one
    // while none can change it for the others.
    const auto now = std::make_shared<const string>("Not enough resources to start now.\n");
    const auto report = std::make_shared<const string>(std::string(3000, 'r').c_str());
    const auto empty = std::make_shared<const string>("");
    const auto own = std::make_shared<const string>("Step 7 refused.\n");
    const std::vector<std::shared_ptr<const string>> parts = {now, report, empty, own};
    // The empty part is left out of the expected text, as it adds nothing; it must not end the
    // report or disturb the part after it.
    const std::string joined = std::string(now->c_str()) + report->c_str() + own->c_str();
    struct Case {
        const char *name;
        const char *before;  // set first, none when null
        const char *after;   // appended after the parts
        std::string want;
    };
    const Case cases[] = {
        {"alone", nullptr, "", joined},
        {"after a set text", "static\n", "", "static\n" + joined},
        {"before a text", nullptr, "late\n", joined + "late\n"},
    };
    std::vector<std::unique_ptr<Step>> steps;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        steps.push_back(std::make_unique<Step>());
        Step &s = *steps.back();
        if (c.before != nullptr) s.setMessages(string(c.before));
        s.messages(parts);
        // In the first two rows this appends an empty text, which has to leave the parts as they
        // are. The comparison at the end relies on it, since it expects the first step to hold the
        // parts and nothing else.
        s.messages(string(c.after));
        string got;
        s.getMessages(got);
        EXPECT_EQ(got.c_str(), c.want);
    }
    Step again;
    again.messages(parts);
    // Even the short parts count as shared, so the full length is expected. Had either step joined
    // the parts into a text of its own, the content would be equal but the shared length smaller.
    EXPECT_EQ(again.sharedMessagesLength(*steps[0]), static_cast<int>(joined.size()));
}

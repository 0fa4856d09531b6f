/*
 * Checks when a requested re-read runs and what it does to class, user and group records and their
 * limits. The signal tests write a new text, call handleSighup() and count log messages; with a
 * maximum cycle delay the work waits for performPendingReconfig(), without one it is done at once.
 * The limit tests put records and steps in place, call reconfig() directly and compare limits,
 * flags and log. In all of them the first text must be read before the second is written. User and
 * group records live in static paths shared by the tests, so the fixture empties them after each
 * one.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmAdmissionFixture.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"

namespace {

const char *const PENDING = "Reconfig is pending, perform the reconfig in the dispatch thread.\n";
const char *const REREAD = "Re reading config file\n";

// The search goes on one place after each hit, so overlapping hits count too: "aa" is found twice
// in "aaa".
size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The maximum delay is read back as MaxCMInterval and decides how a signal is handled: 60 makes it
// wait, 0 makes it run at once.
std::string delays(int max_delay) {
    return "MAX_CM_CYCLE_DELAY = " + std::to_string(max_delay) + "\nMIN_CM_CYCLE_DELAY = 0\n";
}

// Fixture for tests that need a process with its parameters read but no machines. A test may hand
// start() its own cm subclass.
class ReconfigTest : public ::testing::Test {
protected:
    void SetUp() override { Thread::setup(); }
    void start(const std::string &text, cm *made = nullptr) {
        // The re-read takes the master file from the environment.
        setenv("ZORVA_MASTER_CONFIG", config.masterFile().c_str(), 1);
        ASSERT_EQ(config.read(text), 0);
        // process takes ownership of made, so a test may keep the raw pointer but must not delete
        // it. Null gives a plain cm.
        process.reset(made != nullptr ? made : new cm);
        ZvNetProcess::lockConfigWrite();
        process->init_params();
        ZvNetProcess::unlockConfig();
    }
    void TearDown() override {
        unsetenv("ZORVA_MASTER_CONFIG");
        deleteClassRecords(*process);
        // These paths are static and outlive the process, so records left here would show up in
        // the next test.
        deleteAllRecords(cm::userpath);
        deleteAllRecords(cm::grouppath);
        delete process->globalCMFairShareHashtable;
    }
    // As the negotiation loop calls it, with the Configuration Lock held
    // for read.
    bool performPending() {
        // Returns whether a re-read ran. The read lock is held on entry, as the callee expects,
        // and released here after it returns.
        ZvNetProcess::lockConfigRead();
        bool ran = process->performPendingReconfig();
        ZvNetProcess::unlockConfig();
        return ran;
    }
    cmTestConfig config;
    std::unique_ptr<cm> process;
};

TEST_F(ReconfigTest, WithAMaximumDelayTwoSignalsWaitForOneRereadInTheNegotiationThread) {
    start(delays(60));
    // Written but not yet read: as long as MaxCMInterval is still 60, no re-read has taken place.
    config.write(delays(30));
    LogCapture log(DBG_ALWAYS | DBG_SCHEDULE);
    process->handleSighup();
    process->handleSighup();
    EXPECT_EQ(count(log->text(), REREAD), 0u);
    EXPECT_EQ(process->MaxCMInterval, 60);
    EXPECT_TRUE(process->needsReconfig());
    // The signal leaves two traces, the flag and an event posted with code 1.
    EXPECT_EQ(process->cm_event.postedCode(), 1);

    EXPECT_TRUE(performPending());
    // The first call used up the flag, so both signals together led to a single re-read.
    EXPECT_FALSE(performPending());
    EXPECT_EQ(count(log->text(), PENDING), 1u);
    EXPECT_EQ(count(log->text(), REREAD), 1u);
    EXPECT_EQ(process->MaxCMInterval, 30);
    EXPECT_FALSE(process->needsReconfig());
}

TEST_F(ReconfigTest, WithoutAMaximumDelayTheSignalRereadsAtOnceAndPostsNothing) {
    start(delays(0) + "MACHINE_PRIO = 7\n");
    config.write(delays(0));
    LogCapture log(DBG_ALWAYS | DBG_SCHEDULE);
    process->handleSighup();
    EXPECT_EQ(count(log->text(), REREAD), 1u);
    EXPECT_FALSE(process->needsReconfig());
    // With the re-read already done there is no flag and no event, and the pending call below
    // finds nothing to do.
    EXPECT_EQ(process->cm_event.isPosted(), 0);
    EXPECT_FALSE(performPending());
    EXPECT_EQ(count(log->text(), PENDING), 0u);
}

// A signal that comes while the re-read runs, once the files may have
// changed again, asks for one more.
class SignalledDuringReread : public cm {
public:
    void init_params() override {
        cm::init_params();
        // Raised after the base class has read the parameters, so the request falls inside the
        // running re-read. The countdown ends it; otherwise each re-read would ask for another.
        if (signals_left > 0) {
            --signals_left;
            setReconfigFlag(true);
        }
    }
    int signals_left = 0;
};

TEST_F(ReconfigTest, ARequestDuringTheRereadIsKeptForTheNextCall) {
    auto *made = new SignalledDuringReread;
    start(delays(60), made);
    // Set after start(), which itself runs init_params() and would use up the one signal.
    made->signals_left = 1;
    process->setReconfigFlag(true);
    EXPECT_TRUE(performPending());
    // The request made during the re-read must not be wiped when that re-read ends. The second run
    // raises no new one, so the third call returns false.
    EXPECT_TRUE(process->needsReconfig());
    EXPECT_TRUE(performPending());
    EXPECT_FALSE(performPending());
}

// Each user's record in a class takes the class's substanza for that user,
// else the class's default substanza, field by field.
TEST_F(ReconfigTest, EachUsersClassRecordTakesItsOwnSubstanzaOrTheClassDefault) {
    auto text = [](int alice, int others) {
        // Each limit gets a different offset, so a value copied into the wrong field is noticed:
        // base 20 gives 21 queued, 22 idle, 23 running and 24 total tasks.
        auto limits = [](int base) {
            return "    MAX_STEPS_QUEUED = " + std::to_string(base + 1) +
                   "\n    MAX_STEPS_IDLE = " + std::to_string(base + 2) +
                   "\n    MAXJOBS = " + std::to_string(base + 3) +
                   "\n    MAX_TOTAL_TASKS = " + std::to_string(base + 4) + "\n";
        };
        return delays(0) + "user default {\n}\nclass batch {\n  user default {\n" + limits(others) +
               "  }\n  user alice {\n" + limits(alice) + "  }\n}\n";
    };
    start(text(0, 0));
    // The records are looked up under the queues lock. The pointers are used again after the
    // re-read, which has to update these same records and not replace them.
    cm::thecm->lockQueues("test");
    ClassRec *batch = process->classpath.do_get("batch");
    AuxClassRec *alice = cm::do_get_user("alice")->get_uclass(batch);
    // bob has no stanza in batch, so his record has to follow the class's default user.
    AuxClassRec *bob = cm::do_get_user("bob")->get_uclass(batch);
    cm::thecm->unlockQueues("test");
    ASSERT_EQ(alice->max_steps_queued, 1);

    config.write(text(10, 20));
    process->reconfig();
    struct Want {
        AuxClassRec *rec;
        int base;
    };
    // alice moves to 11 through 14 and bob to 21 through 24, so neither can pass with the other's
    // values.
    for (const Want &w : {Want{alice, 10}, Want{bob, 20}}) {
        SCOPED_TRACE(w.rec->userName());
        EXPECT_EQ(w.rec->max_steps_queued, w.base + 1);
        EXPECT_EQ(w.rec->max_steps_idle, w.base + 2);
        EXPECT_EQ(w.rec->max_steps_running, w.base + 3);
        EXPECT_EQ(w.rec->max_total_tasks, w.base + 4);
    }
}

// A running limit of the user alice or of her group staff changes while 2
// of the owner's steps run.
struct LimitCase {
    const char *owner;  // "user" or "group"
    int before;
    int after;
    bool rescans;
};

std::ostream &operator<<(std::ostream &out, const LimitCase &c) {
    return out << c.owner << " " << c.before << " to " << c.after;
}

class RunningLimitChange : public ReconfigTest, public ::testing::WithParamInterface<LimitCase> {
protected:
    // Only the owner under test gets a MAXJOBS line; the other keeps the default. It reads
    // GetParam(), so it can only be called from within a running case.
    static std::string limit(int max_running) {
        bool user = std::string(GetParam().owner) == "user";
        return delays(0) + "user default {\n}\ngroup default {\n}\n" +
               (user ? "user alice" : "group staff") +
               " {\n  MAXJOBS = " + std::to_string(max_running) +
               "\n}\nclass batch {\n  user default {\n  }\n}\n";
    }
};

TEST_P(RunningLimitChange, RescansOnlyWhenTheLimitGrowsPastWhatRuns) {
    const LimitCase &c = GetParam();
    const bool user = std::string(c.owner) == "user";
    start(limit(c.before));
    cm::thecm->lockQueues("test");
    UserRec *alice = cm::do_get_user("alice");
    GroupRec *staff = cm::do_get_group("staff");
    OwnerRec *owner = user ? static_cast<OwnerRec *>(alice) : staff;
    // Two running steps are pretended by setting the count, with no steps behind it.
    owner->steps_running.setReal(2);
    ClassRec *batch = process->classpath.do_get("batch");
    cmStep *idle = new cmStep;
    idle->id("h.1.0");
    idle->state(STATE_IDLE);
    idle->class_rec = batch;
    idle->get_ref("test");
    // Filed under both owners' records of the class, as admission files it.
    std::vector<AuxClassRec *> records = {alice->get_uclass(batch), staff->get_gclass(batch)};
    BT_Path::Level level;
    for (AuxClassRec *rec : records) {
        // locate_value() fills level with the place for the step and insert_element() uses it, so
        // the two calls belong together in this order for each path.
        rec->steppath.locate_value(level, idle, nullptr);
        rec->steppath.insert_element(level, idle);
    }
    cm::thecm->unlockQueues("test");
    // Cleared last, so that a mark found later comes from the re-read.
    batch->flags &= ~ClassRec::CLASS_RESCAN;
    ASSERT_EQ(owner->max_steps_running, c.before);

    config.write(limit(c.after));
    LogCapture log(DBG_SCHEDULE);
    process->reconfig();
    EXPECT_EQ(owner->max_steps_running, c.after);
    // The other owner has no limit in either text and must stay at -1.
    EXPECT_EQ((user ? staff : static_cast<OwnerRec *>(alice))->max_steps_running, -1);
    EXPECT_EQ(log->contains("Rescanning all steps for user alice\n"), user && c.rescans);
    EXPECT_EQ(log->contains("Rescanning all steps for group staff\n"), !user && c.rescans);
    // The idle step of the owner marks its class for rescan.
    EXPECT_EQ((batch->flags & ClassRec::CLASS_RESCAN) != 0, c.rescans);
    // The step is located afresh in each path, as level holds one place at a time, and leaves both
    // before its reference is given up.
    for (AuxClassRec *rec : records) {
        rec->steppath.locate_value(level, idle, nullptr);
        rec->steppath.delete_element(level);
    }
    idle->rel_ref("test");
}

// With 2 running, 2 to 5 opens room and rescans, while 2 to 1 and 2 to 2 do not. -1 means no
// limit, so -1 to 5 is a cut without a rescan and 5 to -1 is a rise with one.
INSTANTIATE_TEST_SUITE_P(
    Limits, RunningLimitChange,
    ::testing::Values(LimitCase{"user", 2, 5, true}, LimitCase{"user", 2, 1, false},
                      LimitCase{"user", -1, 5, false}, LimitCase{"user", 5, -1, true},
                      LimitCase{"user", 2, 2, false}, LimitCase{"group", 2, 5, true},
                      LimitCase{"group", 2, 1, false}, LimitCase{"group", -1, 5, false},
                      LimitCase{"group", 5, -1, true}, LimitCase{"group", 2, 2, false}));

// A step of ann held back at a queued limit of her user, her group staff or
// her record in the class batch; the re-read changes that limit.
struct QueuedCase {
    const char *kind;  // "user", "group" or "class"
    int after;
    bool released;
    bool marked;  // the record is still at its limit
};

std::ostream &operator<<(std::ostream &out, const QueuedCase &c) {
    return out << c.kind << " 1 to " << c.after;
}

// Built on AdmissionFixture because the step has to be held back by real admission, not by flags
// set in the test.
class QueuedLimitChange : public AdmissionFixture,
                          public ::testing::WithParamInterface<QueuedCase> {
protected:
    void SetUp() override {
        AdmissionFixture::SetUp();
        // A fatal failure in the base SetUp() only returns from that function, so it has to be
        // asked for here before going on.
        if (HasFatalFailure()) return;
        // The re-read takes the master file from the environment.
        setenv("ZORVA_MASTER_CONFIG", config.masterFile().c_str(), 1);
        ASSERT_EQ(config.read(limit(1)), 0);
    }
    void TearDown() override {
        unsetenv("ZORVA_MASTER_CONFIG");
        AdmissionFixture::TearDown();
    }
    // Only the record named by kind gets MAX_STEPS_QUEUED, so no other queued limit from this text
    // can hold the step back.
    static std::string limit(int max_queued) {
        const std::string kind = GetParam().kind;
        const std::string n = std::to_string(max_queued);
        std::string text =
            "SYSPRIO = 50\nuser default {\n}\ngroup default {\n}\n"
            "class default {\n  user default {\n  }\n}\nmachine node1 {\n}\n";
        if (kind == "user") text += "user ann {\n  MAX_STEPS_QUEUED = " + n + "\n}\n";
        if (kind == "group") text += "group staff {\n  MAX_STEPS_QUEUED = " + n + "\n}\n";
        text += "class batch {\n  user default {\n  }\n";
        if (kind == "class") text += "  user ann {\n    MAX_STEPS_QUEUED = " + n + "\n  }\n";
        return text + "}\n";
    }
    cmTestConfig config;
};

TEST_P(QueuedLimitChange, AHeldBackStepIsAdmittedOnlyWhenTheNewLimitHasRoom) {
    const QueuedCase &c = GetParam();
    const std::string kind = c.kind;
    cmStep *first = step("ann", "batch", 0, 0, 1);
    cmStep *held = step("ann", "batch", 0, 0, 2);
    // The order matters: with a limit of 1 the first step takes the only place and the second is
    // held back.
    enter(first);
    enter(held);
    // Each kind of limit has its own flag on the step, and the later comparison is for equality,
    // so a step held back by a second limit as well would fail.
    const int flag = kind == "user"    ? Step::FLAG_USER_MAXQUEUED
                     : kind == "group" ? Step::FLAG_GROUP_MAXQUEUED
                                       : Step::FLAG_CLASS_USER_MAXQUEUED;
    auto marked = [&] {
        if (kind == "user") return (held->user_rec->flags & UserRec::USER_MAX_QUEUED) != 0;
        if (kind == "group") return (held->group_rec->flags & GroupRec::GROUP_MAX_QUEUED) != 0;
        return held->uclass_rec->isMaxQueued();
    };
    auto max_queued = [&] {
        if (kind == "user") return held->user_rec->max_steps_queued;
        if (kind == "group") return held->group_rec->max_steps_queued;
        return held->uclass_rec->max_steps_queued;
    };
    ASSERT_TRUE(admitted(first));
    ASSERT_TRUE(notQueued(held));
    ASSERT_EQ(heldBackFlags(held), flag);
    ASSERT_TRUE(marked());

    config.write(limit(c.after));
    process->reconfig();
    EXPECT_EQ(max_queued(), c.after);
    EXPECT_EQ(admitted(held), c.released);
    EXPECT_EQ(heldBackFlags(held), c.released ? 0 : flag);
    // Released and marked are separate. A limit of 2 admits the held step and is full again, so
    // the mark stays; 3 leaves one place free and clears it.
    EXPECT_EQ(marked(), c.marked);
}

// The limit goes from 1 to the given value with one step queued and one held back. A 1 changes
// nothing, and the class case with -1 lifts the limit, so the step is released and the mark is
// gone.
INSTANTIATE_TEST_SUITE_P(
    Limits, QueuedLimitChange,
    ::testing::Values(QueuedCase{"user", 2, true, true}, QueuedCase{"user", 3, true, false},
                      QueuedCase{"user", 1, false, true}, QueuedCase{"group", 3, true, false},
                      QueuedCase{"group", 1, false, true}, QueuedCase{"class", 2, true, true},
                      QueuedCase{"class", -1, true, false}, QueuedCase{"class", 1, false, true}));

}  // namespace

/*
 * Builds user, group and user-in-class records from a small configuration text and checks their
 * limits, their counters and the queued-step test that weighs one against the other. The stanzas
 * are read before the cm is made, because a record takes its limits from them when it is created.
 * Looked-up records stay filed in trees that are static members of cm, so a second look-up finds
 * the same counters, and TearDown has to empty those trees between tests. The last test leaves the
 * fixture out and creates records with no stanza to read.
 */
#include "cm/queue/UserRec.h"

#include <gtest/gtest.h>

#include <memory>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/step/cmStep.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

// The gaps matter as much as the values: bob, dave and staff have no stanza and fall back on the
// defaults, while alice sets a single limit. Both franks give each keyword its own number, the
// group's ten above the user's, so a limit read from the wrong keyword or stanza shows up as a
// wrong value.
const char *const STANZAS =
    "user default {\n  MAX_STEPS_QUEUED = 9\n  MAX_STEPS_IDLE = 4\n  MAXJOBS = 2\n}\n"
    "user alice {\n  MAX_STEPS_QUEUED = 0\n}\n"
    "user frank {\n  MAXJOBS = 11\n  MAX_STEPS_QUEUED = 12\n  MAX_STEPS_IDLE = 13\n"
    "  MAX_TOTAL_TASKS = 14\n  MAX_RESERVATIONS = 15\n  MAX_RESERVATION_DURATION = 16\n"
    "  MAX_RESERVATION_EXPIRATION = 17\n  FAIR_SHARES = 18\n  RESERVATION_TYPE = mine\n}\n"
    "group default {\n  MAX_TOTAL_TASKS = 64\n}\n"
    "group frank {\n  MAXJOBS = 21\n  MAX_STEPS_QUEUED = 22\n  MAX_STEPS_IDLE = 23\n"
    "  MAX_TOTAL_TASKS = 24\n  MAX_RESERVATIONS = 25\n  MAX_RESERVATION_DURATION = 26\n"
    "  MAX_RESERVATION_EXPIRATION = 27\n  FAIR_SHARES = 28\n  RESERVATION_TYPE = ours\n}\n"
    "class batch {\n  user default {\n    MAX_STEPS_QUEUED = 6\n  }\n"
    "  user alice {\n    MAX_STEPS_IDLE = 1\n  }\n}\n";

class RecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        ASSERT_EQ(readTestConfiguration(STANZAS), 0);
        process = std::make_unique<cm>();
    }
    // Records live as long as the process; a test ends them.
    void TearDown() override {
        deleteClassRecords(*process);
        // These two trees do not go away with the cm object, so a record left here would meet the
        // next test with its old limits and counts.
        deleteAllRecords(cm::userpath);
        deleteAllRecords(cm::grouppath);
        // Reached through process, which is still alive here: the unique_ptr frees it when the
        // fixture object is destroyed, after TearDown.
        delete process->globalCMFairShareHashtable;
    }
    // The look-ups, under the queues lock as their callers hold it.
    static UserRec *user(const char *name) {
        cm::thecm->lockQueues("test");
        UserRec *u = cm::do_get_user(name);
        cm::thecm->unlockQueues("test");
        return u;
    }
    static GroupRec *group(const char *name) {
        cm::thecm->lockQueues("test");
        GroupRec *g = cm::do_get_group(name);
        cm::thecm->unlockQueues("test");
        return g;
    }
    std::unique_ptr<cm> process;
};

TEST_F(RecordsTest, LookUpsCreateOnceWithStanzaOrDefaultLimits) {
    UserRec *bob = user("bob");
    EXPECT_EQ(user("bob"), bob);
    EXPECT_EQ(bob->max_steps_queued, 9);
    EXPECT_EQ(bob->max_steps_idle, 4);
    // MAXJOBS is the keyword behind max_steps_running; bob gets the 2 of the default stanza.
    EXPECT_EQ(bob->max_steps_running, 2);
    UserRec *alice = user("alice");
    // 0 is a limit in its own right and differs from -1, the value of a limit that was not set.
    EXPECT_EQ(alice->max_steps_queued, 0);
    EXPECT_EQ(alice->max_steps_idle, -1);  // a named stanza does not inherit
    GroupRec *g = group("staff");
    EXPECT_EQ(group("staff"), g);
    EXPECT_EQ(g->max_total_tasks, 64);

    ClassRec *batch = process->classpath.do_get("batch");
    AuxClassRec *ab = alice->get_uclass(batch);
    EXPECT_EQ(alice->get_uclass(batch), ab);
    EXPECT_EQ(ab->user_rec, alice);
    // Inside class batch the same rule holds: alice's own entry sets the idle limit alone, so her
    // queued limit is -1 and not the 6 of the class's default user, which bob gets.
    EXPECT_EQ(ab->max_steps_idle, 1);
    EXPECT_EQ(ab->max_steps_queued, -1);
    EXPECT_EQ(bob->get_uclass(batch)->max_steps_queued, 6);
    // A group-in-class record never limits.
    AuxClassRec *gb = g->get_gclass(batch);
    EXPECT_EQ(g->get_gclass(batch), gb);
    EXPECT_EQ(gb->user_rec, nullptr);
    EXPECT_EQ(gb->max_steps_queued, -1);
    EXPECT_EQ(gb->max_steps_idle, -1);
    EXPECT_EQ(gb->test_maxqueued(1), 1);
}

// One row gives the counters and maxima put into all three kinds of record, the argument for the
// test (1 for a dependent step) and the expected return value, 1 for room and 0 for none.
struct LimitCase {
    const char *what;
    int queued, dependent_queued, running, sys_preempted, max_queued, max_idle, dependent;
    int passes;
};

// The same rule for user, group and user-in-class records.
TEST_F(RecordsTest, QueuedLimitTest) {
    // A count that reaches its maximum already refuses. With 3 queued, 1 of them dependent, and a
    // maximum of 3, an independent step is weighed against 3 - 1 = 2 and passes, a dependent one
    // against 3 and fails. For the idle maximum of 2, 4 queued less 2 running leaves 2 and fails;
    // one system-preempted step less leaves 1 and passes.
    const LimitCase cases[] = {
        {"dependent steps do not count against a step without one", 3, 1, 0, 0, 3, -1, 0, 1},
        {"they count against a dependent step", 3, 1, 0, 0, 3, -1, 1, 0},
        {"two idle of an idle maximum of two", 4, 0, 2, 0, 9, 2, 0, 0},
        {"one of them system-preempted", 4, 0, 2, 1, 9, 2, 0, 1},
        {"a maximum of 0 admits nothing", 0, 0, 0, 0, 0, -1, 0, 0},
        {"negative maxima admit everything", 500, 0, 0, 0, -1, -1, 1, 1},
    };
    ClassRec *batch = process->classpath.do_get("batch");
    for (const LimitCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Made on the stack instead of through the look-ups, so each row starts with fresh flags
        // and nothing is left in the trees.
        UserRec u("carol");
        GroupRec g("staff");
        AuxClassRec a(batch, step_prio_compare);
        u.steps_queued = g.steps_queued = a.steps_queued = c.queued;
        u.dependent_steps_queued = g.dependent_steps_queued = a.dependent_steps_queued =
            c.dependent_queued;
        u.steps_running_state = g.steps_running_state = a.steps_running_state = c.running;
        u.sys_preempted_steps_queued = g.sys_preempted_steps_queued = a.sys_preempted_steps_queued =
            c.sys_preempted;
        u.max_steps_queued = g.max_steps_queued = a.max_steps_queued = c.max_queued;
        u.max_steps_idle = g.max_steps_idle = a.max_steps_idle = c.max_idle;
        EXPECT_EQ(u.test_maxqueued_user(c.dependent), c.passes);
        EXPECT_EQ(g.test_maxqueued_group(c.dependent), c.passes);
        EXPECT_EQ(a.test_maxqueued(c.dependent), c.passes);
        // A refusal does more than return 0: it leaves a mark on the record, which is checked here
        // for each kind.
        EXPECT_EQ(u.flags, c.passes ? 0 : UserRec::USER_MAX_QUEUED);
        EXPECT_EQ(g.flags, c.passes ? 0 : GroupRec::GROUP_MAX_QUEUED);
        EXPECT_EQ(a.isMaxQueued(), !c.passes);
    }
}

// Each limit comes from its own keyword of the owner's own stanza: a user
// and a group of one name read different stanzas.
TEST_F(RecordsTest, EachLimitComesFromItsKeywordOfTheOwnersStanza) {
    UserRec *u = user("frank");
    GroupRec *g = group("frank");
    struct Case {
        const char *what;
        long long user_value, group_value;
    };
    const Case cases[] = {
        {"MAXJOBS", u->max_steps_running, g->max_steps_running},
        {"MAX_STEPS_QUEUED", u->max_steps_queued, g->max_steps_queued},
        {"MAX_STEPS_IDLE", u->max_steps_idle, g->max_steps_idle},
        {"MAX_TOTAL_TASKS", u->max_total_tasks, g->max_total_tasks},
        {"MAX_RESERVATIONS", u->max_reservations, g->max_reservations},
        {"MAX_RESERVATION_DURATION", u->max_reservation_duration, g->max_reservation_duration},
        {"MAX_RESERVATION_EXPIRATION", u->max_reservation_expiration,
         g->max_reservation_expiration},
        {"FAIR_SHARES", u->fair_shares, g->fair_shares},
    };
    // The expected value goes up by one a row, so the rows must keep the order of the numbers in
    // frank's stanzas, from MAXJOBS at 11 and 21 to FAIR_SHARES at 18 and 28.
    long long expected = 11;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.user_value, expected);
        EXPECT_EQ(c.group_value, expected + 10);
        expected++;
    }
    EXPECT_STREQ(u->reservation_type, "mine");
    EXPECT_STREQ(g->reservation_type, "ours");
}

// The counters a record keeps of its steps, each apart from the others and
// from the user-in-class record's; what they count is what the queued-step
// limit then finds.
TEST_F(RecordsTest, CountersCountEachRecordApartAndFeedTheQueuedLimit) {
    UserRec *u = user("dave");  // the default stanza: 9 queued, 4 idle
    GroupRec *g = group("staff");
    AuxClassRec *a = u->get_uclass(process->classpath.do_get("batch"));  // 6 queued
    for (int i = 0; i < 9; i++) u->incrementStepsQueued();
    u->incrementDependentStepsQueued();
    u->incrementDependentStepsQueued();
    u->decrementDependentStepsQueued();
    g->incrementStepsQueued();
    g->decrementStepsQueued();
    // One increment and two decrements end at -1: the counter is not stopped at zero.
    g->decrementStepsQueued();
    for (int i = 0; i < 6; i++) a->incrementStepsQueued();
    a->decrementStepsQueued();
    EXPECT_EQ(u->steps_queued, 9);
    EXPECT_EQ(u->dependent_steps_queued, 1);
    EXPECT_EQ(g->steps_queued, -1);
    EXPECT_EQ(g->dependent_steps_queued, 0);
    EXPECT_EQ(a->stepsQueued(), 5);
    // Nine queued, four of them running: five idle, past the idle maximum.
    u->steps_running_state = 4;
    // The dependent step comes off too: 9 - 1 - 4 = 4 reaches the idle maximum of 4. One step
    // fewer gives 8 - 1 - 4 = 3, which passes below.
    EXPECT_EQ(u->test_maxqueued_user(0), 0);
    EXPECT_EQ(u->flags & UserRec::USER_MAX_QUEUED, UserRec::USER_MAX_QUEUED);
    // Cleared by hand, so that the 0 expected after the next call shows that a passing test sets
    // no mark.
    u->flags = 0;
    u->decrementStepsQueued();
    EXPECT_EQ(u->test_maxqueued_user(0), 1);
    EXPECT_EQ(u->flags, 0);
    // The class record has room for one more of its six.
    EXPECT_EQ(a->test_maxqueued(0), 1);
    // The sixth step brings the count to the class limit of 6, and the same call that passed at 5
    // now refuses.
    a->incrementStepsQueued();
    EXPECT_EQ(a->test_maxqueued(0), 0);
    EXPECT_TRUE(a->isMaxQueued());
}

// User and group records share their code; each names its own kind.
TEST_F(RecordsTest, EachKindNamesItselfInItsCounterLines) {
    LogCapture log(DBG_QUEUECOUNT);
    user("erin")->incrementStepsQueued();
    group("erin")->incrementStepsQueued();
    // Both records are called erin, so the leading word alone tells the lines apart, and both
    // counts reach 1 because neither record sees the other's increment.
    EXPECT_EQ(log->count("user erin steps_queued incremented to 1.\n"), 1u) << log->text();
    EXPECT_EQ(log->count("group erin steps_queued incremented to 1.\n"), 1u) << log->text();
}

TEST(UserRecNoConfigDeathTest, NoStanzaEndsTheProcessWithItsText) {
    // The threadsafe style starts the test program anew for the child, so stanzas read by earlier
    // tests in this process are not there when the constructor looks for one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(UserRec("bob"), "UserRec: User stanza is NULL.");
    EXPECT_DEATH(GroupRec("staff"), "GroupRec: Group stanza is NULL.");
}

}  // namespace

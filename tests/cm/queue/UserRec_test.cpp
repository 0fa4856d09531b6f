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

const char *const STANZAS =
    "user default {\n  MAX_STEPS_QUEUED = 9\n  MAX_STEPS_IDLE = 4\n  MAXJOBS = 2\n}\n"
    "user alice {\n  MAX_STEPS_QUEUED = 0\n}\n"
    "group default {\n  MAX_TOTAL_TASKS = 64\n}\n"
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
        deleteAllRecords(cm::userpath);
        deleteAllRecords(cm::grouppath);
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
    EXPECT_EQ(bob->max_steps_running, 2);
    UserRec *alice = user("alice");
    EXPECT_EQ(alice->max_steps_queued, 0);
    EXPECT_EQ(alice->max_steps_idle, -1);  // a named stanza does not inherit
    GroupRec *g = group("staff");
    EXPECT_EQ(group("staff"), g);
    EXPECT_EQ(g->max_total_tasks, 64);

    ClassRec *batch = process->classpath.do_get("batch");
    AuxClassRec *ab = alice->get_uclass(batch);
    EXPECT_EQ(alice->get_uclass(batch), ab);
    EXPECT_EQ(ab->user_rec, alice);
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

struct LimitCase {
    const char *what;
    int queued, dependent_queued, running, sys_preempted, max_queued, max_idle, dependent;
    int passes;
};

// The same rule for user, group and user-in-class records.
TEST_F(RecordsTest, QueuedLimitTest) {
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
        EXPECT_EQ(u.flags, c.passes ? 0 : UserRec::USER_MAX_QUEUED);
        EXPECT_EQ(g.flags, c.passes ? 0 : GroupRec::GROUP_MAX_QUEUED);
        EXPECT_EQ(a.isMaxQueued(), !c.passes);
    }
}

TEST_F(RecordsTest, CountersLogTheirNewValues) {
    LogCapture log(DBG_QUEUECOUNT);
    UserRec *u = user("dave");
    AuxClassRec *a = u->get_uclass(process->classpath.do_get("batch"));
    u->incrementStepsQueued();
    u->incrementDependentStepsQueued();
    a->incrementStepsQueued();
    a->incrementStepsQueued();
    a->decrementStepsQueued();
    EXPECT_EQ(a->stepsQueued(), 1);
    EXPECT_TRUE(log->contains("user dave steps_queued incremented to 1.\n"));
    EXPECT_TRUE(log->contains("user dave dependent_steps_queued incremented to 1.\n"));
    EXPECT_TRUE(log->contains("class-user batch-dave steps_queued incremented to 2.\n"));
    EXPECT_TRUE(log->contains("class-user batch-dave steps_queued decremented to 1.\n"));
}

// User and group records share their code but not their texts.
TEST_F(RecordsTest, UserAndGroupLinesKeepTheirOwnWords) {
    LogCapture log(DBG_QUEUECOUNT | DBG_DETAIL | DBG_RESERVATION);
    UserRec u("erin");
    GroupRec g("staff");
    u.decrementStepsQueued();
    g.incrementStepsQueued();
    g.decrementDependentStepsQueued();
    EXPECT_EQ(u.test_maxqueued_user(0), 1);
    EXPECT_EQ(g.test_maxqueued_group(1), 1);
    u.msg_maxqueued_user();
    g.msg_maxqueued_group();
    const char *const lines[] = {
        "UserRec::UserRec for user erin, max_total_tasks = -1\n",
        "GroupRec::GroupRec for group staff, max_total_tasks = 64\n",
        "RES: UserRec erin: max_reservations = ",
        "RES: GroupRec staff: max_reservations = ",
        "user erin steps_queued decremented to -1.\n",
        "group staff steps_queued incremented to 1.\n",
        "group staff dependent_steps_queued decremented to -1.\n",
        "test_maxqueued(0): user erin (0): -1 queued (9 max), 0 dependent, -1 idle, (4 max).\n",
        "test_maxqueued(1): group staff (0): 1 queued (-1 max), -1 dependent, 1 idle (-1 max).\n",
        "User erin queued -1 & running 0 steps, maximum 9 queued & 4 idle.\n",
        "Group staff queued 1 & running 0 steps, maximum -1 queued & -1 idle.\n",
    };
    for (const char *line : lines) EXPECT_TRUE(log->contains(line)) << line;
}

TEST(UserRecNoConfigDeathTest, NoStanzaEndsTheProcessWithItsText) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(UserRec("bob"), "UserRec: User stanza is NULL.");
    EXPECT_DEATH(GroupRec("staff"), "GroupRec: Group stanza is NULL.");
}

}  // namespace

// The favour requests: an administrator's favour moves a user's steps, or
// a step, ahead in the class at once; a favoured step comes before the
// steps of a favoured user; nobody else may ask.
#include "cm/request/OrderCommands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/queue/ClassRec.h"
#include "cm/queue/UserRec.h"
#include "lib/config/ZvFavorParms.h"
#include "tests/cm/request/JobControlFixture.h"

namespace {

// Favours and unfavours users and steps through the two order commands and reads the effect from
// the class's waiting queue, whose first step shows whether the sort order has changed. SetUp
// makes this process's user the administrator, as both commands refuse other requesters; the
// refusal test replaces that configuration row by row. The steps of bob and ann share one class,
// and the last argument of filed() decides who leads before a favour is given.
class OrderCommandsTest : public JobControlFixture {
protected:
    void SetUp() override {
        JobControlFixture::SetUp();
        configure("ZORVA_ADMIN = " + myName() + "\n");
    }
    PairReply favourUser(int type, const char *user) {
        ZvFavoruserParms p(CmdParms::CMD_FROM_USER);
        p.type = type;
        p.user_list.insert(string(user));
        return serve<OrderUserCommand>(OrderUserCmd, p);
    }
    PairReply favourStep(int type, cmStep *s) {
        ZvFavorjobParms p(CmdParms::CMD_FROM_USER);
        p.type = type;
        p.step_list.insert(string(s->id()));
        return serve<OrderJobCommand>(OrderJobCmd, p);
    }
    // The first idle step of the class's queue.
    static cmStep *firstOfClass(cmStep *s) {
        BT_Path::Level level;
        // Only the class record of the argument is used, so the tests may pass bobs or anns and
        // get the same answer.
        return s->class_rec->waitpath.locate_first(level);
    }
};

// ann starts behind with 0 against bob's 10, so only the favour can bring her step to the front,
// and taking it away must put bob's back.
TEST_F(OrderCommandsTest, AFavouredUsersStepsSortFirstAtOnce) {
    cmStep *bobs = filed(newJob("bob"), 0, 50, "bob", 10);
    cmStep *anns = filed(newJob("ann"), 0, 50, "ann", 0);
    ASSERT_EQ(firstOfClass(anns), bobs);
    PairReply r = favourUser(FAVOR, "ann");
    ASSERT_TRUE(r.replied);
    EXPECT_EQ(r.ack, 0);
    EXPECT_EQ(firstOfClass(anns), anns);
    EXPECT_TRUE((anns->user_rec->flags & UserRec::USER_FAVORED) != 0);
    EXPECT_TRUE(admitted(anns));
    EXPECT_TRUE(passRequested());

    // Asking for a state that already holds is no error: it answers 0 and leaves a line in the
    // log.
    EXPECT_EQ(favourUser(FAVOR, "ann").ack, 0);
    EXPECT_TRUE((*log)->contains("User ann already ordered\n"));
    EXPECT_EQ(favourUser(UNFAVOR, "bob").ack, 0);
    EXPECT_TRUE((*log)->contains("User bob not ordered\n"));
    EXPECT_EQ(favourUser(UNFAVOR, "ann").ack, 0);
    EXPECT_EQ(firstOfClass(anns), bobs);
    // No order goes to the daemons for a user's favour.
    EXPECT_TRUE(ordersOf(JobFlagsCmd).empty());
}

// Here ann leads twice over, by 10 against 0 and by her favour, so bob's step comes first only if
// a step's own favour outranks both.
TEST_F(OrderCommandsTest, AFavouredStepSortsBeforeTheStepsOfAFavouredUser) {
    cmStep *bobs = filed(newJob("bob"), 0, 50, "bob", 0);
    cmStep *anns = filed(newJob("ann"), 0, 50, "ann", 10);
    EXPECT_EQ(favourUser(FAVOR, "ann").ack, 0);
    ASSERT_EQ(firstOfClass(bobs), anns);
    PairReply r = favourStep(FAVOR, bobs);
    ASSERT_TRUE(r.replied);
    EXPECT_EQ(r.ack, 0);
    EXPECT_EQ(firstOfClass(bobs), bobs);
    std::vector<FakeSchedd::Order> told = ordersOf(JobFlagsCmd);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].step, bobs->id());
    // The order's value is a word of flags, so one bit is tested and the others are left open.
    EXPECT_NE(told[0].value & Step::FLAG_ORDERED, 0);

    EXPECT_EQ(favourStep(FAVOR, bobs).ack, 0);
    EXPECT_TRUE((*log)->contains("Step " + std::string(bobs->id()) + " already ordered\n"));
    EXPECT_EQ(favourStep(UNFAVOR, bobs).ack, 0);
    EXPECT_EQ(firstOfClass(bobs), anns);
}

TEST_F(OrderCommandsTest, OnlyAnAdministratorMayAskAndABadRequestIsRefusedFirst) {
    cmStep *anns = filed(newJob("ann"), 0, 50, "ann");
    struct {
        const char *name;
        bool administrator;
        int type;
        const char *user_line;
        const char *job_line;
    } cases[] = {
        {"not an administrator", false, FAVOR,
         "Zorvane administrator must issue ORDER_USER command\n",
         "Zorvane administrator must issue ORDER_JOB command\n"},
        {"an unknown type", true, 2, "Unknown order user command flag\n",
         "Unknown order step command flag\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row has one thing wrong: a valid FAVOR from an ordinary user, then type 2 from an
        // administrator. The log is cleared after configure(), so a line found below was written
        // for this row.
        configure(c.administrator ? "ZORVA_ADMIN = " + myName() + "\n" : "");
        (*log)->clear();
        EXPECT_EQ(favourUser(c.type, "ann").ack, -1);
        EXPECT_TRUE((*log)->contains(c.user_line)) << (*log)->text();
        EXPECT_EQ(favourStep(c.type, anns).ack, -1);
        EXPECT_TRUE((*log)->contains(c.job_line)) << (*log)->text();
    }
    // The last row left this user an administrator, so the refusal here is for the empty list.
    ZvFavoruserParms none(CmdParms::CMD_FROM_USER);
    EXPECT_EQ(serve<OrderUserCommand>(OrderUserCmd, none).ack, -1);
    EXPECT_TRUE((*log)->contains("No users in the userlist\n"));
    EXPECT_EQ(anns->user_rec->flags & UserRec::USER_FAVORED, 0);
    EXPECT_EQ(flagsOf(anns) & Step::FLAG_ORDERED, 0);
    EXPECT_TRUE(ordersOf(JobFlagsCmd).empty());
}

}  // namespace

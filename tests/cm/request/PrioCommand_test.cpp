// The priority request: the new user priority stays within 0 to 100, moves
// the step among its user's steps of the class at once and reaches its
// job-queue daemon; any refused step shows in the answer.
#include "cm/request/PrioCommand.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "cm/queue/AuxClassRec.h"
#include "lib/config/ZvPrioParms.h"
#include "tests/cm/request/JobControlFixture.h"

namespace {

// Sends priority requests and follows the new value to three places: the step itself, its position
// among its user's steps of the class, and the order recorded for the job-queue daemon. request()
// builds the record and prio() serves it and returns the answer; a test may add to the record in
// between, as the one with a job list does. Orders accumulate during a test, so the checks look at
// the newest one, at the total, or at the growth since a count taken beforehand.
class PrioCommandTest : public JobControlFixture {
protected:
    using Record = std::unique_ptr<ZvPrioParms>;
    static Record request(int type, int value, std::initializer_list<cmStep *> steps) {
        Record p = std::make_unique<ZvPrioParms>(CmdParms::CMD_FROM_USER);
        p->type = type;
        p->value = value;
        for (cmStep *s : steps) p->step_list.insert(string(s->id()));
        return p;
    }
    PairReply prio(ZvPrioParms &p) { return serve<PrioCommand>(PrioCmd, p); }
    // The first of the user's steps of its class.
    static cmStep *firstOfUserInClass(cmStep *s) {
        BT_Path::Level level;
        // The record belongs to one user within one class, so this path ranks that user's steps
        // against each other and says nothing about other users.
        return s->uclass_rec->steppath.locate_first(level);
    }
};

TEST_F(PrioCommandTest, TheStoredPriorityIsClampedAndReachesTheDaemon) {
    // PRIO_SET takes the value as it is, PRIO_ADJUST adds it to the current priority, and the
    // result is then brought into range: 20 - 30 is -10 and is stored as 0, while 40 + 25 stays
    // 65. In the INT_MAX row the sum with 10 does not fit an int; plain int arithmetic could turn
    // negative and end at 0 instead of 100.
    struct {
        int start;
        int type;
        int value;
        int stored;
    } cases[] = {
        {50, ZvPrioParms::PRIO_SET, 150, 100},        {50, ZvPrioParms::PRIO_SET, -5, 0},
        {20, ZvPrioParms::PRIO_ADJUST, -30, 0},       {40, ZvPrioParms::PRIO_ADJUST, 25, 65},
        {10, ZvPrioParms::PRIO_ADJUST, INT_MAX, 100}, {90, ZvPrioParms::PRIO_ADJUST, INT_MIN, 0},
    };
    cmJob *job = newJob(myName().c_str());
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " by " + std::to_string(c.value));
        cmStep *s = filed(job, 0, c.start);
        Record p = request(c.type, c.value, {s});
        PairReply r = prio(*p);
        ASSERT_TRUE(r.replied);
        EXPECT_EQ(r.ack, 0);
        EXPECT_EQ(s->prio(), c.stored);
        std::vector<FakeSchedd::Order> told = ordersOf(JobPrioCmd);
        ASSERT_FALSE(told.empty());
        EXPECT_EQ(told.back().step, s->id());
        // The daemon must be told the clamped value, 100 for a request of 150, or its priority
        // would differ from the step's.
        EXPECT_EQ(told.back().value, c.stored);
    }
    EXPECT_TRUE(passRequested());
}

TEST_F(PrioCommandTest, ARaisedStepMovesAheadOfItsUsersStepsInTheClass) {
    cmJob *job = newJob(myName().c_str());
    cmStep *first = filed(job, 0, 50);
    cmStep *second = filed(job, 0, 40);
    ASSERT_EQ(firstOfUserInClass(second), first);
    Record p = request(ZvPrioParms::PRIO_SET, 90, {second});
    EXPECT_EQ(prio(*p).ack, 0);
    // Going from 40 to 90 passes the other step's 50. Nothing runs between the request and this
    // check, so the request itself must have sorted the step anew.
    EXPECT_EQ(firstOfUserInClass(second), second);
    EXPECT_TRUE(admitted(second));
    std::vector<FakeSchedd::Order> told = ordersOf(JobPrioCmd);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].value, 90);
}

TEST_F(PrioCommandTest, ARefusalShowsInTheAnswerYetThePermittedStepsChange) {
    cmStep *own = filed(newJob(myName().c_str()), 0, 50);
    cmStep *other = filed(newJob("daemon"), 0, 50);
    Record p = request(ZvPrioParms::PRIO_SET, 70, {own, other});
    // One refused step turns the whole answer into -1, but nothing is rolled back: own still goes
    // from 50 to 70. A sender cannot read -1 as "nothing changed".
    EXPECT_EQ(prio(*p).ack, -1);
    EXPECT_EQ(own->prio(), 70);
    EXPECT_EQ(other->prio(), 50);
    EXPECT_TRUE((*log)->contains("User " + myName() + " cannot change priority of step " +
                                 other->id() + "\n"));

    Record nothing = request(ZvPrioParms::PRIO_SET, 10, {});
    nothing->job_list.insert(string("node1.99"));
    EXPECT_EQ(prio(*nothing).ack, -1);
    EXPECT_TRUE((*log)->contains("Job node1.99 does not exist\n"));
    // The user may change own, as the first request showed, so type 2 is the reason for this
    // refusal, and the priority must stay at 70 and not become 10.
    Record unknown_type = request(2, 10, {own});
    EXPECT_EQ(prio(*unknown_type).ack, -1);
    EXPECT_TRUE((*log)->contains("Unknown priority command type\n"));
    EXPECT_EQ(own->prio(), 70);
    // The single order is the one for own from the first request; the refused step and the two
    // later requests add none.
    EXPECT_EQ(ordersOf(JobPrioCmd).size(), 1u);
}

// A distributed step of a local scale-across cluster is the main cluster's
// to order: its new priority travels there as its job's map, by way of the
// job's daemon. Elsewhere the step order goes as for any step.
TEST_F(PrioCommandTest, OnALocalScaleAcrossClusterADistributedStepTravelsAsItsJobMap) {
    struct {
        const char *name;
        const char *clusters;
        bool map;
    } cases[] = {
        {"a local cluster",
         "cluster east {\n  LOCAL = true\n  ALLOW_SCALE_ACROSS_JOBS = true\n}\n"
         "cluster central {\n  MAIN_SCALE_ACROSS_CLUSTER = true\n"
         "  ALLOW_SCALE_ACROSS_JOBS = true\n}\n",
         true},
        {"the main cluster",
         "cluster east {\n  ALLOW_SCALE_ACROSS_JOBS = true\n}\n"
         "cluster central {\n  LOCAL = true\n  MAIN_SCALE_ACROSS_CLUSTER = true\n"
         "  ALLOW_SCALE_ACROSS_JOBS = true\n}\n",
         false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.clusters);
        cmJob *job = newJob(myName().c_str());
        cmStep *distributed = filed(job, 0, 50);
        distributed->stepVars().setDistribute();
        cmStep *plain = filed(newJob(myName().c_str()), 0, 50);
        // Orders of the earlier row are still recorded, so the counts before the request serve as
        // the base. On the local cluster they grow by one map and one step order, on the main
        // cluster by no map and two step orders.
        const size_t maps = ordersOf(SendJobMapCmd).size();
        const size_t prios = ordersOf(JobPrioCmd).size();
        Record p = request(ZvPrioParms::PRIO_SET, 70, {distributed, plain});
        EXPECT_EQ(prio(*p).ack, 0);
        EXPECT_EQ(distributed->prio(), 70);
        std::vector<FakeSchedd::Order> map = ordersOf(SendJobMapCmd);
        std::vector<FakeSchedd::Order> told = ordersOf(JobPrioCmd);
        ASSERT_EQ(map.size(), maps + (c.map ? 1 : 0));
        ASSERT_EQ(told.size(), prios + (c.map ? 1 : 2));
        if (c.map) {
            // The map order is made out for the job: its step field holds the job's id, and its
            // text the local cluster's name.
            EXPECT_EQ(map.back().step, job->id());
            EXPECT_EQ(map.back().text, "east");
        }
        // plain is second in the request, so its order is the last one in both rows.
        EXPECT_EQ(told.back().step, plain->id());
        EXPECT_EQ(told.back().value, 70);
    }
}

}  // namespace

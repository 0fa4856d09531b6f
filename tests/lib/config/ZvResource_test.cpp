// The amount arithmetic of a consumable resource.
#include "lib/config/ZvResource.h"

#include <gtest/gtest.h>

#include "lib/config/ZvResourceList.h"
#include "lib/job/Step.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// One virtual space, the current and last interfering one.
class ZvResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        vs.resetForTesting();
        vs.setNumberVirtualSpaces(1);
        vs.setCurrentVirtualSpace(0);
        vs.setLastInterferingVirtualSpace(0);
    }
    void TearDown() override { vs.resetForTesting(); }

    VirtualSpaces &vs = virtual_spaces();
};

}  // namespace

TEST_F(ZvResourceTest, AvailableAmountsNeverWrapBelowZero) {
    ZvResource r(string("licenses"), 10);
    EXPECT_EQ(r.availableReal(), 10u);
    EXPECT_EQ(r.availableVirtual(), 10u);
    r.consume(4);
    EXPECT_EQ(r.availableReal(), 6u);
    EXPECT_EQ(r.availableVirtual(), 6u);
    r.consume(20);
    EXPECT_EQ(r.availableReal(), 0u);
    EXPECT_EQ(r.availableVirtual(), 0u);
}

TEST_F(ZvResourceTest, ConsumeLowersResolvedToZeroAtLeast) {
    ZvResource r(string("licenses"), 10);
    r.usage().resolved = 3;
    EXPECT_EQ(r.usedVirtual(), 3u);
    r.consume(2);
    EXPECT_EQ(r.usage().resolved, 1u);
    EXPECT_EQ(r.usedVirtual(), 3u);  // 2 in use, 1 resolved
    r.consume(5);
    EXPECT_EQ(r.usage().resolved, 0u);
    EXPECT_EQ(r.usedVirtual(), 7u);
}

TEST_F(ZvResourceTest, AmountsAreKeptPerMplId) {
    ZvResource r(string("licenses"), 10);
    r.consume(4);
    r.mpl_id = 2;
    EXPECT_EQ(r.availableReal(), 10u);
    r.consume(1);
    r.mpl_id = 0;
    EXPECT_EQ(r.availableReal(), 6u);
}

TEST_F(ZvResourceTest, ScheduleTestCountsRequirementsAndStepUse) {
    struct Case {
        uint64_t consumed, requirement, step_amount;
        int expected;
    } cases[] = {
        {0, 0, 10, 1},                 // exactly everything
        {0, 0, 11, 0},                 // one more than there is
        {4, 3, 3, 1},                  // 10 - 4 - 3 - 3 = 0
        {4, 3, 4, 0},  {12, 0, 0, 1},  // nothing left, nothing asked
        {12, 1, 0, 0},                 // nothing left: no wrap-around to a huge amount
    };
    for (const Case &c : cases) {
        ZvResource r(string("licenses"), 10);
        r.consume(c.consumed);
        r.increaseRequirementsOnResources(c.requirement);
        Step step;
        ZvResourceReq *req = new ZvResourceReq("LICENSES", c.step_amount);
        step.addResourceReq(req);
        EXPECT_EQ(r.test_schedule_with_requirements(&step, 3), c.expected)
            << c.consumed << " " << c.requirement << " " << c.step_amount;
    }
}

// One task instance's amount comes from the step's representative task: a
// non-master task of a parallel step, the master task of any other; the
// schedule test takes it once per task counted.
TEST_F(ZvResourceTest, PerTaskAmountComesFromTheRepresentativeTask) {
    struct Case {
        Step::parallel_mode mode;
        int parallel_instances;
        const char *requested;
        uint64_t per_task;
        int fits_three, fits_six;
    } cases[] = {
        {Step::PARALLEL, 4, "licenses", 2, 1, 0},  // 10 - 3 * 2; 10 - 6 * 2
        {Step::SERIAL, 4, "LICENSES", 5, 0, 0},    // the master task's 5: 3 * 5 > 10
        {Step::PARALLEL, 0, "licenses", 0, 1, 1},  // no instance, no use
        {Step::PARALLEL, 4, "memory", 0, 1, 1},    // another resource
    };
    for (const Case &c : cases) {
        ZvResource r(string(c.requested), 10);
        Step step;
        step.mode(c.mode);
        Node *node = new Node;
        Task *master = new Task(Task::MASTER, 1);
        master->addResourceReq(new ZvResourceReq("licenses", 5));
        Task *parallel = new Task(Task::PARALLEL, c.parallel_instances);
        parallel->addResourceReq(new ZvResourceReq("licenses", 2));
        node->addTask(master);
        node->addTask(parallel);
        step.addNode(node);
        EXPECT_EQ(r.amountUsedByTask(&step), c.per_task) << c.mode << " " << c.requested;
        EXPECT_EQ(r.test_schedule_with_requirements(&step, 3), c.fits_three) << c.mode;
        EXPECT_EQ(r.test_schedule_with_requirements(&step, 6), c.fits_six) << c.mode;
    }
}

// A node-level requirement is taken once per node, whatever the task count;
// the step as a whole asks for the sum over its nodes.
TEST_F(ZvResourceTest, StepAmountIsTheSumOfItsNodeLevelRequirements) {
    struct Case {
        const char *first_node, *second_node;  // requirement names; null for none
        uint64_t per_step;
        int fits_one_task;  // beside 1 per task, of 10
    } cases[] = {
        {"licenses", nullptr, 4, 1},     // 10 - 4 - 1
        {"LICENSES", "Licenses", 8, 1},  // 10 - 8 - 1
        {"memory", nullptr, 0, 1},       // another resource
        {"licenses", "licenses", 8, 1},  // both nodes count
    };
    for (const Case &c : cases) {
        ZvResource r(string("licenses"), 10);
        Step step;
        step.mode(Step::PARALLEL);
        const char *names[] = {c.first_node, c.second_node};
        for (const char *n : names) {
            Node *node = new Node;
            if (n != nullptr) node->addResourceReq(new ZvResourceReq(n, 4));
            Task *t = new Task(Task::PARALLEL, 8);
            t->addResourceReq(new ZvResourceReq("licenses", 1));
            node->addTask(t);
            step.addNode(node);
        }
        EXPECT_EQ(r.amountUsedByStep(&step), c.per_step) << c.first_node;
        EXPECT_EQ(r.test_schedule_with_requirements(&step, 1), c.fits_one_task) << c.first_node;
        // Two tasks more than the node-level amounts leave room for.
        EXPECT_EQ(r.test_schedule_with_requirements(&step, 11 - static_cast<int>(c.per_step)), 0)
            << c.first_node;
    }
}

// The tests read the spaces from the current to the last interfering one:
// a holder that has ended at a later space leaves its amount free there,
// though it is still in use now; a holder planned at a space within the
// window counts.
TEST_F(ZvResourceTest, TestsReadTheWindowOfVirtualSpacesNotThePresent) {
    vs.setNumberVirtualSpaces(3);
    vs.setLastInterferingVirtualSpace(2);
    ZvResourceList list;
    list.addResource(string("licenses"), 10);
    ZvResource *r = list.getResource(string("licenses"), 0);
    r->consume(4);                               // now and V0..V2
    r->usage().amount.decreaseVirtual(4, 2, 2);  // ended by V2
    r->usage().amount.increaseVirtual(5, 1, 1);  // planned at V1
    struct Case {
        int current, last;
        uint64_t free;
    } cases[] = {
        {0, 0, 6},  // V0 alone
        {0, 2, 1},  // V1's 9 in use
        {1, 2, 1},
        {2, 2, 10},  // the holder is gone; the present still holds 4
    };
    for (const Case &c : cases) {
        vs.setCurrentVirtualSpace(c.current);
        vs.setLastInterferingVirtualSpace(c.last);
        EXPECT_EQ(list.resolvable(r), c.free) << c.current << ".." << c.last;
        EXPECT_EQ(r->availableReal(), 6u);
        Step step;
        step.addResourceReq(new ZvResourceReq("licenses", c.free));
        EXPECT_EQ(r->test_schedule_with_requirements(&step, 0), 1) << c.current;
        step.addResourceReq(new ZvResourceReq("licenses", 1));
        EXPECT_EQ(r->test_schedule_with_requirements(&step, 0), 0) << c.current;
    }
}

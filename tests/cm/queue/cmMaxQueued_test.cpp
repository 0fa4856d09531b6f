#include <gtest/gtest.h>

#include "cm/core/cm.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/step/cmStep.h"
#include "lib/thread/Clock.h"
#include "tests/cm/cmAdmissionFixture.h"

namespace {

class MaxQueuedTest : public AdmissionFixture {
protected:
    static constexpr time_t RELEASED = QUEUED + 3600;

    // The counts of an admitted step taken back, as its completion does.
    void complete(cmStep *s) {
        cm::thecm->lockQueues("test");
        s->stepLock().p();
        cm::thecm->dequeue_step(s);
        s->stepLock().v();
        cm::thecm->unlockQueues("test");
        s->dequeue_usergroup();
        s->cmStepFlags(cmStep::QUEUED_STEP, false);
        s->user_rec->decrementStepsQueued();
        s->group_rec->decrementStepsQueued();
        s->uclass_rec->decrementStepsQueued();
        s->user_rec->steps_total--;
        s->group_rec->steps_total--;
    }
    template <class Release>
    void underQueues(Release release) {
        cm::thecm->lockQueues("test");
        release();
        cm::thecm->unlockQueues("test");
    }
};

TEST_F(MaxQueuedTest, OneCompletionAdmitsTheBestHeldBackStepDatedAtItsRelease) {
    cmStep *a = step("ann", "batch", 0, 0, 1);
    UserRec *ann = a->user_rec;
    ann->max_steps_queued = 3;
    cmStep *b = step("ann", "batch", 0, 0, 2);
    cmStep *c = step("ann", "batch", 0, 0, 3);
    // The held back step of "small" is the better by the system order.
    cmStep *later_batch = step("ann", "batch", 0, 1, 4);
    cmStep *better_small = step("ann", "small", 0, 9, 5);
    for (cmStep *s : {a, b, c, later_batch, better_small}) enter(s);
    ASSERT_EQ(heldBackFlags(later_batch), Step::FLAG_USER_MAXQUEUED);
    ASSERT_EQ(heldBackFlags(better_small), Step::FLAG_USER_MAXQUEUED);

    FakeClock clock(RELEASED);
    complete(a);
    underQueues([&] { ann->check_maxqueued_user(); });

    EXPECT_TRUE(admitted(better_small));
    EXPECT_EQ(heldBackFlags(better_small), 0);
    EXPECT_EQ(better_small->q_date, RELEASED);
    EXPECT_EQ(better_small->adj_q_date, RELEASED);
    EXPECT_EQ(better_small->sysprio(), 50);
    EXPECT_TRUE(notQueued(later_batch));
    EXPECT_EQ(heldBackFlags(later_batch), Step::FLAG_USER_MAXQUEUED);
    EXPECT_EQ(ann->steps_queued, 3);
    EXPECT_NE(ann->flags & UserRec::USER_MAX_QUEUED, 0);
}

TEST_F(MaxQueuedTest, AStepWhoseGroupIsFullWaitsForTheGroupsOwnRelease) {
    cmStep *a = step("ann", "batch", 0, 0, 1);
    UserRec *ann = a->user_rec;
    GroupRec *staff = a->group_rec;
    ann->max_steps_queued = 1;
    staff->max_steps_queued = 2;
    cmStep *bob_step = step("bob", "batch", 0, 0, 2);
    cmStep *held = step("ann", "batch", 0, 0, 3);
    for (cmStep *s : {a, bob_step, held}) enter(s);
    ASSERT_EQ(heldBackFlags(held), Step::FLAG_USER_MAXQUEUED | Step::FLAG_GROUP_MAXQUEUED);

    // Ann has room; the group, its limit lowered, has none.
    complete(a);
    staff->max_steps_queued = 1;
    staff->flags = 0;
    underQueues([&] { ann->check_maxqueued_user(); });
    EXPECT_TRUE(notQueued(held));
    EXPECT_NE(staff->flags & GroupRec::GROUP_MAX_QUEUED, 0);

    complete(bob_step);
    underQueues([&] { staff->check_maxqueued_group(); });
    EXPECT_TRUE(admitted(held));
    EXPECT_EQ(staff->steps_queued, 1);
}

TEST_F(MaxQueuedTest, ACandidateWithAnUnknownDependencyIsCountedAndWaits) {
    cmStep *a = step("ann", "batch", 0, 0, 1);
    UserRec *ann = a->user_rec;
    ann->max_steps_queued = 1;
    cmStep *dependent = step("ann", "batch", 0, 5, 2);
    cmStep *plain = step("ann", "small", 0, 0, 3);
    enter(a);
    // Held back before its dependency was looked at: the limit test comes
    // first for a step with a dependency that is not known yet.
    dependent->dependency("no_such_step == 0");
    dependent->flags(dependent->flags() | Step::FLAG_DEPENDENT_STEP);
    enter(dependent);
    enter(plain);
    ASSERT_NE(heldBackFlags(dependent), 0);
    ASSERT_NE(heldBackFlags(plain), 0);

    FakeClock clock(RELEASED);
    complete(a);
    underQueues([&] { ann->check_maxqueued_user(); });

    EXPECT_TRUE(notQueued(dependent));
    EXPECT_EQ(heldBackFlags(dependent), 0);
    EXPECT_EQ(dependent->max_q_date, RELEASED);
    EXPECT_EQ(ann->dependent_steps_queued, 1);
    EXPECT_EQ(dependent->uclass_rec->dependent_steps_queued, 1);
    // The dependent step does not count against one without: released in
    // the same pass.
    EXPECT_TRUE(admitted(plain));
    EXPECT_EQ(ann->steps_queued, 2);
}

TEST_F(MaxQueuedTest, AReleaseThatFindsRoomAndNoStepClearsTheMark) {
    cmStep *a = step("ann", "batch", 0, 0, 1);
    UserRec *ann = a->user_rec;
    AuxClassRec *in_class = a->uclass_rec;
    ann->max_steps_queued = 1;
    in_class->max_steps_queued = 1;
    enter(a);
    cmStep *held = step("ann", "batch", 0, 0, 2);
    enter(held);
    ASSERT_TRUE(ann->flags & UserRec::USER_MAX_QUEUED);
    ASSERT_TRUE(in_class->isMaxQueued());

    // The user-in-class release lets the step in; the user's then finds
    // nothing more and clears the user's mark once there is room.
    complete(a);
    ann->max_steps_queued = 5;
    underQueues([&] { in_class->check_maxqueued(); });
    EXPECT_TRUE(admitted(held));
    underQueues([&] { ann->check_maxqueued_user(); });
    EXPECT_EQ(ann->flags & UserRec::USER_MAX_QUEUED, 0);

    complete(held);
    underQueues([&] { in_class->check_maxqueued(); });
    EXPECT_FALSE(in_class->isMaxQueued());
}

TEST_F(MaxQueuedTest, AUserInClassReleasePassesOverStepsItsUserHoldsBack) {
    cmStep *a = step("ann", "batch", 0, 0, 1);
    AuxClassRec *in_class = a->uclass_rec;
    in_class->max_steps_queued = 1;
    enter(a);
    cmStep *held = step("ann", "batch", 0, 0, 2);
    enter(held);
    ASSERT_EQ(heldBackFlags(held), Step::FLAG_CLASS_USER_MAXQUEUED);

    complete(a);
    a->user_rec->max_steps_queued = 0;  // now the user is full
    underQueues([&] { in_class->check_maxqueued(); });
    EXPECT_TRUE(notQueued(held));
    EXPECT_NE(a->user_rec->flags & UserRec::USER_MAX_QUEUED, 0);
}

}  // namespace

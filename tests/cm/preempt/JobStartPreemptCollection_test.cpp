// The collection's starting steps: held while listed, and given up when
// their step is removed.
#include "cm/preempt/JobStartPreemptCollection.h"

#include <gtest/gtest.h>

#include <vector>

#include "cm/backfill/ClusterAvailabilitySpace.h"
#include "cm/backfill/ResourceUpdatingContainer.h"
#include "tests/cm/place/PlacementFixture_timeline.h"

namespace {

// Puts steps into the shared collection and takes them out again, checking the list, the reference
// counts and the bookings in the cycle's availability space after each call. SetUp adds a second
// step to the base fixture's, and the helpers wrap the collection's insert, find and remove calls.
// The collection comes from theInstance(), so each test holds its write lock around the helpers
// and empties the list before ending.
class StartingStepsTest : public PlacementTimelineTest {
protected:
    void SetUp() override {
        PlacementTimelineTest::SetUp();
        other = new cmStep;
        other->get_ref("test");
        other->id("c1.8.0");
        other->set_expected_end_time(1250);
    }
    void TearDown() override {
        other->rel_ref("test");
        PlacementTimelineTest::TearDown();
    }
    std::vector<cmStep *> listed() {
        std::vector<cmStep *> steps;
        for (StartingCMStepContainer *s : collection->startingCMStepContainerList)
            steps.push_back(s->cm_step);
        return steps;
    }
    void insert(cmStep *s, _backfill_preempt_method method = TERMINATE) NO_THREAD_SAFETY_ANALYSIS {
        collection->insertStartingCMStepContainer(new StartingCMStepContainer(s, method, 5));
    }
    // The position from the search is compared with the end before it is dereferenced, so an
    // unlisted step makes this a no-op.
    void remove(cmStep *s) NO_THREAD_SAFETY_ANALYSIS {
        StartingPosition at = collection->findStartingStep(s);
        if (at != collection->startingStepsEnd()) collection->removeStartingCMStep(*at, at);
    }

    JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();
    cmStep *other = nullptr;
};

TEST_F(StartingStepsTest, AListedStartingStepIsHeldUntilItsStepIsRemoved) {
    // Counts are compared with these starting values because the fixtures already hold references
    // of their own.
    const int step_refs = step->display_ref(), other_refs = other->display_ref();
    ZV_LOCK_WRITE(collection->lock, "JobStartPreemptCollection");
    insert(step);
    insert(other);
    EXPECT_EQ(listed(), (std::vector<cmStep *>{step, other}));
    EXPECT_EQ(step->display_ref(), step_refs + 1);
    EXPECT_EQ(other->display_ref(), other_refs + 1);

    remove(step);
    EXPECT_EQ(listed(), (std::vector<cmStep *>{other}));
    EXPECT_EQ(step->display_ref(), step_refs);
    // A step without a starting container changes nothing.
    remove(step);
    EXPECT_EQ(listed(), (std::vector<cmStep *>{other}));
    EXPECT_EQ(other->display_ref(), other_refs + 1);
    remove(other);
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(other->display_ref(), other_refs);
    ZV_LOCK_RELEASE(collection->lock, "JobStartPreemptCollection");
}

TEST_F(StartingStepsTest, WhileTheCycleHasASpaceAStartingStepIsBookedThereUnlessRemovePending) {
    auto *cas = new ClusterAvailabilityVSpace(nullptr, scheduler);
    // The space has to be attached before the inserts, since inserting is what books the step
    // there.
    process->_cas = cas;
    other->insertState(STATE_REMOVE_PENDING);
    ZV_LOCK_WRITE(collection->lock, "JobStartPreemptCollection");
    insert(step, SUSPEND);
    insert(other);
    // Both steps are listed, though the one pending removal gets no booking.
    EXPECT_EQ(listed(), (std::vector<cmStep *>{step, other}));
    EXPECT_EQ(cas->getTotalResourceContainers(), 1);
    EXPECT_EQ(cas->findStartingCMStepContainer(other), -1);
    const int at = cas->findStartingCMStepContainer(step);
    EXPECT_EQ(at, 0);
    // A missing step gives -1, which must not reach getResourceContainer as an index.
    auto *booked = at < 0 ? nullptr
                          : dynamic_cast<ResourceUpdatingStartingCMStepContainer *>(
                                cas->getResourceContainer(at));
    // A fatal assertion would leave the test here with the lock held and the process still
    // pointing at the space.
    EXPECT_NE(booked, nullptr);
    if (booked != nullptr) {
        EXPECT_EQ(booked->s_step_c, collection->startingCMStepContainerList.front());
        EXPECT_EQ(booked->getStartTime(), 1000);  // V0's time
        EXPECT_EQ(booked->getExpectedEndTime(), step->expectedEndTime(1000));
        // The booking carries TERMINATE although the step was inserted with SUSPEND.
        EXPECT_EQ(booked->preemptMethod, TERMINATE);
    }

    remove(step);
    EXPECT_EQ(cas->getTotalResourceContainers(), 0);
    EXPECT_EQ(listed(), (std::vector<cmStep *>{other}));
    remove(other);
    EXPECT_TRUE(listed().empty());
    ZV_LOCK_RELEASE(collection->lock, "JobStartPreemptCollection");
    // Detached before the delete, so the process is not left with a pointer to freed memory.
    process->_cas = nullptr;
    delete cas;
}

}  // namespace

// The collection's starting steps: held while listed, and given up when
// their step is removed.
#include "cm/preempt/JobStartPreemptCollection.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/cm/place/PlacementFixture_timeline.h"

namespace {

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
    void insert(cmStep *s) NO_THREAD_SAFETY_ANALYSIS {
        collection->insertStartingCMStepContainer(new StartingCMStepContainer(s, TERMINATE, 5));
    }
    void remove(cmStep *s) NO_THREAD_SAFETY_ANALYSIS { collection->removeStartingCMStep(s); }

    JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();
    cmStep *other = nullptr;
};

TEST_F(StartingStepsTest, AListedStartingStepIsHeldUntilItsStepIsRemoved) {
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

}  // namespace

// The cycle's space moving the timeline's current virtual space through the
// holders' ends: holders that end on the way give their units back in the
// moved space, a future holder whose space is passed takes its units there,
// and moving back undoes both.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "tests/cm/backfill/VirtualSpacesFixture.h"
#include "tests/support/LogCapture.h"

namespace {

// A cycle's timeline, V0 at 1000 and V1 at the end of time, with three
// holders of m1's tasks running from now: 2 units to 1100, 3 and 4 to 1200.
class ClusterAvailabilityVSpaceMoveTest : public VirtualSpacesTest {
protected:
    void SetUp() override {
        VirtualSpacesTest::SetUp();
        VirtualSpaces &vs = virtual_spaces();
        vs.resetForTesting();
        vs.setNumberVirtualSpaces(2);
        vs.setTimeAtVirtualSpace(0, 1000);
        vs.setTimeAtVirtualSpace(1, INT32_MAX);
        workingRange(0, 0);
        used = &machines[0]->tasks_running;
        *used = ResourceAmount<int>(USED_CONNOTATION);
        used->increaseVirtual(9, 0, 0);
        cas = process->_cas;
        cas->addResourceContainer(new Holder(*used, 2, 1000, 1100));
        cas->addResourceContainer(new Holder(*used, 3, 1000, 1200));
        cas->addResourceContainer(new Holder(*used, 4, 1000, 1200));
    }
    // A future holder of 5 units from 1150 to 1500 at a space of its own,
    // charged there, then the searched space: a copy of V0 at V1.
    void planFuture() {
        const int at = scheduler->addVirtualSpace(1150);
        ASSERT_EQ(at, 1);
        future = allocate(at);
        used->increaseVirtual(5, at, at);
        cas->addResourceContainer(new Holder(*used, 5, 1150, 1500));
        ASSERT_EQ(scheduler->addVirtualSpace(1000), 1);
        ASSERT_EQ(future->virtual_space, 2);
        workingRange(1, 1);
    }
    std::vector<int> values() {
        std::vector<int> out;
        for (int p = 0; p < virtual_spaces().getNumberVirtualSpaces(); p++)
            out.push_back(used->getVirtual(p));
        return out;
    }
    void moveTo(int position, int t = -1) { cas->setCurrentIndex({position, cas}, t); }

    ResourceAmount<int> *used = nullptr;
    ClusterAvailabilityVSpace *cas = nullptr;
    ResourceAllocation *future = nullptr;
};

TEST_F(ClusterAvailabilityVSpaceMoveTest, AnAddedSpaceIsItsPredecessorBroughtToItsTime) {
    const struct {
        long t;
        int index;
        int units;
    } cases[] = {{1000, 1, 9}, {1099, 1, 9}, {1100, 1, 7}, {1200, 1, 0}, {INT32_MAX, 2, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.t);
        ASSERT_EQ(scheduler->addVirtualSpace(c.t), c.index);
        EXPECT_EQ(used->getVirtual(c.index), c.units);
        EXPECT_EQ(used->getVirtual(0), 9);
        expectWorkingRange(0, 0);
        ASSERT_TRUE(scheduler->removeVirtualSpace(c.index));
    }
}

TEST_F(ClusterAvailabilityVSpaceMoveTest, HoldersEndedOnTheWayGiveBackAndPassedFutureOnesTake) {
    planFuture();
    const std::vector<int> before = values();
    const std::vector<long> when = times();
    ASSERT_EQ(before, (std::vector<int>{9, 9, 12, 0}));
    const struct {
        const char *what;
        int position;
        std::vector<int> units;
        std::vector<long> times;
        int moved;
        int future;
    } steps[] = {
        {"past the first end", 0, {9, 7, 12, 0}, {1000, 1100, 1150, INT32_MAX}, 1, 2},
        {"past the future start and the tied ends",
         1,
         {9, 12, 5, 0},
         {1000, 1150, 1200, INT32_MAX},
         2,
         1},
        {"back to now", -1, before, when, 1, 2},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        moveTo(s.position);
        EXPECT_EQ(values(), s.units);
        EXPECT_EQ(times(), s.times);
        expectWorkingRange(s.moved, s.moved);
        EXPECT_EQ(future->virtual_space, s.future);
        EXPECT_EQ(cas->getIndex(), s.position);
    }
}

// The position of either of the two holders ending at 1200.
class TiedEndsTest : public ClusterAvailabilityVSpaceMoveTest,
                     public ::testing::WithParamInterface<int> {};

TEST_P(TiedEndsTest, BothHoldersCountAsEndedAtEitherPosition) {
    const int position = GetParam();
    planFuture();
    LogCapture log(DBG_DETAIL);
    moveTo(position);
    EXPECT_EQ(values(), (std::vector<int>{9, 12, 5, 0}));
    EXPECT_EQ(log->contains("BF PR: index 1 adjusted to 2\n"), position == 1) << log->text();
    // Back before the tied ends: both take their units again.
    moveTo(0);
    EXPECT_EQ(values(), (std::vector<int>{9, 7, 12, 0}));
    EXPECT_EQ(log->contains("BF PR: _index 1 adjusted to 2\n"), position == 1) << log->text();
}

INSTANTIATE_TEST_SUITE_P(Positions, TiedEndsTest, ::testing::Values(1, 2));

TEST_F(ClusterAvailabilityVSpaceMoveTest, MovingToTheSpacesOwnTimeChangesNothing) {
    planFuture();
    const std::vector<int> before = values();
    const std::vector<long> when = times();
    moveTo(2, 1000);
    EXPECT_EQ(values(), before);
    EXPECT_EQ(times(), when);
    EXPECT_EQ(cas->getIndex(), -1);
    expectWorkingRange(1, 1);
}

}  // namespace

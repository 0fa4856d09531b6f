// Adding, moving and removing virtual spaces: the timeline's order and
// times, every space's values, the allocations' indexes and the caller's
// working range. The cycle's availability space is empty here, so a moved
// space keeps its values; bringing values to a new time is the move's test.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cm/step/cmJob.h"
#include "lib/sdo/Element.h"
#include "tests/cm/backfill/VirtualSpacesFixture.h"
#include "tests/support/CaseName.h"
#include "tests/support/LogCapture.h"

namespace {

// An operation's outcome: which old space each space now is, and the
// allocations placed at every other space than the one operated on.
struct Outcome {
    // Indexed by new position and as long as from, since both describe the timeline after the
    // operation.
    std::vector<long> times;
    // An add repeats an old position, a removal leaves one out and a move only reorders them: {0,
    // 2, 3} is the timeline after V1 was removed.
    std::vector<int> from;  // old position of each new one
};

// Runs the scheduler's add, move and remove on a timeline of four spaces at 1000, 1100, 1200 and
// 1300. The successful cases place allocations, take a snapshot, set a working range, run the
// operation and compare the result with the snapshot reordered as the case says. The space to be
// moved or removed is left without an allocation, because the scheduler refuses one that has any.
// Refused operations are checked for their message and for leaving the values as they were.
class HardVirtualSpacesTest : public VirtualSpacesTest {
protected:
    // An allocation at every space but V0 and skip.
    std::vector<ResourceAllocation *> allocateAllBut(int skip) {
        // Indexed by old position. V0 and skip stay null, which expectReordered passes over; a
        // skip of -1 matches no space, so V1 to V3 are all filled.
        std::vector<ResourceAllocation *> out(SPACES, nullptr);
        for (int p = 1; p < SPACES; p++)
            if (p != skip) out[p] = allocate(p);
        return out;
    }
    // The spaces are the old ones in the order from, with their values,
    // and each allocation names its space's new position.
    void expectReordered(const std::vector<Values> &before,
                         const std::vector<ResourceAllocation *> &placed,
                         const std::vector<int> &from) {
        // Builds the whole expected timeline from the old values, so a missing or surplus space
        // fails the comparison as well as a wrong value.
        std::vector<Values> expected;
        for (int old : from) expected.push_back(before[old]);
        EXPECT_EQ(snapshot(), expected);
        for (int p = 0; p < SPACES; p++) {
            if (placed[p] == nullptr) continue;
            SCOPED_TRACE("allocation that began at V" + std::to_string(p));
            // Searches for the old position among the new ones. With from {0, 2, 3, 1}, an
            // allocation that began at V2 is found at 1, so it must now name V1. If the old space
            // is gone, -1 remains and the check fails.
            int now = -1;
            for (size_t q = 0; q < from.size() && now < 0; q++)
                if (from[q] == p) now = static_cast<int>(q);
            EXPECT_EQ(placed[p]->virtual_space, now);
        }
    }
};

// A new space goes behind those with the same time: adding at 1200 gives V3, after the old V2 at
// 1200, while 1150 gives V2 and pushes the old V2 up to V3.
struct AddCase {
    const char *what;
    long t;
    int index;
    Outcome outcome;  // the new space names its predecessor, whose copy it is
};

void PrintTo(const AddCase &c, std::ostream *os) {
    *os << c.what;
}

class AddVirtualSpaceTest : public HardVirtualSpacesTest,
                            public ::testing::WithParamInterface<AddCase> {};

TEST_P(AddVirtualSpaceTest, TheNewSpaceCopiesItsPredecessorAndLaterSpacesMoveUp) {
    const AddCase &c = GetParam();
    std::vector<ResourceAllocation *> placed = allocateAllBut(-1);
    // allocateAllBut leaves V0 out, so its allocation is made and checked apart: V0 stays first
    // whatever is added.
    ResourceAllocation *atNow = allocate(0);
    const std::vector<Values> before = snapshot();
    // The range is kept by number, not by space. Adding at 1000 moves the old V2 to V3, yet the
    // range must still read 2 to 3.
    workingRange(2, 3);
    LogCapture log(DBG_DETAIL);
    EXPECT_EQ(scheduler->addVirtualSpace(c.t), c.index);
    EXPECT_EQ(times(), c.outcome.times);
    expectReordered(before, placed, c.outcome.from);
    EXPECT_EQ(atNow->virtual_space, 0);
    expectWorkingRange(2, 3);
    const std::string line =
        "BF PR: VR add  V" + std::to_string(c.index) + " at time " + std::to_string(c.t) + "\n";
    EXPECT_TRUE(log->contains(line)) << log->text();
}

// expectReordered maps an allocation to the first position showing its old
// space, which is the space itself: the copy always comes after it.
INSTANTIATE_TEST_SUITE_P(
    Times, AddVirtualSpaceTest,
    ::testing::Values(
        AddCase{"at V0's time", 1000, 1, {{1000, 1000, 1100, 1200, 1300}, {0, 0, 1, 2, 3}}},
        AddCase{"between V1 and V2", 1150, 2, {{1000, 1100, 1150, 1200, 1300}, {0, 1, 1, 2, 3}}},
        AddCase{"at V2's time", 1200, 3, {{1000, 1100, 1200, 1200, 1300}, {0, 1, 2, 2, 3}}},
        AddCase{"after every space", 5000, 4, {{1000, 1100, 1200, 1300, 5000}, {0, 1, 2, 3, 3}}}),
    CaseName());

TEST_F(HardVirtualSpacesTest, AddingBeforeV0ChangesNothing) {
    ResourceAllocation *placed = allocate(1);
    const std::vector<Values> before = snapshot();
    workingRange(1, 2);
    LogCapture log(DBG_DETAIL);
    // One second before V0's 1000. The refusal shows in the -1 alone, as no add line is logged.
    EXPECT_EQ(scheduler->addVirtualSpace(999), -1);
    EXPECT_EQ(virtual_spaces().getNumberVirtualSpaces(), SPACES);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(placed->virtual_space, 1);
    expectWorkingRange(1, 2);
    EXPECT_FALSE(log->contains("BF PR: VR add")) << log->text();
}

// k is the position before the move and index the one after it. Moving V1 to 1300 passes V2 and
// also V3, whose time is equal, so it lands at V3 and from is {0, 2, 3, 1}.
struct MoveCase {
    const char *what;
    int k;
    long t;
    int index;
    Outcome outcome;
};

void PrintTo(const MoveCase &c, std::ostream *os) {
    *os << c.what;
}

class MoveVirtualSpaceTest : public HardVirtualSpacesTest,
                             public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveVirtualSpaceTest, TheSpacesPassedAndTheirAllocationsMoveOnePlace) {
    const MoveCase &c = GetParam();
    // The moved space itself must be free of allocations, or the move would be refused.
    std::vector<ResourceAllocation *> placed = allocateAllBut(c.k);
    const std::vector<Values> before = snapshot();
    // Read before the move, since the log line names the old time and position k may belong to
    // another space afterwards.
    const long old = virtual_spaces().getTimeAtVirtualSpace(c.k);
    workingRange(1, 2);
    LogCapture log(DBG_DETAIL);
    EXPECT_EQ(scheduler->moveVirtualSpace(c.k, c.t), c.index);
    EXPECT_EQ(times(), c.outcome.times);
    expectReordered(before, placed, c.outcome.from);
    expectWorkingRange(1, 2);
    EXPECT_TRUE(log->contains("BF PR: VR move V" + std::to_string(c.k) + " at time " +
                              std::to_string(old) + " to V" + std::to_string(c.index) +
                              " at time " + std::to_string(c.t) + "\n"))
        << log->text();
}

// A move to 1250 stays between its neighbours, so the time changes but no position does. A move to
// 1000 ties with V0 and still stops at V1. The labels serve directly as test names, for which
// gtest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Moves, MoveVirtualSpaceTest,
    ::testing::Values(
        MoveCase{"ToItsOwnTime", 2, 1200, 2, {{1000, 1100, 1200, 1300}, {0, 1, 2, 3}}},
        MoveCase{"LaterWithinItsPlace", 2, 1250, 2, {{1000, 1100, 1250, 1300}, {0, 1, 2, 3}}},
        MoveCase{"LaterPastTwoSpaces", 1, 1300, 3, {{1000, 1200, 1300, 1300}, {0, 2, 3, 1}}},
        MoveCase{"EarlierPastTwoSpaces", 3, 1050, 1, {{1000, 1050, 1100, 1200}, {0, 3, 1, 2}}},
        MoveCase{"EarlierToNowStopsAtV1", 3, 1000, 1, {{1000, 1000, 1100, 1200}, {0, 3, 1, 2}}}),
    [](const ::testing::TestParamInfo<MoveCase> &info) { return std::string(info.param.what); });

TEST_F(HardVirtualSpacesTest, RefusedMovesSayWhyAndChangeNothing) {
    // This allocation alone makes the move of V2 to 1250 fail; with the space empty, the same move
    // succeeds in the cases above.
    allocate(2);
    struct Case {
        int k;
        long t;
        const char *message;
    };
    // -1 and 4 lie just outside the four spaces. The last case names an empty space within range,
    // so only its time, one second before now, can refuse it.
    const Case cases[] = {
        {-1, 1100,
         "BF PR: VR ERROR: move V-1 to 1100 failed - virtual space is outside currently "
         "allocated range [V0, V3]\n"},
        {4, 1100,
         "BF PR: VR ERROR: move V4 to 1100 failed - virtual space is outside currently "
         "allocated range [V0, V3]\n"},
        {0, 1100,
         "BF PR: VR ERROR: move V0 to time 1100 failed - virtual space V0 is not allowed to be "
         "moved\n"},
        {2, 1250,
         "BF PR: VR ERROR: move V2 to time 1250 failed - ResourceAllocation present at this "
         "virtual space\n"},
        {1, 999,
         "BF PR: VR ERROR: move V1 to time 999 failed - requested time is before now, 1000\n"},
    };
    // Taken once for all cases, so a change made by one refusal would show in the later ones too.
    const std::vector<Values> before = snapshot();
    const std::vector<long> when = times();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        workingRange(1, 3);
        LogCapture log(DBG_ALWAYS);
        EXPECT_EQ(scheduler->moveVirtualSpace(c.k, c.t), -1);
        EXPECT_TRUE(log->contains(c.message)) << log->text();
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(times(), when);
        expectWorkingRange(1, 3);
    }
}

// Unlike the add and move cases there is no index to expect: removal answers with a bool, and k is
// a position before the removal.
struct RemoveCase {
    const char *what;
    int k;
    Outcome outcome;
};

void PrintTo(const RemoveCase &c, std::ostream *os) {
    *os << c.what;
}

class RemoveVirtualSpaceTest : public HardVirtualSpacesTest,
                               public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(RemoveVirtualSpaceTest, TheLaterSpacesAndTheirAllocationsMoveDown) {
    const RemoveCase &c = GetParam();
    std::vector<ResourceAllocation *> placed = allocateAllBut(c.k);
    const std::vector<Values> before = snapshot();
    // After the removal only V0 to V2 exist, but the range must still read 2 to 3: its end is not
    // pulled in to the last space.
    workingRange(2, 3);
    LogCapture log(DBG_DETAIL);
    EXPECT_TRUE(scheduler->removeVirtualSpace(c.k));
    EXPECT_TRUE(log->contains("BF PR: VR remove V" + std::to_string(c.k) + "\n")) << log->text();
    EXPECT_EQ(times(), c.outcome.times);
    expectReordered(before, placed, c.outcome.from);
    expectWorkingRange(2, 3);
}

// Removing the last space shifts nothing. Removing V1 brings the old V2 and V3 down to V1 and V2,
// with their times 1200 and 1300.
INSTANTIATE_TEST_SUITE_P(
    Spaces, RemoveVirtualSpaceTest,
    ::testing::Values(RemoveCase{"TheLast", 3, {{1000, 1100, 1200}, {0, 1, 2}}},
                      RemoveCase{"InTheMiddle", 1, {{1000, 1200, 1300}, {0, 2, 3}}}),
    [](const ::testing::TestParamInfo<RemoveCase> &info) { return std::string(info.param.what); });

TEST_F(HardVirtualSpacesTest, TheNextAddTakesTheRemovedSlotWithItsPredecessorsValues) {
    // The slot is where the space at position 1 keeps its values; vsMap leads from position to
    // slot, so spaces can change places without changing slots.
    const int slot = virtual_spaces().vsMap(1);
    const std::vector<Values> before = snapshot();
    ASSERT_TRUE(scheduler->removeVirtualSpace(1));
    // With three spaces left, position 3 is the first one unused, and the freed slot is parked
    // there for the next add.
    EXPECT_EQ(virtual_spaces().vsMap(SPACES - 1), slot);
    EXPECT_EQ(scheduler->addVirtualSpace(5000), SPACES - 1);
    EXPECT_EQ(virtual_spaces().vsMap(SPACES - 1), slot);
    // The last entry repeats before[3], its predecessor's values. The reused slot's former
    // content, before[1], must not show through.
    EXPECT_EQ(snapshot(), (std::vector<Values>{before[0], before[2], before[3], before[3]}));
}

TEST_F(HardVirtualSpacesTest, RefusedRemovalsSayWhyAndChangeNothing) {
    // Gives the removal of V2 its reason to fail; V1, V2 and V3 are otherwise all removable.
    allocate(2);
    struct Case {
        int k;
        const char *message;
    };
    const Case cases[] = {
        {-1,
         "BF PR: VR ERROR: remove V-1 failed - virtual space is outside currently allocated range "
         "[V0, V3]\n"},
        {4,
         "BF PR: VR ERROR: remove V4 failed - virtual space is outside currently allocated range "
         "[V0, V3]\n"},
        {0, "BF PR: VR ERROR: remove V0 failed - virtual space V0 is not allowed to be removed\n"},
        {2,
         "BF PR: VR ERROR: remove V2 failed - ResourceAllocation present at this virtual space\n"},
    };
    const std::vector<Values> before = snapshot();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        LogCapture log(DBG_ALWAYS);
        EXPECT_FALSE(scheduler->removeVirtualSpace(c.k));
        EXPECT_TRUE(log->contains(c.message)) << log->text();
        EXPECT_EQ(virtual_spaces().getNumberVirtualSpaces(), SPACES);
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(HardVirtualSpacesTest, OnlyASpaceAfterV0WithoutAllocationsIsEmpty) {
    allocate(2);
    const struct {
        int k;
        bool empty;
    } cases[] = {{-1, false}, {0, false}, {1, true}, {2, false}, {3, true}, {4, false}};
    // Positions outside the timeline answer false rather than count as empty, and so does V0
    // although nothing is allocated there. V1 and V3 are the ones free to go.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.k);
        EXPECT_EQ(scheduler->isEmptyVirtualSpace(c.k), c.empty);
    }
}

TEST_F(HardVirtualSpacesTest, ACoscheduledJobReachesAsFarAsItsFarthestLiveStep) {
    cmJob *job = dynamic_cast<cmJob *>(Job::createNew());
    ASSERT_NE(job, nullptr);
    job->get_ref("test");
    // A job without steps reaches no further than V0.
    EXPECT_EQ(scheduler->computeLastInterferingVirtualSpace_coschedule(job), 0);
    // Ends as the 5 seconds every remaining time carries are added.
    const struct {
        int end;
        Step::state_code state;
    } steps[] = {{1050, STATE_RUNNING}, {1250, STATE_IDLE}, {1500, STATE_COMPLETED}};
    std::vector<cmStep *> made;
    for (const auto &s : steps) {
        cmStep *c = new cmStep;
        c->get_ref("test");
        c->id(("c1.8." + std::to_string(made.size())).c_str());
        c->insertState(s.state);
        // The flag is joined to those the step already has, so setting it drops none of them.
        c->stepVars().insert(ZV_VarStepVarsFlags, Element::allocate_int(c->stepVars().flags() |
                                                                        STEPVARS_FLAG_COSCHEDULE));
        // The idle step is stored with 1245 and counts as ending at 1250, past V2 at 1200 but
        // before V3 at 1300, hence the 2 expected below. The running one ends at 1050, before V1,
        // and adds nothing to the reach.
        c->set_expected_end_time(s.end - 5);
        job->addStep(c);
        // Counts the pointer set on the next line; the loop at the end gives back one such
        // reference for each step.
        job->get_ref("test");
        c->cm_job = job;
        made.push_back(c);
    }
    // The completed step would reach V3.
    EXPECT_EQ(scheduler->computeLastInterferingVirtualSpace_coschedule(job), 2);
    for (cmStep *c : made) {
        // The pointer is cleared before its reference is given back, so no step still names the
        // job when the test's own first reference goes last.
        c->cm_job = nullptr;
        job->rel_ref("test");
        c->rel_ref("test");
    }
    job->rel_ref("test");
}

}  // namespace

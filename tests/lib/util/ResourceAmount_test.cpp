/*
 * Checks the numeric resource amount: a real value, a requirement and one value per timeline
 * position, read through a global table that maps positions to slots. The connotation decides how
 * values combine and which way a requirement counts: free amounts take the minimum, used ones the
 * maximum. Tests shape the timeline first, then build an amount over it and compare single reads,
 * range reads, fit tests or the printed text. The span tests reshape the timeline after the build
 * and hold the bulk operations against the same work done position by position. The last group
 * checks that assignment copies the values and keeps the two amounts apart.
 */
#include "lib/util/ResourceAmount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "lib/util/ResourceAmountUnsigned.h"
#include "lib/util/SimpleVector.h"

namespace {

// Every amount reads the one timeline: each test starts from a fresh one.
class ResourceAmountTest : public ::testing::Test {
protected:
    void SetUp() override { vs.resetForTesting(); }
    void TearDown() override { vs.resetForTesting(); }

    // Positions 0..n-1 on slots 0..n-1, looking at current..last.
    void timeline(int n, int current, int last) {
        vs.setNumberVirtualSpaces(n);
        vs.setCurrentVirtualSpace(current);
        vs.setLastInterferingVirtualSpace(last);
    }

    // An amount whose real value is the first entry and whose positions hold
    // the given values.
    template <class T>
    static void fill(ResourceAmount<T> &a, const std::vector<T> &values) {
        // A last of -1 sets the real value without touching a position.
        a.setReal(values[0], -1);
        for (int p = 0; p < static_cast<int>(values.size()); ++p) {
            a.resetVirtual(p);  // grows the slot first
            // The reset has just copied the previous position, so only the difference is added:
            // for {5, 6, 4} position 1 starts at 5 and gets 1, position 2 starts at 6 and gets -2.
            a.increaseVirtual(values[p] - a.getVirtual(p), p, p);
        }
    }

    // An amount passed here converts to string by itself, so text(a) gives its printed form.
    static std::string text(const string &s) { return s.c_str(); }

    VirtualSpaces &vs = virtual_spaces();
};

TEST_F(ResourceAmountTest, PrintsCurrentRealRequirementAndEachSpaceBySlot) {
    timeline(2, 0, 1);
    ResourceAmount<int> a(USED_CONNOTATION);
    a.setReal(8, 1);
    // The real value 8 was also written to positions 0 and 1; taking 2 from position 1 alone makes
    // them print differently.
    a.decreaseVirtual(2, 1, 1);
    a.increaseRequirement(2);
    EXPECT_EQ(text(a), "cVS:0 Real:8 Req:2 V0:8 V1:6");

    // The entries come in position order, but the number after V is the slot: position 0 now sits
    // on slot 1, so V1:6 is printed first. The number after cVS is the position.
    vs.vsSwap(0, 1);
    vs.setCurrentVirtualSpace(1);
    EXPECT_EQ(text(a), "cVS:1 Real:8 Req:2 V1:6 V0:8");
}

TEST_F(ResourceAmountTest, PrintsOnlyTheHeadWithoutSpaces) {
    ResourceAmount<int> a(FREE_CONNOTATION);
    a.setReal(-4, -1);
    EXPECT_EQ(text(a), "cVS:0 Real:-4 Req:0");
}

TEST_F(ResourceAmountTest, PrintsUnsignedValuesUnsigned) {
    timeline(1, 0, 0);
    ResourceAmountUnsigned<unsigned long, long> a;
    a.setReal(ULONG_MAX, 0);
    a.increaseRequirement(1);
    EXPECT_EQ(text(a), "cVS:0 Real:18446744073709551615 Req:1 V0:18446744073709551615");
}

// One fit test: fits is the expected result, 1 or 0, and failedSpace the first position that does
// not fit, or -1 when the request fits throughout.
struct TestCase {
    const char *name;
    _amount_connotation connotation;
    std::vector<int> values;  // by position
    int current, last;
    int amount, limit;
    int fits;
    int failedSpace;
};

// A free amount fits while the running minimum less the request stays at or above the limit, a
// used one while the running maximum plus the request stays at or below it. Free {5, 6, 4, 9} with
// request 5 and limit 0 passes at 5 and 6 and fails at position 2, where 4 - 5 is negative. Used
// {2, 6, 1} with request 3 and limit 8 fails at position 1, where 6 + 3 is 9.
TEST_F(ResourceAmountTest, TestVirtualReportsTheFirstPositionWhereTheRequestDoesNotFit) {
    const TestCase cases[] = {
        {"free fits exactly", FREE_CONNOTATION, {5, 5, 5}, 0, 2, 5, 0, 1, -1},
        {"free fails at once", FREE_CONNOTATION, {5, 5, 5}, 0, 2, 6, 0, 0, 0},
        {"free fails where the minimum drops", FREE_CONNOTATION, {5, 6, 4, 9}, 0, 3, 5, 0, 0, 2},
        {"free keeps a reserve", FREE_CONNOTATION, {5, 6, 7}, 0, 2, 3, 3, 0, 0},
        {"free starts at the current position", FREE_CONNOTATION, {0, 5, 5, 2}, 1, 3, 4, 0, 0, 3},
        {"free looks at one position when current is last",
         FREE_CONNOTATION,
         {5, 0},
         0,
         0,
         5,
         0,
         1,
         -1},
        {"used fits the capacity", USED_CONNOTATION, {5, 5}, 0, 1, 3, 8, 1, -1},
        {"used exceeds the capacity", USED_CONNOTATION, {5, 5}, 0, 1, 4, 8, 0, 0},
        {"used fails where the maximum rises", USED_CONNOTATION, {2, 6, 1}, 0, 2, 3, 8, 0, 1},
        {"used past the last position is not looked at",
         USED_CONNOTATION,
         {2, 2, 9},
         0,
         1,
         3,
         8,
         1,
         -1},
    };
    for (const TestCase &c : cases) {
        vs.resetForTesting();
        timeline(static_cast<int>(c.values.size()), c.current, c.last);
        ResourceAmount<int> a(c.connotation);
        fill(a, c.values);
        // No case expects 99, so a call that leaves the failed position unwritten is noticed, on
        // success too.
        int failed = 99;
        EXPECT_EQ(a.testVirtual(c.amount, c.limit, failed), c.fits) << c.name;
        EXPECT_EQ(failed, c.failedSpace) << c.name;
        EXPECT_EQ(a.testVirtual(c.amount, c.limit), c.fits) << c.name;
    }
}

TEST_F(ResourceAmountTest, UnsignedTestsDoNotWrap) {
    timeline(1, 0, 0);
    ResourceAmount<unsigned long> free(FREE_CONNOTATION);
    free.setReal(3, 0);
    int failed;
    EXPECT_EQ(free.testVirtual(5, 0, failed), 0);  // 3 - 5 must not wrap to a huge free amount
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(free.testVirtual(3, 0, failed), 1);

    ResourceAmount<unsigned long> used(USED_CONNOTATION);
    // One below the largest value: adding 5 would wrap to 3 and seem to fit, while adding 1 lands
    // exactly on the limit and does fit.
    used.setReal(ULONG_MAX - 1, 0);
    EXPECT_EQ(used.testVirtual(5, ULONG_MAX, failed),
              0);  // the sum must not wrap below the capacity
    EXPECT_EQ(used.testVirtual(1, ULONG_MAX, failed), 1);
}

TEST_F(ResourceAmountTest, RangesCombineByMinimumWhenFreeAndMaximumWhenUsed) {
    struct Range {
        int from, to;
        // The range 2..1 is reversed: the position it starts at is still read, so both
        // connotations give the 9 of position 2.
        int free, used;
    } ranges[] = {{0, 3, 3, 9}, {2, 3, 5, 9}, {3, 3, 5, 5}, {2, 1, 9, 9}, {0, 1, 3, 7}};
    timeline(4, 0, 0);
    ResourceAmount<int> free(FREE_CONNOTATION), used(USED_CONNOTATION);
    fill(free, {7, 3, 9, 5});
    fill(used, {7, 3, 9, 5});
    for (const Range &r : ranges) {
        EXPECT_EQ(free.getVirtual(r.from, r.to), r.free) << r.from << ".." << r.to;
        EXPECT_EQ(used.getVirtual(r.from, r.to), r.used) << r.from << ".." << r.to;
        // The read without arguments takes its range from the window and must agree with the
        // explicit one, for the reversed range as well.
        vs.setCurrentVirtualSpace(r.from);
        vs.setLastInterferingVirtualSpace(r.to);
        EXPECT_EQ(free.getVirtual(), r.free) << r.from << ".." << r.to;
        EXPECT_EQ(used.getVirtual(), r.used) << r.from << ".." << r.to;
    }
}

// A range read may end at the first position that holds the least (free)
// or greatest (used) stored value; values just short of it come first, and
// a spare slot past the positions in use may hold one beyond every position.
TEST_F(ResourceAmountTest, RangesReadEveryValueUpToTheStoredBound) {
    struct Case {
        const char *what;
        _amount_connotation connotation;
        std::vector<int> values;  // by position; the last one's slot left spare when spare
        bool spare;
    } cases[] = {
        {"used, near values first", USED_CONNOTATION, {4, 8, 9, 2, 8, 9}, false},
        {"used, beyond in a spare slot", USED_CONNOTATION, {4, 8, 9, 2, 8, 30}, true},
        {"free, near values first", FREE_CONNOTATION, {6, 2, 1, 8, 2, 1}, false},
        {"free, beyond in a spare slot", FREE_CONNOTATION, {6, 2, 1, 8, 2, -5}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vs.resetForTesting();
        const int n = static_cast<int>(c.values.size());
        timeline(n, 0, 0);
        ResourceAmount<int> a(c.connotation);
        fill(a, c.values);
        const int used = c.spare ? n - 1 : n;
        // Lowering the count takes the last position off the timeline, but the amount keeps its
        // slot's value. The 30 or -5 left there must not show in a range over the positions still
        // in use.
        vs.setNumberVirtualSpaces(used);
        for (int from = 0; from < used; ++from)
            for (int to = from; to < used; ++to) {
                // The standard algorithms take a half-open range, hence the one added to reach the
                // value at position to.
                auto first = c.values.begin() + from, last = c.values.begin() + to + 1;
                const int expected = c.connotation == FREE_CONNOTATION
                                         ? *std::min_element(first, last)
                                         : *std::max_element(first, last);
                EXPECT_EQ(a.getVirtual(from, to), expected) << "V" << from << "..V" << to;
            }
    }
}

TEST_F(ResourceAmountTest, PositionsWithoutAnEntryReadSlotZero) {
    timeline(1, 0, 0);
    ResourceAmount<int> a(USED_CONNOTATION);
    a.setReal(4, 0);
    vs.setNumberVirtualSpaces(3);  // slots 1 and 2 have no entry in this amount
    EXPECT_EQ(a.getVirtual(1), 4);
    EXPECT_EQ(a.getVirtual(2), 4);
    // Taking the slot away altogether leads to the same fallback as a slot without an entry: the
    // read gives the value of slot 0.
    vs.vsMap(1, -1);
    EXPECT_EQ(a.getVirtual(1), 4);
    EXPECT_EQ(a.getVirtual(7), 4);  // no such position
}

TEST_F(ResourceAmountTest, WritingPastTheEndGrowsWithoutChangingOtherPositions) {
    timeline(1, 0, 0);
    ResourceAmount<int> a(FREE_CONNOTATION);
    a.setReal(4, 0);
    vs.setNumberVirtualSpaces(4);
    // Writing slot 3 also opens slots 1 and 2. The new entries start from the 4 of slot 0, so
    // position 3 becomes 4 + 3 while 1 and 2 still read 4.
    a.increaseVirtual(3, 3, 3);
    EXPECT_EQ(a.getVirtual(3), 7);
    EXPECT_EQ(a.getVirtual(1), 4);
    EXPECT_EQ(a.getVirtual(2), 4);
    a.decreaseVirtual(1, 0, 0);
    EXPECT_EQ(a.getVirtual(0), 3);
    EXPECT_EQ(a.getVirtual(1), 4);  // slot 1 holds its own entry now
}

TEST_F(ResourceAmountTest, ASpanChangeReachesPositionsWithoutAnEntryOnce) {
    for (bool used : {true, false}) {
        timeline(1, 0, 0);
        ResourceAmount<int> a(used ? USED_CONNOTATION : FREE_CONNOTATION);
        a.setReal(4, 0);
        vs.setNumberVirtualSpaces(3);  // positions 1 and 2 read slot 0 so far
        // The missing entries have to be opened before the first addition. If position 0 went from
        // 4 to 6 first, positions 1 and 2 would be opened from 6 and end at 8.
        a.increaseVirtual(2, 0, 2);
        for (int p = 0; p < 3; ++p) EXPECT_EQ(a.getVirtual(p), 6) << p << " used " << used;
        vs.resetForTesting();
    }
}

TEST_F(ResourceAmountTest, AWriteToAPositionWithoutASlotChangesNothing) {
    timeline(2, 0, 1);
    ResourceAmount<int> a(USED_CONNOTATION);
    a.setReal(4, 1);
    vs.vsMap(1, -1);
    // Position 1 has no slot and reads slot 0 instead, but a write must not take that fallback, or
    // position 0 would change with it.
    a.increaseVirtual(5, 1, 1);
    a.resetVirtual(1);
    EXPECT_EQ(a.getVirtual(0), 4);
}

TEST_F(ResourceAmountTest, ResetVirtualCopiesThePreviousPosition) {
    timeline(3, 0, 0);
    ResourceAmount<int> a(USED_CONNOTATION);
    fill(a, {2, 6, 9});
    // Changes the real value only, so that position 0, still 2, differs from it and the copy made
    // by the reset can be seen.
    a.setReal(1, -1);
    a.resetVirtual(0);
    EXPECT_EQ(a.getVirtual(0), 1);
    a.resetVirtual(2);
    EXPECT_EQ(a.getVirtual(2), 6);
}

TEST_F(ResourceAmountTest, RealChangesReachPositionsUpToLast) {
    timeline(3, 0, 1);
    ResourceAmount<int> a(USED_CONNOTATION);
    a.setReal(5, 2);
    // Here the last position is given: the real value and position 0 go to 7, while positions 1
    // and 2 stay at 5.
    a.increaseReal(2, 0);
    EXPECT_EQ(a.getReal(), 7);
    EXPECT_EQ(text(a), "cVS:0 Real:7 Req:0 V0:7 V1:5 V2:5");
    a.decreaseReal(3);  // up to the last interfering position
    EXPECT_EQ(text(a), "cVS:0 Real:4 Req:0 V0:4 V1:2 V2:5");
    // With last at -1 the real value moves alone, so it can part from what the positions hold.
    a.setReal(9, -1);
    EXPECT_EQ(text(a), "cVS:0 Real:9 Req:0 V0:4 V1:2 V2:5");
    // Setting writes the value itself where increase and decrease shift by an amount: V0 and V1
    // held 4 and 2 and both become 1. Without a last position it stops at the last interfering
    // one, so V2 keeps 5.
    a.setReal(1);
    EXPECT_EQ(text(a), "cVS:0 Real:1 Req:0 V0:1 V1:1 V2:5");
}

// Increase and decrease speak of what is available, not of the stored number: giving back 3 takes
// a free amount from 10 to 13 but a used one from 10 to 7.
TEST_F(ResourceAmountTest, RequirementsMakeMoreAvailableWhenIncreased) {
    struct Case {
        _amount_connotation connotation;
        int requirement;
        int virtualAfterIncrease, realAfterIncrease;
        int virtualAfterDecrease, realAfterDecrease;
    } cases[] = {
        {FREE_CONNOTATION, 3, 13, 13, 7, 7},
        {USED_CONNOTATION, 3, 7, 7, 13, 13},
        {FREE_CONNOTATION, -3, 10, 10, 10, 10},  // a negative requirement is bounded to 0
        {USED_CONNOTATION, -3, 10, 10, 10, 10},
    };
    for (const Case &c : cases) {
        vs.resetForTesting();
        // The window is position 1 alone, so the virtual calls must leave position 0 at 10.
        timeline(2, 1, 1);
        ResourceAmount<int> a(c.connotation);
        a.setReal(10, 1);
        a.increaseRequirement(c.requirement);
        a.increaseVirtualResourcesByRequirements();
        EXPECT_EQ(a.getVirtual(1), c.virtualAfterIncrease);
        EXPECT_EQ(a.getVirtual(0), 10);  // before the current position
        a.increaseRealResourcesByRequirements();
        EXPECT_EQ(a.getReal(), c.realAfterIncrease);

        // Puts the real value and both positions back to 10, since the real increase above changed
        // the positions up to the last interfering one as well.
        a.setReal(10, 1);
        a.decreaseVirtualResourcesByRequirements();
        EXPECT_EQ(a.getVirtual(1), c.virtualAfterDecrease);
        a.decreaseRealResourcesByRequirements();
        EXPECT_EQ(a.getReal(), c.realAfterDecrease);
    }
}

TEST_F(ResourceAmountTest, RequirementIsBuiltUpAndReset) {
    ResourceAmount<int> a(USED_CONNOTATION);
    a.increaseRequirement(5);
    a.decreaseRequirement(7);
    // The requirement itself may go below zero, 5 - 7 being -2; only the bounded read turns that
    // into 0.
    EXPECT_EQ(a.getAmountRequirement(), -2);
    EXPECT_EQ(a.getBoundedAmountRequirement(), 0);
    a.resetRequirement();
    a.increaseRequirement(4);
    EXPECT_EQ(a.getBoundedAmountRequirement(), 4);

    ResourceAmount<unsigned long> u(USED_CONNOTATION);
    // Taking 1 from an unsigned zero wraps to the largest value, which is not below zero and so
    // passes the bound as it is.
    u.decreaseRequirement(1);
    EXPECT_EQ(u.getBoundedAmountRequirement(),
              ULONG_MAX);  // the plain unsigned instance does not bound
}

TEST_F(ResourceAmountTest, ConnotationCanChange) {
    ResourceAmount<int> a(FREE_CONNOTATION);
    EXPECT_EQ(a.boundByAmountConnotation(-2, 3), -2);
    a.setAmountConnotation(USED_CONNOTATION);
    EXPECT_EQ(a.boundByAmountConnotation(-2, 3), 3);
    ResourceAmount<unsigned long> u(FREE_CONNOTATION);
    // Compared as signed numbers the largest value would count as -1 and win the minimum; compared
    // as unsigned, 1 is the smaller.
    EXPECT_EQ(u.boundByAmountConnotation(ULONG_MAX, 1), 1UL);  // compared unsigned
}

TEST_F(ResourceAmountTest, UnsignedDecreaseStopsAtZeroAndTakesTheSameFromEachPosition) {
    timeline(3, 0, 1);
    ResourceAmountUnsigned<unsigned long, long> a;
    a.setReal(4, 2);
    a.increaseVirtual(6, 0, 2);
    // The real value 4 can give only 4 of the 9, and the positions lose that same 4: 0 and 1 go
    // from 10 to 6, not to 1. Position 2 lies past the last interfering one and keeps 10.
    a.decreaseReal(9);  // up to the last interfering position
    EXPECT_EQ(a.getReal(), 0UL);
    EXPECT_EQ(text(a), "cVS:0 Real:0 Req:0 V0:6 V1:6 V2:10");
}

TEST_F(ResourceAmountTest, UnsignedRequirementBelowZeroIsBoundedThroughTheBase) {
    timeline(1, 0, 0);
    ResourceAmountUnsigned<unsigned long, long> derived;
    // The calls go through the base type, yet must get the derived bounding and clipping, unlike
    // the plain unsigned amount, whose wrapped requirement is not bounded.
    ResourceAmount<unsigned long> &a = derived;
    a.setReal(3, 0);
    a.decreaseRequirement(2);
    EXPECT_EQ(a.getBoundedAmountRequirement(), 0UL);
    // The requirement of 0 - 2 is bounded to 0, so nothing is charged and the real value stays 3.
    a.decreaseRealResourcesByRequirements();
    EXPECT_EQ(a.getReal(), 3UL);

    a.resetRequirement();
    a.increaseRequirement(5);
    // Asks for 5 back where only 3 are in use; the decrease is clipped to 3, so the real value and
    // position 0 both end at 0 and do not wrap.
    a.increaseRealResourcesByRequirements();  // a used amount gives back: the clipped decrease
    EXPECT_EQ(a.getReal(), 0UL);
    EXPECT_EQ(a.getVirtual(0), 0UL);
}

// Timelines of 6 positions whose amounts were built over the first built of
// them, then reshaped: spans must read and write as per-position calls do.
struct SpanShape {
    const char *name;
    // The number of spaces in use while the amount is filled. With 2, the slots from 2 up get no
    // entry in it, although the timeline later has 6 positions.
    int built;
    void (*reshape)(VirtualSpaces &vs);
};

// The shapes differ in how a position finds its value: in slot order, in swapped order, through no
// slot, through a slot without an entry, or through one slot for two positions. In the last shape
// positions 1 and 3 both use slot 1, so a change to either is seen at both.
const SpanShape SPAN_SHAPES[] = {
    {"one slot per position", 6, [](VirtualSpaces &) {}},
    {"swapped positions", 6,
     [](VirtualSpaces &vs) {
         vs.vsSwap(1, 4);
         vs.vsSwap(0, 5);
     }},
    {"a position without a slot", 6, [](VirtualSpaces &vs) { vs.vsMap(2, -1); }},
    {"slots the amount holds no entry for", 2, [](VirtualSpaces &vs) { vs.vsSwap(0, 3); }},
    {"a slot shared by two positions", 6, [](VirtualSpaces &vs) { vs.vsMap(3, 1); }},
};

// Inclusive ends: the whole timeline, a start before position 0, an end past the last position, a
// single position, a reversed and so empty span, and one wholly outside.
const struct { int from, to; } SPANS[] = {{0, 5}, {-2, 1}, {3, 8}, {5, 5}, {4, 3}, {7, 9}};

// The steps come in a fixed order: shape() opens the first spaces, the test constructs its amounts
// and build() fills them, then reshape() brings the timeline to its final form. Building after the
// reshape would hide the shapes with missing entries or shared slots.
class ResourceAmountSpan : public ResourceAmountTest {
protected:
    void shape(const SpanShape &sh) {
        vs.resetForTesting();
        timeline(sh.built, 0, sh.built - 1);
    }
    // Distinct values per slot, then the timeline's final form.
    void build(const SpanShape &sh, ResourceAmount<int> &a) {
        a.setReal(100, -1);
        // The position is still on the slot of its own number here, so slot p ends at 10 * p + 1:
        // 1, 11, 21 and so on. The real value of 100 stays apart from them.
        for (int p = 0; p < sh.built; ++p) a.increaseVirtual(10 * p + 1, p, p);
    }
    void reshape(const SpanShape &sh) {
        vs.setNumberVirtualSpaces(6);
        sh.reshape(vs);
    }
    // Reads past both ends of the six positions too, so that a stray write to the slot such reads
    // fall back on shows in the comparison.
    static std::vector<int> positions(const ResourceAmount<int> &a) {
        std::vector<int> v;
        for (int p = -2; p < 10; ++p) v.push_back(a.getVirtual(p));
        return v;
    }
};

TEST_F(ResourceAmountSpan, ReadsWhatEachPositionReads) {
    for (const SpanShape &sh : SPAN_SHAPES) {
        shape(sh);
        ResourceAmount<int> a(USED_CONNOTATION);
        build(sh, a);
        reshape(sh);
        for (const auto &span : SPANS) {
            int count = span.to - span.from + 1;
            // Keeps the buffer size valid, should a span be reversed by more than one; 4..3
            // already gives 0.
            if (count < 0) count = 0;
            // One entry more than the span needs, filled with a value that no slot holds, so a
            // write past the end is seen even for an empty span.
            std::vector<int> got(count + 1, -7);
            a.getVirtualSpan(span.from, count, got.data());
            for (int i = 0; i < count; ++i)
                EXPECT_EQ(got[i], a.getVirtual(span.from + i))
                    << sh.name << ", position " << span.from + i;
            EXPECT_EQ(got[count], -7) << sh.name << ": written past the span";
        }
    }
}

TEST_F(ResourceAmountSpan, ChangesWhatPerPositionChangesChange) {
    for (const SpanShape &sh : SPAN_SHAPES) {
        for (const auto &span : SPANS) {
            // The timeline is shaped again for each span, since the previous round left it
            // reshaped and the amounts have to be filled over the first form.
            shape(sh);
            ResourceAmount<int> whole(USED_CONNOTATION), each(USED_CONNOTATION);
            build(sh, whole);
            build(sh, each);
            reshape(sh);
            whole.increaseVirtual(3, span.from, span.to);
            whole.decreaseVirtual(1, span.from, span.to);
            whole.increaseReal(5, span.to);
            // A span opens its positions' missing slots before it changes any,
            // so that each starts from what it read before the change.
            for (int p = span.from; p <= span.to; ++p) each.increaseVirtual(0, p, p);
            for (int p = span.from; p <= span.to; ++p) each.increaseVirtual(3, p, p);
            for (int p = span.from; p <= span.to; ++p) each.decreaseVirtual(1, p, p);
            // The real change starts at position 0, not at the start of the span, so the entries
            // it may need are opened over this wider stretch before the 5 is added.
            for (int p = 0; p <= span.to; ++p) each.increaseVirtual(0, p, p);
            for (int p = 0; p <= span.to; ++p) each.increaseVirtual(5, p, p);
            EXPECT_EQ(positions(whole), positions(each))
                << sh.name << ", " << span.from << ".." << span.to;
            EXPECT_EQ(whole.getReal(), 105);
        }
    }
}

// A span's stored values are handed out only where they lie in order: every
// position on the slot of its own number, each with an entry.
TEST_F(ResourceAmountSpan, StoredValuesInOrderAreThePositionsOwn) {
    for (const SpanShape &sh : SPAN_SHAPES) {
        for (const auto &span : SPANS) {
            shape(sh);
            ResourceAmount<int> a(USED_CONNOTATION);
            build(sh, a);
            reshape(sh);
            const std::string name = sh.name;
            // A span reaching outside the timeline or a reversed one gets no pointer even on the
            // plain shape, since part of it would have no stored value.
            bool expected = name == "one slot per position" && span.from >= 0 &&
                            span.from <= span.to && span.to < 6;
            // A test that the span's highest value just fits, read before the
            // write through the stored values and again after it.
            const int highest = 10 * span.to + 1;
            vs.setCurrentVirtualSpace(span.from);
            vs.setLastInterferingVirtualSpace(span.to);
            if (expected) {
                EXPECT_EQ(a.testVirtual(0, highest), 1);
            }
            int *stored = a.storedInOrder(span.from, span.to);
            EXPECT_EQ(stored != nullptr, expected)
                << sh.name << ", " << span.from << ".." << span.to;
            if (stored == nullptr) continue;
            for (int p = span.from; p <= span.to; ++p)
                EXPECT_EQ(stored[p - span.from], a.getVirtual(p)) << sh.name << ", " << p;
            // Writes past the amount's own methods. For 0..5 the last value goes from 51 to 56,
            // and the test against 51 must now fail at position 5; a bound kept from the earlier
            // test would let it pass.
            stored[span.to - span.from] += 5;
            EXPECT_EQ(a.getVirtual(span.to), 10 * span.to + 1 + 5);
            int failed = -1;
            EXPECT_EQ(a.testVirtual(0, highest, failed), 0) << sh.name << ", " << span.to;
            EXPECT_EQ(failed, span.to);
        }
    }
}

// The one-pass change by the requirement reads and changes what the reads
// and the four calls do, or, where the timeline is not plain over the span,
// refuses and changes nothing.
TEST_F(ResourceAmountSpan, OnePassChangeByRequirementsDoesWhatTheCallsDo) {
    // The windows are the whole timeline, an inner stretch and a single position. In the inner
    // one, positions outside the window show whether the change stays within its reach.
    const struct { int current, last; } windows[] = {{0, 5}, {2, 4}, {3, 3}};
    for (const SpanShape &sh : SPAN_SHAPES) {
        for (const auto &w : windows) {
            for (int form = 0; form < 3; ++form) {
                // Form 0 decreases the virtual values, form 1 increases them, and form 2 decreases
                // the real value together with its positions.
                const bool more = form == 1, real = form == 2;
                for (_amount_connotation c : {USED_CONNOTATION, FREE_CONNOTATION}) {
                    SCOPED_TRACE(std::string(sh.name) + ", form " + std::to_string(form) +
                                 ", from " + std::to_string(w.current) + " to " +
                                 std::to_string(w.last) + (c == FREE_CONNOTATION ? ", free" : ""));
                    shape(sh);
                    // Three equal amounts: one takes the single pass, calls goes through the
                    // separate reads and changes, and untouched shows what a refusal must leave
                    // behind.
                    ResourceAmount<int> one(c), calls(c), untouched(c);
                    build(sh, one);
                    build(sh, calls);
                    build(sh, untouched);
                    reshape(sh);
                    vs.setCurrentVirtualSpace(w.current);
                    vs.setLastInterferingVirtualSpace(w.last);
                    one.increaseRequirement(3);
                    calls.increaseRequirement(3);

                    // The real form reads the real value first and then positions 0 to last, the
                    // virtual forms just current to last. For the window 2..4 that makes 6 values
                    // against 3.
                    int n = real ? w.last + 2 : w.last - w.current + 1;
                    std::vector<int> read(n + 1, -7), expected(n);
                    if (real) {
                        // The expected values are taken before the calls change anything, because
                        // the single pass hands out what it read before its change.
                        expected[0] = calls.getReal();
                        calls.getVirtualSpan(0, n - 1, expected.data() + 1);
                        calls.decreaseRealResourcesByRequirements();
                    } else {
                        calls.getVirtualSpan(w.current, n, expected.data());
                        if (more)
                            calls.increaseVirtualResourcesByRequirements();
                        else
                            calls.decreaseVirtualResourcesByRequirements();
                    }
                    int change = 0;
                    // Plain timelines take the one pass; a shared slot never
                    // may (the calls change it once per position).
                    const std::string name = sh.name;
                    bool done = one.changeByRequirementsReading(more, real, read.data(), change);
                    // Swapped positions still have a slot each, so the single pass has to accept
                    // them too. For the shapes with a missing slot or entry either answer is
                    // allowed, and the checks below follow the one given.
                    if (name == "one slot per position" || name == "swapped positions") {
                        ASSERT_TRUE(done);
                    }
                    if (name == "a slot shared by two positions") {
                        ASSERT_FALSE(done);
                    }
                    if (!done) {
                        EXPECT_EQ(positions(one), positions(untouched));
                        EXPECT_EQ(one.getReal(), untouched.getReal());
                        // A refusal must come before the first value is written to the buffer, not
                        // only before the amount is changed.
                        EXPECT_EQ(read[0], -7);
                        continue;
                    }
                    EXPECT_EQ(std::vector<int>(read.begin(), read.end() - 1), expected);
                    EXPECT_EQ(read[n], -7) << "written past the span";
                    // The change is reported as it is added to the stored numbers: making more
                    // available adds 3 to a free amount and takes 3 from a used one, and a
                    // decrease does the opposite.
                    EXPECT_EQ(change, (more == (c == FREE_CONNOTATION)) ? 3 : -3);
                    EXPECT_EQ(positions(one), positions(calls));
                    EXPECT_EQ(one.getReal(), calls.getReal());
                }
            }
        }
    }
}

}  // namespace

namespace part2 {

namespace {

// Three positions with the window 0..2, so the printed text shows each value an assignment has to
// carry over.
class ResourceAmountAssignment : public ::testing::Test {
protected:
    void SetUp() override {
        vs.resetForTesting();
        vs.setNumberVirtualSpaces(3);
        vs.setLastInterferingVirtualSpace(2);
    }
    void TearDown() override { vs.resetForTesting(); }

    static std::string text(const string &s) { return s.c_str(); }

    VirtualSpaces &vs = virtual_spaces();
};

TEST_F(ResourceAmountAssignment, IntTakesEveryValueAndStaysIndependent) {
    ResourceAmount<int> from(FREE_CONNOTATION);
    from.setReal(9, 2);
    from.decreaseVirtual(4, 1, 2);
    from.increaseRequirement(-2);
    // The target starts with another connotation, real value and requirement, so that a member
    // left out of the assignment shows.
    ResourceAmount<int> to(USED_CONNOTATION);
    to.setReal(1, 0);
    to = from;
    EXPECT_EQ(text(to), "cVS:0 Real:9 Req:-2 V0:9 V1:5 V2:5");
    EXPECT_EQ(to.boundByAmountConnotation(1, 2), 1);  // free now

    // If both amounts shared their stored values, the target would now print V0:19 V1:15 V2:15.
    from.increaseVirtual(10, 0, 2);
    EXPECT_EQ(text(to), "cVS:0 Real:9 Req:-2 V0:9 V1:5 V2:5");
}

TEST_F(ResourceAmountAssignment, UnsignedTakesEveryValue) {
    ResourceAmount<unsigned long> from(USED_CONNOTATION);
    from.setReal(ULONG_MAX, 2);
    from.increaseRequirement(3);
    ResourceAmount<unsigned long> to(FREE_CONNOTATION);
    to = from;
    EXPECT_EQ(text(to), text(from));
    EXPECT_EQ(to.boundByAmountConnotation(1, 2), 2UL);  // used now
}

TEST_F(ResourceAmountAssignment, AGrowingVectorOfAmountsKeepsEachAmount) {
    SimpleVector<ResourceAmountUnsigned<unsigned long, long> > amounts(1, 5);
    amounts[0].setReal(7, 2);
    amounts[0].increaseRequirement(2);
    // The real change stops at position 0, so V1 and V2 of this element print 0.
    amounts[5].setReal(3, 0);  // grows: kept elements are assigned to their new place
    EXPECT_EQ(amounts.size(), 6);
    EXPECT_EQ(text(amounts[0]), "cVS:0 Real:7 Req:2 V0:7 V1:7 V2:7");
    EXPECT_EQ(text(amounts[5]), "cVS:0 Real:3 Req:0 V0:3 V1:0 V2:0");
    // Index 3 was not used before, so it shows that an element made by the growth starts at zero
    // and takes nothing from its neighbours.
    EXPECT_EQ(text(amounts[3]), "cVS:0 Real:0 Req:0 V0:0 V1:0 V2:0");
}

}  // namespace

}  // namespace part2

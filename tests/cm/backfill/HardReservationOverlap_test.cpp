// What other reservations hold in a window: machines, down nodes and Halvex
// blocks, the reservation being made and the finished ones passed over.
#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "lib/hxv/HxBlock.h"
#include "lib/reservation/HxBlockRefs.h"
#include "tests/cm/backfill/HardOverlapFixture.h"
#include "tests/support/LogCapture.h"

namespace {

// Checks which reservations count as overlapping a time window, through three methods of Hard and
// through checkOverlapTimeFR. Both edges of the window are open: a reservation that ends at 1000
// or begins at 2000 stays out, while one that begins at 1999 is in. holding() and withBlock() give
// a reservation its machines or its Halvex block, and the methods of Hard then find the
// reservations by themselves. TearDown() resets the global block hooks for the next test.
constexpr time_t START = 1000, END = 2000;

class HardReservationOverlap : public HardOverlapFixture {
protected:
    // A reservation holding, from from to to, the machines numbered bits,
    // named "m<bit>".
    cmReservation *holding(const char *id, reservation_state_code state, time_t from, time_t to,
                           const std::vector<int> &bits) {
        // The base helper takes a duration, so the end is turned into one: 900 to 1100 becomes 200
        // seconds.
        cmReservation *r = reservation(id, state, from, static_cast<int>(to - from));
        r->setActualReservationStartTime(from);
        r->setActualReservationEndTime(to);
        r->reservation_bitmap.resize(16);
        for (int b : bits) {
            // Each machine is recorded twice, as a bit and as a name, because the merge test reads
            // bits and the down-node test asks by name.
            r->reservation_bitmap.set(b);
            const std::string name = std::string("m").append(std::to_string(b));
            r->getReservationMachines().insert(string(name.c_str()));
        }
        return r;
    }
    void TearDown() override {
        // The hooks are reset only after the base tear-down, so that a block released there still
        // finds them set.
        HardOverlapFixture::TearDown();
        hx_block_refs() = HxBlockRefs();
    }
    // The reservation's reference is the block's only one.
    static void withBlock(cmReservation *r) {
        // The hooks are global, so each call sets the same pair again; they must be in place
        // before the reservation is given its block.
        hx_block_refs().get_ref = [](HxBlock *b, const char *label) { return b->get_ref(label); };
        hx_block_refs().rel_ref = [](HxBlock *b, const char *label) { return b->rel_ref(label); };
        r->setReservationHxBlock(new HxBlock("b1"));
    }
    static std::string bits(const BitArray &a) { return string(a).c_str(); }

    Hard hard;
};

TEST_F(HardReservationOverlap, MachinesOfOtherReservationsInTheWindowAreMerged) {
    holding("q1.1.r", RESERVATION_ACTIVE, 900, 1100, {1, 3});
    holding("q1.2.r", RESERVATION_WAITING, 1999, 3000, {4});
    holding("q1.3.r", RESERVATION_CANCEL, 900, 3000, {5});
    holding("q1.4.r", RESERVATION_ACTIVE, 900, 3000, {7});   // left out
    holding("q1.5.r", RESERVATION_ACTIVE, 2000, 3000, {9});  // begins at the end
    holding("q1.6.r", RESERVATION_ACTIVE, 500, 1000, {11});  // ends at the start
    BitArray machines(16);
    // Bit 0 is set beforehand and is missing from the result "1,3,4", which shows that the call
    // replaces the contents of the bitmap instead of adding to them.
    machines.set(0);
    string leave_out("q1.4.r");
    hard.checkReservationOverlap(START, END, &leave_out, machines);
    EXPECT_EQ(bits(machines), "1,3,4");
    // With no reservation left out, q1.4.r counts as well and adds machine 7.
    hard.checkReservationOverlap(START, END, nullptr, machines);
    EXPECT_EQ(bits(machines), "1,3,4,7");
}

TEST_F(HardReservationOverlap, DownNodesReservedByAnotherReservation) {
    holding("q1.1.r", RESERVATION_ACTIVE, 900, 1100, {1});
    holding("q1.2.r", RESERVATION_COMPLETE, 900, 1100, {2});
    string leave_out("q1.1.r");
    struct Case {
        std::vector<const char *> names;
        string *leave_out;
        bool reserved;
    } cases[] = {
        {{}, nullptr, false},
        {{"m0", "m1"}, nullptr, true},
        {{"m1"}, &leave_out, false},  // only its own reservation holds it
        {{"m2"}, nullptr, false},     // a complete one holds nothing
    };
    // Each case has its own log capture, so a message or lock line from one case cannot satisfy
    // the next.
    for (const Case &c : cases) {
        Vector<string> names;
        for (const char *n : c.names) names.insert(string(n));
        LogCapture log(DBG_ALWAYS | DBG_LOCKING);
        EXPECT_EQ(hard.checkReservationOverlapDownNode(START, END, c.leave_out, names), c.reserved)
            << c.names.size();
        // The message is expected exactly when the answer is true; in the case with two names it
        // is m1, not m0, that is held.
        EXPECT_EQ(log->contains("checkReservationOverlapDownNode: the machine m1 has been "
                                "reserved by other reservation\n"),
                  c.reserved);
        // An empty list of names must be answered before a lock is even asked for.
        if (c.names.empty()) {
            EXPECT_FALSE(log->contains("Attempting to lock"));
        }
    }
}

TEST_F(HardReservationOverlap, HalvexReservationsMeetingTheWindow) {
    withBlock(reservation("q1.1.r", RESERVATION_WAITING, 1500, 100));
    withBlock(reservation("q1.2.r", RESERVATION_SETUP, 500, 500));    // ends at the start
    reservation("q1.3.r", RESERVATION_ACTIVE, 1500, 100);             // no block
    withBlock(reservation("q1.4.r", RESERVATION_ACTIVE, 900, 2000));  // left out
    withBlock(reservation("q1.5.r", RESERVATION_ACTIVE, 1800, 100));
    // The list starts with a leftover entry. Two results at the end, not three, show that the call
    // empties the list first.
    std::vector<cmReservation *> out{reservations[2]};
    string leave_out("q1.4.r");
    LogCapture log(DBG_RESERVATION);
    hard.checkHalvexReservationOverlap(START, END, &leave_out, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_STREQ(out[0]->getReservationID(), "q1.1.r");
    EXPECT_STREQ(out[1]->getReservationID(), "q1.5.r");
    EXPECT_TRUE(log->contains("RES: Reservation q1.5.r overlaps with current step\n"));
}

// The floating resources' span runs from the set-up begin; a recurrence's
// later occurrences count, removed ones not.
TEST_F(HardReservationOverlap, FloatingSpanTakesSetUpAndLaterOccurrences) {
    // With 60 seconds of set-up the span begins at 2060 - 60 = 2000, just outside the window; with
    // 61 it begins at 1999 and overlaps.
    cmReservation *plain = reservation("q1.1.r", RESERVATION_WAITING, 2060, 100);
    plain->setReservationSetupTime(60);
    EXPECT_FALSE(plain->checkOverlapTimeFR(START, END));
    plain->setReservationSetupTime(61);
    EXPECT_TRUE(plain->checkOverlapTimeFR(START, END));
    // The qualified name calls the base class's setter. In this state set-up no longer counts, so
    // the span begins at 2060 and misses the window.
    plain->Reservation::setReservationStatus(RESERVATION_ACTIVE_SHARED);
    EXPECT_FALSE(plain->checkOverlapTimeFR(START, END));

    // Occurrences at 100, 1500 and 5000 of 100 s; set-up 60 s (the default).
    cmReservation *recurring = reservation("q1.2.r", RESERVATION_ACTIVE, 100, 100);
    auto *rule = new RecurringSchedule;
    for (time_t t : {100, 1500, 5000}) rule->addStartTime(t);
    recurring->setRecurringSchedule(rule);
    EXPECT_TRUE(recurring->checkOverlapTimeFR(START, END));
    // Index 1 is the occurrence at 1500, the only one that meets the window; 100 to 200 lies
    // before it and 5000 after it.
    recurring->getInterruptedOccurrences().insert(1);
    EXPECT_FALSE(recurring->checkOverlapTimeFR(START, END));
    // The occurrence at 5000 begins its set-up at 4940, so this window falls inside the set-up.
    EXPECT_TRUE(recurring->checkOverlapTimeFR(4950, 4960));
}

}  // namespace

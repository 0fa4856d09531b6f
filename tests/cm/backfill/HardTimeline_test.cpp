// How far a step placed at the current virtual space reaches into the
// timeline, and whether a step bound firmly to its reservation ends in time.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/reservation/ReservationCodes.h"
#include "lib/thread/Thread.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"

namespace {

// Checks two answers Hard gives on a small fixed timeline: the last virtual space a step's run
// reaches, and whether the run may outlast the step's reservation. The fixture builds a cm, four
// spaces in the shared virtual_spaces() and one referenced step; the tests then vary the current
// space, the step's end or its reservation and ask Hard. A reservation is found through the index
// in process, by the id the step carries. Refusal texts collect in SchedulingReasons until read,
// so they are drained before each test and read back after the calls.
constexpr int T0 = 1000000;

// V0 at T0, then spaces at T0 + 100, + 200 and the end of time.
class HardTimelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        VirtualSpaces &vs = virtual_spaces();
        vs.resetForTesting();
        // The last space begins at INT32_MAX, the latest end a step can have here, so no step
        // reaches it and 2 is the highest answer expected.
        const long times[] = {T0, T0 + 100, T0 + 200, INT32_MAX};
        vs.setNumberVirtualSpaces(4);
        for (int i = 0; i < 4; i++) vs.setTimeAtVirtualSpace(i, times[i]);
        // Both start at 0, so a later value of the last interfering space can only come from the
        // call under test.
        vs.setCurrentVirtualSpace(0);
        vs.setLastInterferingVirtualSpace(0);
        step = new cmStep;
        step->get_ref("test");
        step->id("c1.7.0");
        // Reading the report empties it; the text is thrown away so that reasons left by an
        // earlier test don't show up in reasons().
        string drained;
        SchedulingReasons::getReport(drained);
    }
    void TearDown() override {
        step->rel_ref("test");
        // The index holds its own reference to each reservation, so the entry is taken out by its
        // id before the test's reference is given back.
        for (cmReservation *r : held) {
            string key(r->getReservationID());
            process->global_reservation_path.dequeue(&key);
            r->rel_ref("test");
        }
        virtual_spaces().resetForTesting();
    }
    // The step ends at end when placed at any space up to end (the 5
    // seconds every remaining time carries taken off).
    void endsAt(int end) { step->set_expected_end_time(end - 5); }
    // Gives only the reasons added since the last read, which lets a loop of cases compare each
    // one on its own.
    static std::string reasons() {
        string out;
        SchedulingReasons::getReport(out);
        return out.c_str();
    }
    // Files an active reservation ending at start + duration under its id. The index and the test
    // each hold a reference; the test's is kept in held until TearDown.
    cmReservation *reservation(const char *id, int start, int duration) {
        cmReservation *r = new cmReservation(string(id));
        r->get_ref("test");
        held.push_back(r);
        r->setReservationStartTime(start);
        r->setReservationDuration(duration);
        r->setReservationStatus(RESERVATION_ACTIVE);
        string key(id);
        process->global_reservation_path.enqueue(r, &key);
        return r;
    }

    std::unique_ptr<cm> process;
    cmStep *step = nullptr;
    std::vector<cmReservation *> held;
    // Built with the fixture, before SetUp creates process, and destroyed before process because
    // it is declared after it.
    Hard hard;
};

TEST_F(HardTimelineTest, LastInterferingSpaceIsTheLastOneBegunBeforeTheStepEnds) {
    struct Case {
        const char *what;
        int current;
        int end;
        int last;
    };
    // A space counts only if it begins strictly before the end: T0 + 100 equals V1's start and
    // gives 0, T0 + 101 gives 1. With no later space reached, the answer is the current one, as in
    // the V2 case.
    const Case cases[] = {
        {"ends before V1", 0, T0 + 50, 0},
        {"ends as V1 begins", 0, T0 + 100, 0},
        {"ends a second into V1", 0, T0 + 101, 1},
        {"ends between V2 and the end of time", 0, T0 + 5000, 2},
        {"placed at V1, ends in V1", 1, T0 + 150, 1},
        {"placed at V2", 2, T0 + 300, 2},
    };
    VirtualSpaces &vs = virtual_spaces();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vs.setCurrentVirtualSpace(c.current);
        endsAt(c.end);
        EXPECT_EQ(hard.computeLastInterferingVirtualSpace(step), c.last);
    }
}

TEST_F(HardTimelineTest, AnEndPastThirtyTwoBitsIsTheEndOfTimeWhichItDoesNotReach) {
    // With no expected end the hard limit counts; near the top, the sum
    // with V0's time passes 32 bits and is taken as the end of time.
    step->set_expected_end_time(0);
    // T0 + INT32_MAX wrapped to 32 bits would be negative and reach no later space; the expected 2
    // shows that the sum is capped instead.
    step->stepVars().wallClockLimit().hard(INT32_MAX);
    LogCapture log(DBG_DETAIL);
    EXPECT_EQ(hard.computeLastInterferingVirtualSpace(step), 2);
    EXPECT_TRUE(
        log->contains("BF PR: last interfering virtual space for c1.7.0 end=2147483647 "
                      "is V0..2\n"))
        << log->text();
}

TEST_F(HardTimelineTest, InterfereTimeSetsOnlyTheLastSpaceAndLogsTheRange) {
    VirtualSpaces &vs = virtual_spaces();
    vs.setCurrentVirtualSpace(1);
    endsAt(T0 + 250);
    LogCapture log(DBG_DETAIL);
    hard.calculateInterfereTime(step);
    EXPECT_EQ(vs.getLastInterferingVirtualSpace(), 2);
    // The current space is where the step is placed, so the call must leave it at 1.
    EXPECT_EQ(vs.getCurrentVirtualSpace(), 1);
    EXPECT_TRUE(log->contains("BF PR: last interfering virtual space for c1.7.0 end=" +
                              std::to_string(T0 + 250) + " is V1..2\n"))
        << log->text();
}

TEST_F(HardTimelineTest, AFirmlyBoundStepMustEndByItsReservationsEnd) {
    reservation("c1.3.r", T0 - 100, 400);  // ends at T0 + 300
    step->reservationId("c1.3.r");
    struct Case {
        const char *what;
        int binding;
        int end;
        int mode;
        bool placed;
    };
    // The binding method is a set of bits, so firm has to be recognised with RESERVATION_SHARED
    // set beside it. An end equal to the reservation's still fits, and a mode of 1 lets even a
    // firm step run past it.
    const Case cases[] = {
        {"firm, ends with the reservation", RESERVATION_BIND_FIRM, T0 + 300, 0, true},
        {"firm, ends a second later", RESERVATION_BIND_FIRM, T0 + 301, 0, false},
        {"firm with other bits, ends later", RESERVATION_BIND_FIRM | RESERVATION_SHARED, T0 + 900,
         0, false},
        {"soft, ends later", RESERVATION_BIND_SOFT, T0 + 900, 0, true},
        {"firm, ends later, reservation selection", RESERVATION_BIND_FIRM, T0 + 900, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        step->setReservationBindingMethod(c.binding);
        endsAt(c.end);
        // A fresh capture for each case keeps one refusal's log line from counting for the next.
        LogCapture log(DBG_SCHEDULE);
        EXPECT_EQ(hard.stepWCLLessThanReservationDuration(step, c.mode), c.placed);
        const char *reason = "Step end time is beyond its reservation's end time.\n";
        EXPECT_EQ(reasons(), c.placed ? "" : reason);
        EXPECT_EQ(log->contains("RES: Step c1.7.0: Step end time is beyond its reservation"),
                  !c.placed)
            << log->text();
    }
    // The look-ups gave their references back: the test's, the index's.
    EXPECT_EQ(held[0]->get_ref("probe"), 3);
    held[0]->rel_ref("probe");
}

TEST_F(HardTimelineTest, WithoutAReservationOrWhenReservationsMayBeExceededTheStepIsPlaced) {
    step->setReservationBindingMethod(RESERVATION_BIND_FIRM);
    endsAt(T0 + 900);
    step->reservationId("c1.9.r");  // not in the index
    EXPECT_TRUE(hard.stepWCLLessThanReservationDuration(step, 0));

    // The same step now finds its reservation, which ends at T0 + 300, 600 seconds before the step
    // does, so only the setting decides the next two answers.
    reservation("c1.9.r", T0 - 100, 400);
    cmTestConfig cfg;
    ASSERT_EQ(cfg.read("RESERVATION_CAN_BE_EXCEEDED = true\n"), 0);
    EXPECT_TRUE(hard.stepWCLLessThanReservationDuration(step, 0));
    ASSERT_EQ(cfg.read("RESERVATION_CAN_BE_EXCEEDED = false\n"), 0);
    EXPECT_FALSE(hard.stepWCLLessThanReservationDuration(step, 0));
    // Nothing was read since the start of the test, so this exact match also shows that the two
    // accepted calls recorded no reason.
    EXPECT_EQ(reasons(), "Step end time is beyond its reservation's end time.\n");
}

}  // namespace

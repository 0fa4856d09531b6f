/*
 * Checks how a central manager step finds the reservation it is bound to and decides whether its
 * run collides with reservations. Each test fills the process object's global reservation index
 * through the fixture's helpers, places the step on machines until a chosen end time, and then
 * asks the step. Collisions are asked in two ways: overlapWith() tests one given reservation,
 * while overlapWithReservation() goes through the index, so the index must hold just the
 * reservations a case is about. Several cases also read the trace, because a bare false does not
 * tell which rule led to it. The last test needs no fixture and checks how an occurrence number is
 * split from a reservation identifier.
 */
#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "cm/machine/cmMachine.h"
#include "cm/reservation/cmReservation.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"
#include "lib/thread/Thread.h"
#include "tests/support/LogCapture.h"

namespace {

// Reservations have two holders here: the global index and the "test" reference recorded in held.
// That is why a reservation pointer stays usable after drop() has taken it out of the index.
class cmStepReservation : public ::testing::Test {
protected:
    // The process object comes first because the block manager is hung on it and the helpers reach
    // the reservation index through it. The time is read once, so the offsets of a test are all
    // measured from the same second.
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        process->hx_block_manager = new cmHxBlockManager;
        now = time(nullptr);
        step = new cmStep;
        step->get_ref("test");
        step->id("c1.7.0");
    }
    // The step goes first, then the test's references, and last the index is emptied through
    // drop(), which still needs the process object. Emptying takes the first entry until none is
    // left, so reservations a test dropped itself are simply not met again.
    void TearDown() override {
        step->rel_ref("test");
        for (cmReservation *r : held) r->rel_ref("test");
        BTreeManager<cmReservation, string> &path = process->global_reservation_path;
        while (cmReservation *r = path.first()) drop(r);
        // The pointer is cleared after the delete so that the process object, which is destroyed
        // later with the fixture, is not left with the address of a freed manager.
        delete process->hx_block_manager;
        process->hx_block_manager = nullptr;
    }

    // Dequeues by the reservation's own identifier, the same text reservation() used as the key.
    // The result must be 1, so dropping a reservation that is not indexed fails the test.
    void drop(cmReservation *r) {
        string key(r->getReservationID());
        ASSERT_EQ(process->global_reservation_path.dequeue(&key), 1);
    }
    cmMachine *machine(const char *name) {
        cmMachine *m = new cmMachine;  // the index's; the process object ends it
        m->init(name);
        return m;
    }
    // The step placed on the machines, one node each, running until end.
    void place(std::vector<const char *> names, int end) {
        // The array is value-initialised, so its slots are null until the loop fills them. Its
        // length, run_mach_slots and num_nodes are all the number of names, since each node gets
        // exactly one machine. Nodes are added to those the step already has, so a step should be
        // placed only once.
        step->run_mach = new cmMachine *[names.size()]();
        step->run_mach_slots = static_cast<int>(names.size());
        step->num_nodes = static_cast<int>(names.size());
        for (size_t i = 0; i < names.size(); i++) {
            cmMachine *m = machine(names[i]);
            Node *n = new Node;
            Node::machine_cursor_t link = nullptr;
            n->addMachine(m, link);
            step->addNode(n);
            step->run_mach[i] = m;
        }
        // The end is an absolute time in seconds, not a duration; the overlap tests compare set-up
        // times of reservations with it.
        step->set_expected_end_time(end);
    }
    // Builds a reservation with 60 seconds of set-up and a duration of 600. With start = T it
    // therefore claims its machines from T - 60, and a case that wants set-up to begin at a given
    // moment passes that moment plus 60.
    cmReservation *reservation(const char *id, std::vector<const char *> names, time_t start,
                               reservation_state_code state = RESERVATION_WAITING) {
        cmReservation *r = new cmReservation(string(id));
        r->get_ref("test");
        // Recording the pointer pairs the reference just taken with its release in TearDown().
        held.push_back(r);
        for (const char *name : names) r->getReservationMachines().insert(string(name));
        r->setReservationStartTime(start);
        r->setReservationSetupTime(60);
        r->setReservationDuration(600);
        r->setReservationStatus(state);
        string key(id);
        process->global_reservation_path.enqueue(r, &key);
        return r;
    }
    // Occurrences every hour, the first starting at first_start.
    void recur(cmReservation *r, time_t first_start, int count) {
        // Turns a single reservation into a recurring one. With first_start = T and count = 3 the
        // occurrences start at T, T + 3600 and T + 7200, and the start time given to reservation()
        // is replaced by T.
        RecurringSchedule *rule = new RecurringSchedule;
        for (int i = 0; i < count; i++) rule->addStartTime(first_start + 3600 * i);
        r->setRecurringSchedule(rule);
        r->setCopyMod(1);
        r->setReservationStartTime(first_start);
    }
    // The parts are added before the block is handed to the manager. Two blocks overlap in these
    // tests when they name a common part.
    cmHxBlock *block(const char *name, std::vector<const char *> parts) {
        cmHxBlock *b = new cmHxBlock(name);
        for (const char *p : parts) b->addPart(p);
        process->hx_block_manager->addBlock(b);
        return b;
    }

    std::unique_ptr<cm> process;
    std::vector<cmReservation *> held;
    cmStep *step = nullptr;
    time_t now = 0;
};

// A successful look-up raises the count of the object it returns by one, and the caller must
// release it. The counts are compared before and after, so the test does not depend on how many
// holders there are already.
TEST_F(cmStepReservation, LookUpsTakeOneReferenceForTheCaller) {
    EXPECT_EQ(step->getReservation(), nullptr);
    // An identifier that names nothing in the index gives null, just as having no identifier does.
    step->reservationId("c1.9.r");
    EXPECT_EQ(step->getReservation(), nullptr);

    cmReservation *plain = reservation("c1.9.r", {"m1"}, now + 100);
    int before = plain->display_ref();
    cmReservation *found = step->getReservation();
    EXPECT_EQ(found, plain);
    EXPECT_EQ(plain->display_ref(), before + 1);
    found->rel_ref("test");
    found = step->getCurrentReservation();
    EXPECT_EQ(found, plain);
    found->rel_ref("test");

    cmReservation *recurring = reservation("c1.10.r", {"m1"}, now + 100);
    recur(recurring, now + 100, 3);
    // This occurrence has the same identifier as its recurring reservation but is never put in the
    // index, so it can be reached only through setFirstOccurrence().
    cmReservation *occurrence = new cmReservation(string("c1.10.r"));
    recurring->setFirstOccurrence(occurrence);
    step->reservationId("c1.10.r.1");
    EXPECT_EQ(step->getReservation(), nullptr);  // the identifier is the key as given
    step->reservationId("c1.10.r");
    before = recurring->display_ref();
    int occurrence_before = occurrence->display_ref();
    found = step->getCurrentReservation();
    EXPECT_EQ(found, occurrence);
    // The recurring reservation's own count must be unchanged: the look-up passes through it to
    // the occurrence, and a reference left behind on the way would keep it alive for good.
    EXPECT_EQ(recurring->display_ref(), before);
    EXPECT_EQ(occurrence->display_ref(), occurrence_before + 1);
    found->rel_ref("test");
}

TEST_F(cmStepReservation, ARecurringReservationWithoutFirstOccurrenceIsFatal) {
    cmReservation *recurring = reservation("c1.11.r", {"m1"}, now + 100);
    recur(recurring, now + 100, 3);
    step->reservationId("c1.11.r");
    // The death test runs the call in a child process, so the fixture here is still intact for
    // TearDown(). The text is matched as a regular expression against the child's error output.
    EXPECT_DEATH(step->getCurrentReservation(), "Reservation c1.11.r no first ocurrence.");
}

// The reservation is given only when it has floating resources. A firm bind then gets it
// regardless of timing, while a soft bind gets it only if the reservation is active and the step
// was not dispatched before its start, or if the reservation is flexible.
TEST_F(cmStepReservation, FloatingResourcesComeFromTheReservationUnlessASoftBindCannotUseIt) {
    struct Case {
        int binding;
        reservation_state_code state;
        time_t dispatched;  // relative to the reservation's start; 0: not dispatched
        bool resources;
        bool flexible;
        bool reservation;
    };
    // Rows two and three differ only in the dispatch time: 50 seconds before the start the soft
    // bind is refused, 50 seconds after it is accepted. Rows five and six differ only in the
    // flexible type, which lets a waiting reservation serve a soft bind. The last row has no
    // resources, so even a firm bind gets null.
    const Case cases[] = {
        {RESERVATION_BIND_FIRM, RESERVATION_ACTIVE, -50, true, false, true},
        {RESERVATION_BIND_SOFT, RESERVATION_ACTIVE, -50, true, false, false},
        {RESERVATION_BIND_SOFT, RESERVATION_ACTIVE, 50, true, false, true},
        {RESERVATION_BIND_SOFT, RESERVATION_ACTIVE, 0, true, false, true},
        {RESERVATION_BIND_SOFT, RESERVATION_WAITING, 0, true, false, false},
        {RESERVATION_BIND_SOFT, RESERVATION_WAITING, 0, true, true, true},
        {RESERVATION_BIND_FIRM, RESERVATION_ACTIVE, 0, false, false, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        std::string id = "c2." + std::to_string(n++) + ".r";
        cmReservation *r = reservation(id.c_str(), {"m1"}, now, c.state);
        if (c.resources) r->addResource(string("licence"), 2);
        if (c.flexible) r->setReservationType(2);
        step->reservationId(id.c_str());
        step->setReservationBindingMethod(c.binding);
        // The qualified name calls the library class's setter directly, so only the dispatch time
        // changes and nothing cmStep would add to a dispatch takes place.
        step->Step::dispatched(c.dispatched == 0 ? 0 : now + c.dispatched);
        cmReservation *got = step->getCurrentReservationWithFR();
        EXPECT_EQ(got != nullptr, c.reservation) << id;
        if (got != nullptr) {
            EXPECT_EQ(got, r);
            got->rel_ref("test");
        }
    }
    step->reservationId("");
    // Capture begins after the table has run, so the message can only come from the look-up that
    // follows.
    LogCapture log(DBG_RESERVATION);
    EXPECT_EQ(step->getCurrentReservationWithFR(), nullptr);
    EXPECT_TRUE(log->contains(
        "cmReservation* cmStep::getCurrentReservationWithFR(): Job is not bound to a reservation "
        "\n"));
}

// Overlap needs a shared machine, a set-up that begins before the step's end and a state that
// still claims the machines. Where the two methods differ is the exact boundary: set-up beginning
// at the very end counts for overlapWith() but not for overlapWithReservation().
TEST_F(cmStepReservation, SingleReservationsMeetTheStepOnSharedMachinesWithinItsRun) {
    place({"m1", "m2"}, static_cast<int>(now + 1000));
    const int end = static_cast<int>(now + 1000);
    struct Case {
        const char *name;
        std::vector<const char *> machines;
        time_t setup_begin;
        reservation_state_code state;
        int add_time;
        bool with;  // overlapWith
        bool any;   // overlapWithReservation, this reservation alone
    };
    // In "reached by add_time" set-up begins at end + 50, and add_time 100 moves the step's end
    // past it. In "end overflows" the end plus INT_MAX does not fit an int; a wrapped, negative
    // sum would lie before the set-up and give false, so the expected true shows the sum does not
    // wrap.
    const Case cases[] = {
        {"shares m2 inside the run", {"m2", "m9"}, end - 100, RESERVATION_WAITING, 0, true, true},
        {"shares nothing", {"m9"}, end - 100, RESERVATION_ACTIVE, 0, false, false},
        {"set-up begins at the end", {"m1"}, end, RESERVATION_SETUP, 0, true, false},
        {"begins after the end", {"m1"}, end + 1, RESERVATION_WAITING, 0, false, false},
        {"reached by add_time", {"m1"}, end + 50, RESERVATION_WAITING, 100, true, true},
        {"end overflows", {"m1"}, INT_MAX - 10, RESERVATION_WAITING, INT_MAX, true, true},
        {"active shared", {"m1"}, end - 100, RESERVATION_ACTIVE_SHARED, 0, false, false},
        {"cancelled", {"m1"}, end - 100, RESERVATION_CANCEL, 0, false, false},
        {"complete", {"m1"}, end - 100, RESERVATION_COMPLETE, 0, false, false},
    };
    step->state(STATE_RUNNING);
    int n = 0;
    for (const Case &c : cases) {
        std::string id = "c3." + std::to_string(n++) + ".r";
        // The 60 seconds make up for the set-up time reservation() gives, so that set-up begins
        // exactly at setup_begin.
        cmReservation *r = reservation(id.c_str(), c.machines, c.setup_begin + 60, c.state);
        EXPECT_EQ(step->overlapWith(r, c.add_time), c.with) << c.name;
        EXPECT_EQ(step->overlapWithReservation(c.add_time), c.any) << c.name;
        // Each reservation leaves the index before the next case, because overlapWithReservation()
        // would otherwise also see the ones before it.
        drop(r);
    }
}

// Both reservations share m1 with the step and begin within its run, so only ownership or state
// can explain the false. The two methods word their traces differently, "Ignore overlap" and
// "Skip", which shows that each applies the rule itself.
TEST_F(cmStepReservation, TheStepsOwnReservationAndSkippedStatesAreTraced) {
    place({"m1"}, static_cast<int>(now + 1000));
    step->state(STATE_RUNNING);
    step->reservationId("c4.1.r");
    cmReservation *own = reservation("c4.1.r", {"m1"}, now);
    cmReservation *cancelled = reservation("c4.2.r", {"m1"}, now, RESERVATION_CANCEL);
    LogCapture log(DBG_RESERVATION);
    EXPECT_FALSE(step->overlapWith(own, 0));
    EXPECT_FALSE(step->overlapWith(cancelled, 0));
    EXPECT_FALSE(step->overlapWithReservation(0));
    EXPECT_TRUE(
        log->contains("RES: Ignore overlap with reservation c4.1.r to which step c1.7.0 "
                      "belongs.\n"));
    EXPECT_TRUE(
        log->contains("RES: Ignore overlap with reservation c4.2.r which is in the "
                      "RESERVATION_CANCEL state.\n"));
    EXPECT_TRUE(log->contains("RES: Skip reservation c4.1.r to which step c1.7.0 belongs.\n"));
    EXPECT_TRUE(
        log->contains("RES: Skip reservation c4.2.r which is in the RESERVATION_CANCEL state.\n"));
}

TEST_F(cmStepReservation, HalvexBlocksOverlapOnSharedHardware) {
    // The step runs on m1 and the reservation lists m9, so machines never match and the result
    // depends on the blocks alone.
    place({"m1"}, static_cast<int>(now + 1000));
    step->state(STATE_RUNNING);
    step->hxBlock(block("S", {"R00-M0"}));
    cmReservation *r = reservation("c5.1.r", {"m9"}, now);
    r->setReservationHxBlock(block("R", {"R00-M1"}));
    EXPECT_FALSE(step->overlapWith(r, 0));
    // Block R has only R00-M1 and is disjoint from the step's R00-M0. Block RR adds R00-M0, and
    // that one common part is enough.
    r->setReservationHxBlock(block("RR", {"R00-M0", "R00-M1"}));
    LogCapture log(DBG_RESERVATION);
    EXPECT_TRUE(step->overlapWith(r, 0));
    EXPECT_TRUE(
        log->contains("RES: bool cmStep::overlapWith(cmReservation*, int): step c1.7.0 "
                      "overlaps with reservation c5.1.r over HX resources.\n"));
    EXPECT_TRUE(step->overlapWithReservation(0));
}

TEST_F(cmStepReservation, AStepBoundToAnOccurrenceMeetsOnlyEarlierOnesOfItsReservation) {
    // Twenty hours cover the tenth occurrence even when none is over, since that one starts nine
    // hours and one minute from now. The end of the run therefore never decides a case.
    place({"m1"}, static_cast<int>(now + 20 * 3600));
    step->state(STATE_RUNNING);
    struct Case {
        int past;  // occurrences already over
        int overlapping;
    };
    // Occurrences 0 to 9, hourly; the step is bound to occurrence 5.
    for (const Case c : {Case{0, 0}, Case{4, 4}, Case{5, -1}, Case{7, -1}}) {
        std::string id = "c6." + std::to_string(c.past) + ".r";
        cmReservation *r = reservation(id.c_str(), {"m1"}, 0);
        // Occurrence i starts at now + 60 + 3600 * (i - past). With past = 4, occurrence 3 ended
        // about 49 minutes ago and occurrence 4 starts in a minute, so 4 is reported. With past =
        // 5 the first one still to come is the step's own, and later ones do not count.
        recur(r, now - 3600 * c.past + 60, 10);
        step->reservationId((id + ".5").c_str());
        LogCapture log(DBG_RESERVATION);
        EXPECT_EQ(step->overlapWith(r, 0), c.overlapping != -1) << c.past;
        EXPECT_EQ(step->overlapWithReservation(0), c.overlapping != -1) << c.past;
        if (c.overlapping != -1) {
            EXPECT_TRUE(log->contains("overlaps with reservation " + id + " occurrence id " +
                                      std::to_string(c.overlapping) + ".\n"));
        }
        drop(r);
    }
}

// An alternate machine list replaces the reservation's own machines for one occurrence. A step on
// m2 meets occurrence 0 there, a step on m1 passes over it and meets occurrence 1 at now + 4200,
// inside the three-hour run, and a step on m3 meets neither.
TEST_F(cmStepReservation, OccurrencesOnAlternateMachinesAreTestedOnThoseMachines) {
    struct Case {
        const char *runs_on;
        int overlapping;  // -1: none
    };
    // Occurrence 0 has moved to m2; occurrence 1 uses the reservation's m1.
    const Case cases[] = {{"m2", 0}, {"m1", 1}, {"m3", -1}};
    int n = 0;
    for (const Case &c : cases) {
        // A fresh step is needed for each case because place() adds nodes; reusing the step would
        // leave it on the machines of earlier cases as well.
        step->rel_ref("test");
        step = new cmStep;
        step->get_ref("test");
        step->id("c1.7.0");
        place({c.runs_on}, static_cast<int>(now + 3 * 3600));
        step->state(STATE_RUNNING);
        std::string id = "c7." + std::to_string(n++) + ".r";
        cmReservation *r = reservation(id.c_str(), {"m1"}, 0);
        recur(r, now + 600, 2);
        Vector<string> moved;
        moved.insert(string("m2"));
        // The alternate is tied to an occurrence by its start time, so this value must equal the
        // one recur() computed for occurrence 0.
        r->addAlternate(now + 600, moved);
        LogCapture log(DBG_RESERVATION);
        EXPECT_EQ(step->overlapWith(r, 0), c.overlapping != -1) << c.runs_on;
        EXPECT_EQ(step->overlapWithReservation(0), c.overlapping != -1) << c.runs_on;
        if (c.overlapping != -1) {
            EXPECT_TRUE(log->contains("occurrence id " + std::to_string(c.overlapping) + ".\n"));
        }
        drop(r);
    }
}

// The occurrence that does not match comes first in time. A search that gave up there would answer
// false, although occurrence 1 at now + 4200 shares m2 with the step.
TEST_F(cmStepReservation, AnOccurrenceWithoutBlockOrSharedMachineDoesNotEndTheTest) {
    place({"m2"}, static_cast<int>(now + 3 * 3600));
    step->state(STATE_RUNNING);
    // Occurrence 0 uses the reservation's own machine m1 and no block;
    // occurrence 1 has moved to m2, where the step runs.
    cmReservation *r = reservation("c8.1.r", {"m1"}, 0);
    recur(r, now + 600, 2);
    Vector<string> moved;
    moved.insert(string("m2"));
    r->addAlternate(now + 600 + 3600, moved);
    EXPECT_TRUE(step->overlapWith(r, 0));
    EXPECT_TRUE(step->overlapWithReservation(0));
}

TEST_F(cmStepReservation, AStepThatIsNotRunningMeetsNoReservation) {
    // The same placement and reservation are used for both answers, so the change of state is the
    // only thing that can turn the result.
    place({"m1"}, static_cast<int>(now + 1000));
    reservation("c9.1.r", {"m1"}, now);
    step->state(STATE_IDLE);
    EXPECT_FALSE(step->overlapWithReservation(0));
    step->state(STATE_RUNNING);
    EXPECT_TRUE(step->overlapWithReservation(0));
}

// When nothing can be split off, the result is -1 and the base is the whole identifier, unchanged.
// This holds for a missing number, trailing characters, a number too large for an int, and a
// number that does not follow ".r".
TEST(cutOccurrenceId, SplitsOnlyAnOccurrenceNumberAfterTheReservationsSuffix) {
    struct Case {
        const char *id;
        const char *base;
        int occurrence;
    };
    const Case cases[] = {
        {"c1.12.r.5", "c1.12.r", 5},
        {"c1.12.r", "c1.12.r", -1},
        {"c1.12.r.", "c1.12.r.", -1},
        {"c1.12.r.5x", "c1.12.r.5x", -1},
        {"c1.12.5", "c1.12.5", -1},
        {"c1.12.r.99999999999", "c1.12.r.99999999999", -1},
        {"", "", -1},
    };
    for (const Case &c : cases) {
        string base;
        EXPECT_EQ(cut_occurrence_id(c.id, base), c.occurrence) << c.id;
        EXPECT_STREQ(base.c_str(), c.base) << c.id;
    }
}

}  // namespace

// The per-step decision of the backfill cycle: which steps it skips and
// why, which it starts, which become top dogs, and what job queries then
// show of the others.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cm/reservation/cmReservation.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/reservation/RecurringSchedule.h"
#include "lib/reservation/ReservationCodes.h"
#include "tests/cm/backfill/DecisionFixture.h"
#include "tests/support/LogCapture.h"

namespace {

const std::string NOW_TEXT = "Not enough resources to start now.\n";
const std::string BACKFILL_TEXT = "Not enough resources for this step to be backfilled.\n";

bool endsWith(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class StepDecisionTest : public DecisionFixture {};

TEST_F(StepDecisionTest, AFlexibleReservationNamedFlexresInAnyCaseIsSkipped) {
    int number = 0;
    for (const char *name : {"FLEXRES", "flexres", "FlexRes"}) {
        SCOPED_TRACE(name);
        cmStep *s = idle(++number, 1);
        ASSERT_NE(s, nullptr);
        s->setFlexibleReservationId(name);
        decide(s);
        EXPECT_EQ(message(s),
                  "This container step can not be scheduled until its corresponding flexible "
                  "reservation is known. \n");
        EXPECT_EQ(s->consideredAt(), 0);
        EXPECT_EQ(s->getAccForJobStart(), nullptr);
    }
}

// Every step here has the queue priority 0: one refused at a threshold of
// 1; the other tests run at a threshold of 0 and see their steps decided.
class ThresholdTest : public DecisionFixture {
protected:
    void SetUp() override {
        threshold = "1";
        DecisionFixture::SetUp();
    }
};

TEST_F(ThresholdTest, AQueuePriorityBelowTheThresholdIsRefused) {
    cmStep *s = idle(1, 1);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->queueSysprio(), 0);
    decide(s);
    EXPECT_EQ(message(s), "Step " + std::string(s->id()) +
                              " can not be run because its q_sysprio (0) is below the threshold "
                              "(1) specified by the SYSPRIO_THRESHOLD_TO_IGNORE_STEP keyword.\n");
    EXPECT_EQ(s->consideredAt(), now);
    EXPECT_EQ(s->getAccForJobStart(), nullptr);
}

// A soft-bound step may not become a top dog: it waits with the backfill
// text and no top-dog reason.
TEST_F(StepDecisionTest, ASoftBoundStepThatCannotStartIsNotBackfilled) {
    cmStep *s = idle(1, 4);
    ASSERT_NE(s, nullptr);
    s->setReservationBindingMethod(RESERVATION_BIND_SOFT);
    LogCapture log(DBG_SCHEDULE);
    decide(s);
    const std::string text = message(s);
    EXPECT_EQ(text.rfind(std::string(s->static_reasons.c_str()), 0), 0u) << text;
    EXPECT_NE(text.find(NOW_TEXT), std::string::npos) << text;
    EXPECT_TRUE(endsWith(text, BACKFILL_TEXT)) << text;
    EXPECT_FALSE(log->contains("BF PR: This step can not become a top-dog")) << log->text();
    EXPECT_TRUE(log->contains("BF PR: Not enough resources for " + std::string(s->id()) + "\n"));
    EXPECT_EQ(s->consideredAt(), now);
}

// With the cluster full until a running step ends, the first blocked step
// becomes the one top dog MAX_TOP_DOGS allows; the next is told so.
TEST_F(StepDecisionTest, TheGlobalTopDogLimitStopsTheSecondBlockedStep) {
    process->max_top_dogs = 1;
    ASSERT_NE(running(1, 3, 600), nullptr);
    cmStep *first = idle(2, 3);
    cmStep *second = idle(3, 3);
    ASSERT_NE(second, nullptr);
    decide(first);
    decide(second);
    EXPECT_TRUE(endsWith(message(first), "This step is a top-dog.\n")) << message(first);
    EXPECT_EQ(process->countOfTopDogs(), 1);
    const std::string limit =
        "This step can not become a top-dog. Global MAX_TOP_DOGS limit of 1 reached.\n";
    EXPECT_NE(message(second).find(NOW_TEXT), std::string::npos) << message(second);
    EXPECT_TRUE(endsWith(message(second), BACKFILL_TEXT + limit)) << message(second);
    EXPECT_EQ(second->consideredAt(), now);
}

// No initiator free and no top dog allowed: a step is passed over at once,
// unless its class may preempt.
TEST_F(StepDecisionTest, NoFreeInitiatorSkipsStepsThatCannotPreempt) {
    hard->machines_avail = 0;
    process->max_top_dogs = 0;
    cmStep *plain = idle(1, 4);
    cmStep *preemptor = idleOf("high", 2, 4);
    ASSERT_NE(preemptor, nullptr);
    LogCapture log(DBG_ALWAYS);
    decide(plain);
    decide(preemptor);
    const std::string limit =
        "This step can not become a top-dog. Global MAX_TOP_DOGS limit of 0 reached.\n";
    EXPECT_EQ(message(plain), std::string(plain->static_reasons.c_str()) + NOW_TEXT + limit);
    EXPECT_EQ(log->count("There are no machines with available initiators, skipping step"), 1u)
        << log->text();
    EXPECT_TRUE(endsWith(message(preemptor), BACKFILL_TEXT + limit)) << message(preemptor);
}

// Inside a reservation no step becomes a top dog.
TEST_F(StepDecisionTest, AStepInsideAReservationIsNotPlannedAsATopDog) {
    auto *reservation = new cmReservation(string("h.2.r"));
    reservation->get_ref("test");
    cmStep *s = idle(1, 4);
    ASSERT_NE(s, nullptr);
    decide(s, reservation);
    EXPECT_TRUE(endsWith(message(s), BACKFILL_TEXT +
                                         "This step can not become a top-dog. No top-dogs are "
                                         "allowed for reservation-firm-bound steps.\n"))
        << message(s);
    EXPECT_EQ(process->countOfTopDogs(), 0);
    reservation->rel_ref("test");
}

// The decision adds no text to a step that starts (the placement at the
// present empties it), nor a considered-at time.
TEST_F(StepDecisionTest, AStepThatFitsIsHandedToTheCollectionWithoutAQueryText) {
    cmStep *s = idle(1, 2);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->queueSysprio(), 0);  // at the threshold: considered
    LogCapture log(DBG_SCHEDULE);
    decide(s);
    EXPECT_EQ(log->count("BF PR: addStartingCMStep(" + std::string(s->id()) + ")\n"), 1u);
    EXPECT_EQ(message(s), "");
    EXPECT_EQ(s->consideredAt(), 0);
    EXPECT_NE(s->scheduleResult(), nullptr);
}

// With the RAS module's dispatching messages on, each decided step's
// summary record is written with the outcome's text on one line.
TEST_F(StepDecisionTest, TheScheduleSummaryIsWrittenWithTheOutcome) {
    char folder[] = "/tmp/zv-decision-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    auto *module = new RASModule((dir + "/CM.RAS").c_str(), 10, 1000, "/bin/true", "sh", "w");
    module->processTraceFlags(DISPATCHING_CYCLE);
    RASModule::setDefRASModule(module);
    cmStep *s = idle(1, 4);
    ASSERT_NE(s, nullptr);
    s->setReservationBindingMethod(RESERVATION_BIND_SOFT);
    decide(s);
    EXPECT_EQ(s->sumRASMsg, nullptr);
    module->finalize();
    std::ifstream file(dir + "/CM.RAS");
    std::stringstream written;
    written << file.rdbuf();
    const std::string subject = "cycle " + std::to_string(process->cycle) + " step " + s->id() +
                                " schedule process summary";
    EXPECT_NE(written.str().find(subject), std::string::npos) << written.str();
    // The text on the record's line, its line break dropped, before the
    // record's next field.
    EXPECT_NE(written.str().find(">:Not enough resources for this step to be backfilled.#"),
              std::string::npos)
        << written.str();
    RASModule::setDefRASModule(
        new RASModule((dir + "/CM.RAS.off").c_str(), 10, 1000, "/bin/true", "sh", "w"));
    std::filesystem::remove_all(dir);
}

class OccurrenceTest : public DecisionFixture {
protected:
    void TearDown() override {
        if (occurrence != nullptr) occurrence->rel_ref("test");
        if (reservation != nullptr) reservation->rel_ref("test");
        DecisionFixture::TearDown();
    }
    // A recurring reservation now at its occurrence 4.
    void atOccurrence4() {
        reservation = new cmReservation(string("h.1.r"));
        reservation->get_ref("test");
        reservation->setRecurringSchedule(new RecurringSchedule);
        occurrence = new cmReservation(string("h.1.r"));
        occurrence->get_ref("test");
        occurrence->setOccurrenceID(4);
        reservation->setFirstOccurrence(occurrence);
    }
    cmReservation *reservation = nullptr;
    cmReservation *occurrence = nullptr;
};

TEST_F(OccurrenceTest, AStepBoundToALaterOccurrenceWaitsForIt) {
    atOccurrence4();
    struct Case {
        const char *bound;
        int recurring;
        int binding;
        bool arrived;
    } cases[] = {
        {"h.1.r.5", 1, RESERVATION_BIND_FIRM, false},
        {"h.1.r.4", 1, RESERVATION_BIND_FIRM, true},
        {"h.1.r.3", 1, RESERVATION_BIND_FIRM, true},
        {"h.1.r", 1, RESERVATION_BIND_FIRM, true},  // no occurrence named
        {"h.1.r.5", 0, RESERVATION_BIND_FIRM, false},
        {"h.1.r.5", 0, RESERVATION_BIND_SOFT, true},
    };
    cmStep *s = idle(1, 1);
    ASSERT_NE(s, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.bound) + " " + std::to_string(c.recurring));
        s->reservationId(c.bound);
        s->setRecurring(c.recurring);
        s->setReservationBindingMethod(c.binding);
        EXPECT_EQ(hard->arrivedOccurrenceDispatchingTime(s, reservation), c.arrived);
        EXPECT_TRUE(hard->arrivedOccurrenceDispatchingTime(s, nullptr));
    }
}

// A recurring soft-bound step is handled as firm-bound, and one bound to
// the next occurrence waits without a text or a considered-at time.
TEST_F(OccurrenceTest, ARecurringSoftBoundStepWaitsSilentlyForItsOccurrence) {
    atOccurrence4();
    cmStep *s = idle(1, 1);
    ASSERT_NE(s, nullptr);
    s->reservationId("h.1.r.5");
    s->setRecurring(1);
    s->setReservationBindingMethod(RESERVATION_BIND_SOFT);
    decide(s, reservation);
    EXPECT_EQ(s->getReservationBindingMethod(), RESERVATION_BIND_FIRM);
    EXPECT_EQ(message(s), "");
    EXPECT_EQ(s->consideredAt(), 0);
    EXPECT_EQ(s->getAccForJobStart(), nullptr);
    // Unbound again, the step leaves the queues as it was filed.
    s->setReservationBindingMethod(RESERVATION_BIND_SOFT);
    s->reservationId("");
    s->setRecurring(0);
}

}  // namespace

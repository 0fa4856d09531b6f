// The central manager's step as a job query carries it, read back into the
// library's plain step as the query tools hold it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/Step.h"
#include "lib/job/StepScheduleResult.h"
#include "lib/sdo/Element.h"
#include "lib/thread/Thread.h"
#include "tests/support/LogCapture.h"

namespace {

// Holds one cmStep under the reference named test from SetUp to TearDown. encoded() turns it into
// bytes and decoded() builds a separate plain Step from them, so a value found in the plain step
// came through the stream or from its own defaults. Both streams get the same route word, because
// writer and reader have to agree on the form.
class cmStepQueryForm : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        step = new cmStep;
        step->get_ref("test");
        step->id("c1.3.0");
        step->number(3);
    }
    void TearDown() override { step->rel_ref("test"); }

    // The step as the central manager routes it in a query reply.
    std::vector<char> encoded() {
        // The datum points into this vector, so the vector must keep its size until the stream has
        // written. 1 << 16 gives 65536 bytes of room; the resize then cuts it to the position the
        // stream reached, so no unused tail is returned.
        std::vector<char> buffer(1 << 16);
        datum d{buffer.data(), static_cast<int>(buffer.size())};
        ZvStream s(d, XDR_ENCODE);
        s.routeFlag(cmStep::QUERY_ROUTE_WORD);
        Element *e = step;
        EXPECT_EQ(Element::route(s, e), 1);
        buffer.resize(xdr_getpos(s.xdrs()));
        return buffer;
    }
    // A new library step read from bytes; null when the read fails.
    static Step *decoded(std::vector<char> bytes) {
        // The bytes come in by value because the datum needs writable memory that lasts until the
        // read is done.
        datum d{bytes.data(), static_cast<int>(bytes.size())};
        ZvStream s(d, XDR_DECODE);
        s.routeFlag(cmStep::QUERY_ROUTE_WORD);
        Step *plain = new Step;
        plain->get_ref("test");
        Element *target = plain;
        if (!Element::route_decode(s, target)) {
            // A failed read drops the reference here, so a null return leaves the caller nothing
            // to release. On success the reference passes to the caller, who ends it with
            // rel_ref("test").
            plain->rel_ref("test");
            return nullptr;
        }
        return plain;
    }

    // Being a member, the process object outlives TearDown and is still there when the step's
    // reference is dropped.
    std::unique_ptr<cm> process;
    cmStep *step = nullptr;
};

// Copies into standard strings so that EXPECT_EQ compares whole lists, order included, and prints
// both on a mismatch.
std::vector<std::string> names(const Vector<string> &list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.size(); i++) out.emplace_back(list[i].c_str());
    return out;
}

TEST_F(cmStepQueryForm, WhatTheAnalysisReadsArrives) {
    step->state(STATE_IDLE);
    step->flags(Step::FLAG_USER_MAXJOBS);
    step->setMessages("not enough machines");
    step->consideredAt(1700000000);
    step->estimatedStartTime(1700000600);
    step->isTopDogInLastDispatchingCycle(1);
    step->reservationId("c1.r.4");
    step->requestedReservationId("c1.r.5");
    step->dependency("(step1 == 0)");
    step->waitingOnSteps().insert(string("c1.1.0"));
    step->waitingOnSteps().insert(string("c1.2.0"));
    step->checkpointing(1);
    step->taskMigrationInProgress(1);
    // The store calls take no step: results are gathered first and transferScheduleResult then
    // hands them over, so it comes last. The task count names no machine either; it lands on m1,
    // the machine set up before it.
    StepScheduleResult::setupScheduleResult(step);
    StepScheduleResult::setupMachineScheduleResult("m1");
    StepScheduleResult::storeMachineResult("m1", 723, string("too few initiators\n"));
    StepScheduleResult::storeMachineTasksMet(2);
    StepScheduleResult::storeGlobalScheduleResult(818, string("no machine\n"));
    StepScheduleResult::transferScheduleResult(step);
    ASSERT_NE(step->scheduleResult(), nullptr);

    Step *plain = decoded(encoded());
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(plain->id(), "c1.3.0");
    EXPECT_EQ(plain->state(), STATE_IDLE);
    EXPECT_EQ(plain->flags(), Step::FLAG_USER_MAXJOBS);
    string messages;
    EXPECT_STREQ(plain->getMessages(messages).c_str(), "not enough machines");
    EXPECT_EQ(plain->consideredAt(), 1700000000);
    EXPECT_EQ(plain->estimatedStartTime(), 1700000600);
    EXPECT_EQ(plain->isTopDogInLastDispatchingCycle(), 1);
    EXPECT_STREQ(plain->reservationId().c_str(), "c1.r.4");
    EXPECT_STREQ(plain->requestedReservationId().c_str(), "c1.r.5");
    EXPECT_STREQ(plain->dependency().c_str(), "(step1 == 0)");
    // What is filled through waitingOnSteps() is read back through preemptWaitList(), in the order
    // of insertion.
    EXPECT_EQ(names(plain->preemptWaitList()), (std::vector<std::string>{"c1.1.0", "c1.2.0"}));
    EXPECT_EQ(plain->checkpointing(), 1);
    EXPECT_EQ(plain->taskMigrationInProgress(), 1);
    const StepScheduleResult *result = plain->scheduleResult();
    ASSERT_NE(result, nullptr);
    const StepScheduleResult::MachineResult *m1 = result->machineResult("m1");
    ASSERT_NE(m1, nullptr);
    EXPECT_EQ(m1->code, 723);
    EXPECT_EQ(m1->text, "too few initiators\n");
    EXPECT_EQ(m1->tasks_met, 2);
    // A machine without a stored result answers null, not an empty record.
    EXPECT_EQ(result->machineResult("m2"), nullptr);
    ASSERT_NE(result->globalResult(), nullptr);
    EXPECT_EQ(result->globalResult()->code, 818);
    plain->rel_ref("test");
}

TEST_F(cmStepQueryForm, AnIdleStepSendsNeitherMachinesNorScheduleResult) {
    Step *plain = decoded(encoded());
    ASSERT_NE(plain, nullptr);
    // Nothing was set beyond SetUp, so the missing result has to stay null and not become an empty
    // object.
    EXPECT_EQ(plain->scheduleResult(), nullptr);
    EXPECT_EQ(plain->runningOnNames().size(), 0);
    EXPECT_EQ(plain->preemptWaitList().size(), 0);
    EXPECT_EQ(plain->isTopDogInLastDispatchingCycle(), 0);
    EXPECT_EQ(plain->checkpointing(), 0);
    plain->rel_ref("test");
}

TEST_F(cmStepQueryForm, EveryStateAndTheMachinesOfAStartedStepArrive) {
    Vector<string> on;
    on.insert(string("127.0.0.1"));
    on.insert(string("m2.example.com"));
    step->runningOn(on);
    const int states[] = {STATE_RUNNING, STATE_MIGRATE_PENDING, STATE_MIGRATE_RUNNING,
                          STATE_MIGRATE_PAUSED, STATE_MIGRATE_TERMINATING};
    // The same step is encoded anew in each pass, so the machine list set once before the loop has
    // to survive each change of state.
    for (int state : states) {
        SCOPED_TRACE(state);
        step->state(static_cast<StepState>(state));
        Step *plain = decoded(encoded());
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(plain->state(), state);
        EXPECT_EQ(names(plain->runningOnNames()),
                  (std::vector<std::string>{"127.0.0.1", "m2.example.com"}));
        plain->rel_ref("test");
    }
}

// A schedule result is bounded before anything is kept of it.
TEST(StepScheduleResultForm, ABadCountOrANamelessMachineFailsTheRead) {
    // The first count is one past the limit, 1048576 + 1 = 1048577; the second is below zero; the
    // third is a valid count whose machine has an empty name. Each line need only be part of the
    // log, so the -1 case can leave out the end of its message.
    const struct {
        int count;
        const char *name;
        const char *line;
    } cases[] = {
        {ZV_MAX_ROUTE_COUNT + 1, "m1",
         "Refusing a schedule result of 1048577 machines (limit "
         "1048576).\n"},
        {-1, "m1", "Refusing a schedule result of -1 machines"},
        {1, "", "Refusing a schedule result without a machine name.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<char> buffer(4096);
        datum d{buffer.data(), static_cast<int>(buffer.size())};
        {
            // The block ends the encoder before the decoder opens the same buffer.
            ZvStream out(d, XDR_ENCODE);
            int count = c.count, code = 1, tasks = 0;
            string name(c.name), text("why");
            ASSERT_TRUE(out.route(count) && out.route(name) && out.route(code) &&
                        out.route(tasks) && out.route(text));
        }
        ZvStream in(d, XDR_DECODE);
        LogCapture log(DBG_ALWAYS);
        StepScheduleResult result;
        // A return of 0 alone could also mean that the data ran out, since just one machine entry
        // was written; the log line proves that the value itself was refused.
        EXPECT_EQ(result.route(in), 0);
        EXPECT_TRUE(log->contains(c.line));
    }
}

}  // namespace

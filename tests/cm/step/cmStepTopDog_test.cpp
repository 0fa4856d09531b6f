// A step's top-dog data: what set and clear leave behind, and the trace
// that compares a top dog's new start with the previous cycle's estimate.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "cm/backfill/ResourceAllocation.h"
#include "cm/core/cm.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/util/NLSTime.h"
#include "tests/support/LogCapture.h"

namespace {

// The process object is a member and so exists before SetUp() creates the step, and it is
// destroyed only after TearDown() has released it.
class cmStepTopDog : public ::testing::Test {
protected:
    void SetUp() override {
        step = new cmStep;
        step->get_ref("test");
        step->id("c1.7.0");
    }
    void TearDown() override { step->rel_ref("test"); }

    // Expected times are formatted by the library's own function, so the lines match under any
    // time zone or locale. The newline belongs to the traced message.
    static std::string when(time_t t) {
        char buf[NLS_TIME_LEN];
        return std::string(NLS_Time_r(buf, t)) + "\n";
    }

    cm process;
    cmStep *step = nullptr;
};

// A top dog that is not persistent is not remembered by address, but the mark for the last cycle
// and the estimated start of 5000 are still copied from it.
TEST_F(cmStepTopDog, SetKeepsOnlyAPersistentTopDogAndClearForgetsAll) {
    for (bool persistent : {false, true}) {
        TopDog td(step);
        td._persistent = persistent;
        td.start_time = 5000;
        step->setTopDogData(&td);
        EXPECT_EQ(step->isTopDogInLastDispatchingCycle(), 1);
        EXPECT_EQ(step->getTopDog(), persistent ? &td : nullptr);
        EXPECT_EQ(step->estimatedStartTime(), 5000);
        // Clearing also matters for lifetime: for the persistent case the step holds the address
        // of td, a local that ends with this pass of the loop.
        step->clearTopDogData();
        EXPECT_EQ(step->isTopDogInLastDispatchingCycle(), 0);
        EXPECT_EQ(step->getTopDog(), nullptr);
        EXPECT_EQ(step->estimatedStartTime(), 0);
    }
}

TEST_F(cmStepTopDog, TraceComparesTheNewStartWithTheLastEstimate) {
    // The previous estimate is always base, so base + 30 reads as an increase of 30 seconds and
    // base - 90 as a decrease of 90, stated without a sign.
    const time_t base = 1700000000;
    struct Case {
        bool was_top_dog;
        time_t new_start;
        std::string line;
    } cases[] = {
        {false, base, "TD: Step c1.7.0 is a new top dog. Start time is " + when(base)},
        {true, base,
         "TD: Step c1.7.0 remains a top dog, no change in start time. Start time is " + when(base)},
        {true, base + 30,
         "TD: Step c1.7.0 remains a top dog, start time increased by 30 seconds. Start time is " +
             when(base + 30)},
        {true, base - 90,
         "TD: Step c1.7.0 remains a top dog, start time decreased by 90 seconds. Start time is " +
             when(base - 90)},
    };
    for (const Case &c : cases) {
        TopDog previous(step);
        previous.start_time = base;
        // Without earlier data the step counts as a new top dog, even though the new start equals
        // base.
        if (c.was_top_dog)
            step->setTopDogData(&previous);
        else
            step->clearTopDogData();
        TopDog now(step);
        now.start_time = c.new_start;
        LogCapture log(DBG_SCHEDULE);
        step->printTopDogData(&now);
        // The line must appear exactly once; the captured text is added to the failure message for
        // comparison.
        EXPECT_EQ(log->count(c.line), 1u) << c.line << "\n" << log->text();
    }
}

TEST_F(cmStepTopDog, TraceOffReadsNothing) {
    TopDog td(step);
    td.start_time = 100;
    step->setTopDogData(&td);
    // Lock tracing is on but schedule tracing is off. A lock message would therefore reveal that
    // the estimate was read even though nothing is printed.
    LogCapture log(DBG_LOCKING);
    step->printTopDogData(&td);
    EXPECT_EQ(log->text().find("messages lock"), std::string::npos) << log->text();
    EXPECT_EQ(log->text().find("TD:"), std::string::npos);
    // The probe itself: with tracing on the estimate is read under the lock.
    LogCapture on(DBG_LOCKING | DBG_SCHEDULE);
    step->printTopDogData(&td);
    // Without this second half the test would also pass if the lock's name in the trace changed,
    // since the text would then never be found.
    EXPECT_NE(on->text().find("messages lock"), std::string::npos) << on->text();
}

}  // namespace

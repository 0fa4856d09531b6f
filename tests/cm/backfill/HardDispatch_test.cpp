// The backfill dispatch cycle as a whole: its start and end lines, its
// count past the largest int, and the passes its deadline skips.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>

#include "tests/cm/backfill/TopDogFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitFor.h"

namespace {

const std::string GLOBAL_WAIT_SKIPPED =
    "Exceeded NEGOTIATOR_CYCLE_TIME_LIMIT of 10, ending this dispatching cycle without "
    "examining steps in the global wait queue.\n";
const std::string RESERVATION_PASS = "do_dispatching_reservation: Entered\n";

class HardDispatchTest : public TopDogTest {
protected:
    // A step of the system-preempted queue that the decision passes over.
    cmStep *preemptPending(const char *id) {
        cmStep *s = makeStep(id, {});
        s->insertState(STATE_PREEMPT_PENDING);
        process->systempreemptedpath.enqueue(s, nullptr);
        return s;
    }
    void TearDown() override {
        for (cmStep *s : steps) {
            process->systempreemptedpath.dequeue(s);
            process->globalwaitpath.dequeue(s);
        }
        TopDogTest::TearDown();
    }
};

TEST_F(HardDispatchTest, ACycleSaysItsStartAndEndAndCountsOnFromZeroAfterTheLargestInt) {
    LogCapture log(DBG_ALWAYS);
    process->cycle = INT_MAX;
    const double before = process->total_neg_loop_time;
    hard->do_dispatching();
    EXPECT_EQ(process->cycle, 0);
    EXPECT_TRUE(log->contains("ZV: Enter Hard::do_dispatching(). NOW = " + std::to_string(NOW) +
                              ". Cycle 2147483647 Start.\n"))
        << log->text();
    EXPECT_TRUE(log->contains(" Cycle 2147483647 End.\n"));
    EXPECT_GE(process->total_neg_loop_time, before);
    EXPECT_EQ(process->initRASMsg, nullptr);

    hard->do_dispatching();
    EXPECT_EQ(process->cycle, 1);
    EXPECT_TRUE(log->contains(". Cycle 0 Start.\n"));
}

class HardDeadlineTest : public HardDispatchTest {
protected:
    // The cycle runs beside the test, which holds the preempted step's read
    // lock until the clock has moved on: the set-up only reads the step, the
    // first preempted pass waits for it at its start. The log needs
    // DBG_TRANSACTION.
    void cycleWithClockMovedDuringFirstPass(int seconds, LogCapture &log) {
        cmStep *first = preemptPending("p.1.0");
        ZV_STEP_LOCK_READ(first->stepLock(), first->id());
        std::thread cycle([&] { hard->do_dispatching(); });
        EXPECT_TRUE(
            waitFor([&] { return log->contains("do_dispatching(BTreeManager): Entered\n"); }));
        clock->advance(seconds * 1000);
        ZV_STEP_LOCK_RELEASE(first->stepLock(), first->id());
        cycle.join();
    }
};

class HardTenSecondLimitTest : public HardDeadlineTest {
protected:
    HardTenSecondLimitTest() { cluster_config = "NEGOTIATOR_CYCLE_TIME_LIMIT = 10\n"; }
};

TEST_F(HardTenSecondLimitTest, APassedDeadlineStillEntersTheReservationPassAndSkipsGlobalWait) {
    LogCapture log(DBG_ALWAYS | DBG_SCHEDULE | DBG_RESERVATION | DBG_TRANSACTION);
    cmStep *waiting = makeStep("w.1.0", {});
    process->globalwaitpath.enqueue(waiting, nullptr);
    cycleWithClockMovedDuringFirstPass(11, log);
    EXPECT_TRUE(log->contains("NEGOTIATOR_CYCLE_TIME_LIMIT is set to 10 seconds\n"));
    EXPECT_EQ(log->count("Exceeded NEGOTIATOR_CYCLE_TIME_LIMIT of 10, ending this dispatching "
                         "cycle without examining steps in the  queue.\n"),
              1u)
        << log->text();
    EXPECT_EQ(log->count(RESERVATION_PASS), 1u);
    EXPECT_EQ(log->count(GLOBAL_WAIT_SKIPPED), 1u);
    EXPECT_FALSE(log->contains("Calling do_dispatching for globalwaitpath.\n"));
    // The skipped queue keeps its step; the cycle still closes and counts.
    EXPECT_EQ(process->globalwaitpath.count(), 1);
    EXPECT_TRUE(log->contains(" Cycle 0 End.\n"));
    EXPECT_EQ(process->cycle, 1);
}

TEST_F(HardDeadlineTest, WithoutALimitNoPassIsSkippedHoweverLongTheCycleTakes) {
    LogCapture log(DBG_ALWAYS | DBG_SCHEDULE | DBG_RESERVATION | DBG_TRANSACTION);
    cycleWithClockMovedDuringFirstPass(3600, log);
    EXPECT_FALSE(log->contains("Exceeded NEGOTIATOR_CYCLE_TIME_LIMIT")) << log->text();
    EXPECT_FALSE(log->contains("NEGOTIATOR_CYCLE_TIME_LIMIT is set"));
    EXPECT_TRUE(log->contains("Calling do_dispatching for globalwaitpath.\n"));
}

}  // namespace

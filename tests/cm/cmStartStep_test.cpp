// Starting a step that holds its machine: pending with its dispatch time
// and end times, and the start order on its daemon's send queue.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "cm/JobStartCommand.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/thread/Clock.h"
#include "tests/cm/CycleFixture.h"
#include "tests/support/LogCapture.h"

namespace {

class StartStepTest : public CycleFixture {
protected:
    void TearDown() override {
        if (queue != nullptr) queue->stop();
        CycleFixture::TearDown();
    }

    // The orders to node1's daemon go to a sink that records their codes.
    void captureOrders() {
        queue = std::make_unique<MachineQueue>(schedd, ZV_XactSchedd, "127.0.0.1", 1);
        queue->setCaptureSink([this](OutboundTransAction &tx) {
            if (dynamic_cast<JobStartCommand *>(&tx) != nullptr) {
                started_code = tx.getCommand();
                started_word = tx.routeFlag();
            }
            return 1;
        });
        schedd->setScheddQueue(queue.get());
    }

    void assignAndStart(cmStep *s, cmMachine *m) {
        Machine_Allocation *a = candidate(m);
        SimpleVector<cmMachine *> reorder(0, 5);
        cm::thecm->lockQueues("test");
        ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        EXPECT_EQ(cm::assign_step(a, s, &reorder), 1);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        cm::start_step(s);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        cm::thecm->unlockQueues("test");
        a->rel_ref("test");
    }

    std::unique_ptr<MachineQueue> queue;
    std::atomic<int> started_code{0};
    std::atomic<int> started_word{0};
};

// The hard and soft limits give end times from now, added in 64 bits and
// kept at the largest int; -1 leaves the end time alone.
TEST_F(StartStepTest, AStartedStepIsPendingWithItsDispatchAndEndTimes) {
    struct Case {
        int64_t hard, soft;
        bool hard_saturates, soft_saturates;
    };
    const Case cases[] = {
        {600, 300, false, false},
        {INT32_MAX, int64_t{1} << 40, true, true},
        {-1, -1, false, false},
    };
    captureOrders();
    int job_number = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hard);
        LogCapture log(DBG_SCHEDULE);
        file(job_number++, 1);
        cmStep *s = steps.back();
        s->stepVars().wallClockLimit().hard(c.hard);
        s->stepVars().wallClockLimit().soft(c.soft);
        const time_t before = Clock::current()->now();
        assignAndStart(s, other);
        const time_t after = Clock::current()->now();
        ASSERT_EQ(queue->waitIdle(10000), 0);
        EXPECT_EQ(stateOf(s), STATE_PENDING);
        EXPECT_GE(s->dispatched(), before);
        EXPECT_LE(s->dispatched(), after);
        EXPECT_EQ(started_code.load(), JobStartCmd);
        EXPECT_EQ(started_word.load(), 0x32000003);
        if (c.hard == -1) {
            EXPECT_EQ(s->get_expected_end_time(), 0);
            EXPECT_EQ(s->get_soft_limit_end_time(), 0);
        } else {
            const int64_t hard_end = static_cast<int64_t>(s->dispatched()) + c.hard;
            EXPECT_EQ(s->get_expected_end_time(),
                      c.hard_saturates ? INT32_MAX : static_cast<int>(hard_end));
            EXPECT_EQ(s->get_orig_expected_end_time(), s->get_expected_end_time());
            if (c.soft_saturates)
                EXPECT_EQ(s->get_soft_limit_end_time(), INT32_MAX);
            else
                EXPECT_GE(s->get_soft_limit_end_time(), s->dispatched() + c.soft);
        }
        EXPECT_TRUE(log->contains("Step " + std::string(s->id()) + " hard limit is "));
        // The machine is free again for the next case.
        cm::thecm->lockQueues("test");
        ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
        cm::thecm->dequeue_step(s);
        s->state(STATE_IDLE);
        cm::thecm->enqueue_step(s);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        cm::thecm->unlockQueues("test");
    }
}

// A stopped send queue refuses the order: the step does not stay pending
// with nothing behind it.
TEST_F(StartStepTest, AStartOrderThatCannotBeQueuedGivesTheStepBack) {
    LogCapture log(DBG_ALWAYS);
    captureOrders();
    queue->stop();
    file(1, 1);
    cmStep *s = steps.back();
    assignAndStart(s, other);
    EXPECT_EQ(stateOf(s), STATE_IDLE);
    EXPECT_EQ(s->dispatched(), 0);
    EXPECT_EQ(s->num_nodes, 0);
    EXPECT_TRUE(log->contains("the start order of step " + std::string(s->id()) +
                              " could not be queued to its schedd.\n"));
}

}  // namespace

// The step-limit order queued to a step's first machine: the order carries
// the step and the limit type, and the line of a queued order names the
// queue given.
#include "cm/daemon/StepLimitOrder.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "common/StepLimitOutboundTransaction.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/thread/ThreadPool.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"

namespace {

TEST(StepLimitOrderTest, QueuesTheStepAndTypeToTheMachineAndNamesTheQueue) {
    Thread::setup();
    auto process = std::make_unique<cm>();
    cmTestConfig cfg;
    ASSERT_EQ(cfg.read("machine sl_first {\n}\n"), 0);
    cmMachine *first = dynamic_cast<cmMachine *>(Machine::find_machine("sl_first"));
    ASSERT_NE(first, nullptr);
    std::mutex mtx;
    std::vector<std::pair<std::string, int>> sent;  // guarded by mtx
    // The test never holds the queue that the order creates, so the sink is set as the default for
    // queues and must be in place before the first order. It answers 1, and the order is then
    // logged as sent.
    MachineQueue::setDefaultCaptureSink([&](OutboundTransAction &tx) {
        auto *limit = dynamic_cast<StepLimitOutboundTransaction *>(&tx);
        std::lock_guard<std::mutex> hold(mtx);
        if (limit != nullptr)
            sent.emplace_back(limit->stepId().c_str(), limit->limitType());
        else
            sent.emplace_back("another order", tx.getCommand());
        return 1;
    });
    const struct {
        const char *queue;
        const char *step;
        int type;
    } cases[] = {
        {"WallClockHardQueue", "sl.1.0", StepLimitOutboundTransaction::HARD_LIMIT},
        {"WallClockSoftQueue", "sl.2.0", StepLimitOutboundTransaction::SOFT_LIMIT},
    };
    std::vector<std::pair<std::string, int>> expected;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.queue);
        LogCapture log(DBG_ALWAYS | DBG_DETAIL);
        EXPECT_TRUE(queueStepLimitOrder(c.queue, first, string(c.step), c.type));
        // Both checks below depend on this wait: until the queues are idle, the order may not yet
        // have reached the sink or its line the log.
        for (auto &q : process->verify_queues) EXPECT_EQ(q->waitIdle(10000), 0);
        // sent is never cleared, so expected grows with it. The second case compares two pairs and
        // so also shows that the first order was not sent twice.
        expected.emplace_back(c.step, c.type);
        {
            std::lock_guard<std::mutex> hold(mtx);
            EXPECT_EQ(sent, expected);
        }
        // The queue's name is the prefix of the line, so a name dropped or mixed up between the
        // two cases fails here.
        EXPECT_TRUE(log->contains(std::string(c.queue) +
                                  "::process: Sent StepLimitOutboundTransaction for step " +
                                  c.step + " to Startd on machine sl_first\n"))
            << log->text();
    }
    // The default sink outlives this test while its lambda refers to mtx and sent on this stack,
    // so it must be unset before they go.
    MachineQueue::setDefaultCaptureSink(nullptr);
    // The queues are dropped first, then the pool and the table, which are reached through process
    // and so must be deleted before it is reset.
    process->verify_queues.clear();
    delete process->cm_thread_pool;
    delete process->globalCMFairShareHashtable;
    process.reset();
    first->rel_ref("test");
}

}  // namespace

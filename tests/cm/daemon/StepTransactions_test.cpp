/*
 * Follows an eligibility order from the step that issues it to the daemon that reads it, and
 * checks the references taken on the way. Setting a step's eligible time queues the order on the
 * schedd's queue. The order holds a reference on its step, and the step holds one on the order
 * while it is queued. Both must be given back at the end, so the tests compare counts with a
 * baseline taken before the order exists.
 */
#include "cm/daemon/StepTransactions.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/Thread.h"
#include "tests/cm/daemon/ScheddOrderFixture.h"
#include "tests/peers/BodyPeer.h"
#include "tests/support/TestConfig.h"

namespace {

struct Eligible {
    std::string step;
    int when;
};

using StepTransactionsTest = ScheddStepFixture;

// The job-queue daemon on loopback closes each connection without a reply:
// the order is complete once its record is out.
TEST_F(StepTransactionsTest, AnEligibilityOrderCarriesTheStepAndItsTimeOnce) {
    std::mutex mtx;
    std::vector<Eligible> read;
    BodyPeer peer(BodyPeer::REFUSE_CONNECTION, [&](ZvStream &s) {
        string id;
        int when = 0;
        if (!s.route(id) || !s.route(when)) return false;
        std::lock_guard<std::mutex> hold(mtx);
        read.push_back({id.c_str(), when});
        return true;
    });
    ASSERT_TRUE(peer.ok());
    MachineQueue queue(schedd, ZV_XactSchedd, "127.0.0.1", peer.port());
    queue.setRetryDelay(0);
    schedd->setScheddQueue(&queue);
    // Taken before the order exists, so a reference the order fails to give back shows as a
    // difference.
    int refs = step->display_ref();

    // The eligible time is set with the step's lock held, and this call alone queues the order:
    // the test builds none itself.
    step->stepLock().p();
    step->eligible(static_cast<time_t>(1700000123));
    step->stepLock().v();
    ASSERT_TRUE(peer.waitFor(1));
    // The peer having read the record does not mean the queue has let go of the order. The
    // reference checks below need it gone.
    queue.waitIdle();

    EXPECT_EQ(peer.lastCode(), JobEligibleCmd);
    EXPECT_EQ(peer.servedCount(), 1);
    EXPECT_EQ(step->eligible(), 1700000123);
    {
        std::lock_guard<std::mutex> hold(mtx);
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].step, "node1.9.0");
        EXPECT_EQ(read[0].when, 1700000123);
    }
    // Sent and gone: the step is referenced as before and lists no order.
    EXPECT_EQ(step->display_ref(), refs);
    // The list of orders is read under its own lock, separate from the step lock used above.
    step->activeTransactionsLock("test");
    EXPECT_EQ(step->activeTransActions.size(), 0);
    step->activeTransactionsUnLock("test");
}

TEST_F(StepTransactionsTest, AnOrderForNoStepTouchesNoStep) {
    auto *tx = new JobEligibleCommand(nullptr);
    tx->get_ref("test");
    // The queue's two notices are called by hand, with no queue, to show that an order without a
    // step gets through both.
    tx->enqueued(nullptr);
    tx->dequeued();
    EXPECT_EQ(tx->step(), nullptr);
    tx->rel_ref("test");

    // With a step, the step holds the order while it is queued.
    int refs = step->display_ref();
    auto *bound = new JobEligibleCommand(step);
    bound->get_ref("test");
    EXPECT_EQ(step->display_ref(), refs + 1);
    bound->enqueued(nullptr);
    // One reference is the test's and the other belongs to the step's list. dequeued gives the
    // second back, leaving 1.
    EXPECT_EQ(bound->display_ref(), 2);
    bound->dequeued();
    EXPECT_EQ(bound->display_ref(), 1);
    bound->rel_ref("test");
    // Releasing the last reference ends the order, which in turn lets go of its step.
    EXPECT_EQ(step->display_ref(), refs);
}

}  // namespace

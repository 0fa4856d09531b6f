// The fake job-queue daemon of the preemption tests (tests/peers/) takes
// the central manager's own preempt, resume, terminate and not-run orders,
// one after another on the queue's kept connection, records each with what
// it carries, and answers them so that none is sent again.
#include <gtest/gtest.h>

#include <vector>

#include "cm/daemon/JobNotRunCommand.h"
#include "cm/daemon/JobTerminateCommand.h"
#include "cm/daemon/PreemptJobOutboundTransaction.h"
#include "cm/daemon/StepOrders.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/job/Preemption.h"
#include "tests/cm/daemon/ScheddOrderFixture.h"
#include "tests/peers/StartOrderSchedd.h"

namespace {

using StartOrderScheddTest = ScheddStepFixture;

TEST_F(StartOrderScheddTest, RecordsTheStepOrdersOfPreemptionAndOfAStepsEnd) {
    StartOrderSchedd peer;
    ASSERT_TRUE(peer.ok());
    step->setMessages("Step node1.9.0 was not considered to be run.\n");
    std::vector<OutboundTransAction *> sent = {
        new PreemptJobOutboundTransaction("node1.9.0", "node1.10.0", 1),
        new ResumeJobOutboundTransaction("node1.9.0"),
        new JobTerminateCommand(step, TERMINATE_BY_VACATE, "Zorvane"),
        new JobNotRunCommand(step),
    };
    {
        MachineQueue queue(schedd, ZV_XactSchedd, "127.0.0.1", peer.port());
        for (OutboundTransAction *tx : sent) {
            tx->get_ref("test");
            queue.enqueue(tx);
        }
        ASSERT_TRUE(peer.waitForOrders(sent.size()));
        EXPECT_EQ(queue.waitIdle(10000), 0);
    }
    const std::vector<StartOrderSchedd::StepOrder> got = peer.orders();
    ASSERT_EQ(got.size(), sent.size());
    EXPECT_EQ(got[0].code, JobPreemptCmd);
    EXPECT_EQ(got[0].id, "node1.9.0");
    EXPECT_EQ(got[0].text, "node1.10.0");
    EXPECT_EQ(got[0].value, 1);
    EXPECT_EQ(got[1].code, JobResumeCmd);
    EXPECT_EQ(got[1].id, "node1.9.0");
    EXPECT_EQ(got[2].code, JobTerminateCmd);
    EXPECT_EQ(got[2].text, "Zorvane");
    EXPECT_EQ(got[2].value, TERMINATE_BY_VACATE);
    EXPECT_EQ(got[3].code, JobNotRunCmd);
    EXPECT_EQ(got[3].text, "Step node1.9.0 was not considered to be run.\n");
    EXPECT_EQ(peer.unreadable(), 0);
    EXPECT_TRUE(peer.starts().empty());
    // Each was answered 1: none was sent again.
    EXPECT_EQ(peer.orders().size(), sent.size());
    for (OutboundTransAction *tx : sent) tx->rel_ref("test");
}

}  // namespace

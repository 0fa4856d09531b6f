/*
 * Puts six kinds of job order through one table-driven test of how acknowledgements are handled.
 * Each row of the table can build its order for a step and tell afterwards whether that order was
 * refused. The test pairs every order with every answer, sends it through a real queue to a
 * loopback peer, and then compares attempts, the order's final state and the log.
 */
#include "cm/daemon/ScheddOrder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cm/daemon/JobFlagsCommand.h"
#include "cm/daemon/JobNotRunCommand.h"
#include "cm/daemon/JobTerminateCommand.h"
#include "cm/daemon/PreemptJobOutboundTransaction.h"
// The resynchronisation orders' base has a name of its own: both headers
// build in one file.
#include "cm/daemon/ScheddStateTransactions.h"
#include "cm/daemon/StepOrders.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/Preemption.h"
#include "tests/cm/daemon/ScheddOrderFixture.h"
#include "tests/peers/BodyPeer.h"
#include "tests/support/LogCapture.h"

namespace {

// One order that reads an acknowledgement, as the send queue sees it.
struct Order {
    // Appears in both the refusal line and the missing-ack line, so it must match the text the
    // order logs.
    const char *kind;  // its name in the log lines
    int code;
    std::function<OutboundTransAction *(cmStep *)> make;
    std::function<bool(OutboundTransAction *)> refused;
};

// The cast is unchecked, so T must be the very class that make builds in the same row; another
// type would be undefined behaviour.
template <class T>
std::function<bool(OutboundTransAction *)> refusedAs() {
    return [](OutboundTransAction *tx) { return static_cast<T *>(tx)->wasRefused(); };
}

// The preempt and resume orders are built from the step's id, the other four from the step itself.
// A new order that reads an acknowledgement is covered by adding a row.
const Order orders[] = {
    {"JOB_VACATE", JobTerminateCmd,
     [](cmStep *s) { return new JobTerminateCommand(s, TERMINATE_BY_USER_HOLD, "ann"); },
     refusedAs<JobTerminateCommand>()},
    {"JOB_PRIO", JobPrioCmd, [](cmStep *s) { return new JobPrioCommand(s); },
     refusedAs<JobPrioCommand>()},
    {"JOB_FLAGS", JobFlagsCmd, [](cmStep *s) { return new JobFlagsCommand(s); },
     refusedAs<JobFlagsCommand>()},
    {"JOB_NOTRUN", JobNotRunCmd, [](cmStep *s) { return new JobNotRunCommand(s); },
     refusedAs<JobNotRunCommand>()},
    {"Preempt command", JobPreemptCmd,
     [](cmStep *s) { return new PreemptJobOutboundTransaction(s->id(), "user bob", 0); },
     refusedAs<PreemptJobOutboundTransaction>()},
    {"Resume command", JobResumeCmd,
     [](cmStep *s) { return new ResumeJobOutboundTransaction(s->id()); },
     refusedAs<ResumeJobOutboundTransaction>()},
};

using ScheddOrderTest = ScheddStepFixture;

// 1 accepts; any other answer is final and logged; only a reply that never
// came makes the queue send the order again, up to its retry limit.
TEST_F(ScheddOrderTest, OnlyAnUndeliveredOrderIsSentAgainWithinTheLimit) {
    constexpr int limit = 2;
    // Two flags tell three outcomes apart: accepted is delivered, refused is refused, and a lost
    // reply is neither.
    struct Answer {
        int value;
        int attempts;
        bool refused;
        bool delivered;
    };
    // With a limit of 2 a lost reply means 1 + 2 = 3 attempts; 0 and -1 are both refusals and stop
    // after the first.
    const Answer answers[] = {
        {1, 1, false, true},
        {0, 1, true, false},
        {-1, 1, true, false},
        {BodyPeer::REFUSE_CONNECTION, 1 + limit, false, false},
    };
    // Six orders by four answers make 24 runs, each with its own peer, queue and log, so no count
    // carries over.
    for (const Order &o : orders) {
        for (const Answer &a : answers) {
            SCOPED_TRACE(std::string(o.kind) + " answered " + std::to_string(a.value));
            LogCapture log(DBG_ALWAYS);
            // The body is left unread, because this test is about the answer alone.
            BodyPeer peer(a.value, [](ZvStream &) { return true; });
            ASSERT_TRUE(peer.ok());
            MachineQueue queue(schedd, ZV_XactSchedd, "127.0.0.1", peer.port());
            queue.setRetryDelay(0);
            schedd->setScheddQueue(&queue);
            OutboundTransAction *tx = o.make(step);
            // The order is questioned after the queue has finished with it, so the test needs a
            // reference of its own until then.
            tx->get_ref("test");
            tx->setRetryLimit(limit);
            ASSERT_EQ(schedd->queueSchedd(tx), 1);
            ASSERT_TRUE(peer.waitFor(a.attempts));
            EXPECT_EQ(queue.waitIdle(10000), 0);
            EXPECT_EQ(peer.servedCount(), a.attempts);
            EXPECT_EQ(peer.lastCode(), o.code);
            EXPECT_EQ(o.refused(tx), a.refused);
            // A nonzero code means success here: it is expected for answer 1 only, and zero for a
            // refusal or a lost reply.
            EXPECT_EQ(tx->getErrorCode() != 0, a.delivered);
            std::string refusal = "Schedd on node1 refused " + std::string(o.kind) +
                                  " for node1.9.0 (ack=" + std::to_string(a.value) +
                                  "); it is not sent again.\n";
            // For JOB_PRIO answered 0 the line reads "Schedd on node1 refused JOB_PRIO for
            // node1.9.0 (ack=0); it is not sent again." A lost reply must not produce it.
            EXPECT_EQ(log->count(refusal), a.refused ? 1u : 0u);
            EXPECT_EQ(
                log->count("Error receiving " + std::string(o.kind) + " ack from node1\n"),
                a.value == BodyPeer::REFUSE_CONNECTION ? static_cast<size_t>(a.attempts) : 0u);
            tx->rel_ref("test");
            // Detached before the queue stops and goes out of scope, so the machine, which serves
            // all the runs, never points to a dead queue.
            schedd->setScheddQueue(nullptr);
            queue.stop();
        }
    }
}

}  // namespace

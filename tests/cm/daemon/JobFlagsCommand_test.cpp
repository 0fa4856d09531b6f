/*
 * Sends a step's flag word to a peer that plays the job-queue daemon and checks exactly which
 * integers arrive. The test sets flags and hold times once, then for each daemon version queues a
 * fresh order through a real MachineQueue, and the peer records the step id and the integers after
 * it. What arrives is compared with the list expected for that version, and the log with the flag
 * value sent.
 */
#include "cm/daemon/JobFlagsCommand.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/Step.h"
#include "tests/cm/daemon/ScheddOrderFixture.h"
#include "tests/peers/BodyPeer.h"
#include "tests/support/LogCapture.h"

namespace {

using JobFlagsCommandTest = ScheddStepFixture;

// The daemon's version decides which hold times follow the flag word, and
// the central manager's own marks never leave it.
TEST_F(JobFlagsCommandTest, TheFieldsFollowThePeerVersionAndOnlyTheStepsOwnFlagsLeave) {
    const int kept = Step::FLAG_ORDERED | Step::FLAG_USER_HOLD | Step::FLAG_SYSTEM_HOLD |
                     Step::FLAG_IMMEDIATE | Step::FLAG_STRIPING_MIN_NETWORKS | 0x80000 | 0x1000000;
    // Raised on the step together with the kept flags, so one that slipped through would change
    // the integer received.
    const int withheld = Step::FLAG_USER_MAXJOBS | Step::FLAG_USER_MAXQUEUED |
                         Step::FLAG_CLASS_USER_MAXJOBS | Step::FLAG_SCHEDD_DOWN |
                         Step::FLAG_DEPENDENT_STEP | Step::FLAG_MAX_STEPS_SCHEDULED;
    step->flags(kept | withheld);
    step->userHoldTime(300);
    step->lastHoldTime(1700000000);
    step->lastSystemHoldTime(1700000500);

    struct Case {
        int version;
        std::vector<int> after_id;  // the ints that follow the step id
    };
    const Case cases[] = {
        {159, {kept}},
        {160, {kept, 300, 1700000000}},
        {161, {kept, 300, 1700000000, 1700000500}},
        {200, {kept, 300, 1700000000, 1700000500}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        LogCapture log(DBG_DETAIL);
        // Guards id and ints, which the peer's callback fills while the test body runs on.
        std::mutex mtx;
        std::string id;
        std::vector<int> ints;
        BodyPeer peer(1, [&](ZvStream &s) {
            string read_id;
            if (!s.route(read_id)) return false;
            std::lock_guard<std::mutex> hold(mtx);
            id = read_id.c_str();
            // The record ends where the order's fields end.
            int v = 0;
            while (s.route(v)) ints.push_back(v);
            return true;
        });
        ASSERT_TRUE(peer.ok());
        schedd->setLastKnownVersion(c.version);
        MachineQueue queue(schedd, ZV_XactSchedd, "127.0.0.1", peer.port());
        schedd->setScheddQueue(&queue);
        auto *tx = new JobFlagsCommand(step);
        // Keeps the order alive after the queue is done with it, so its error code can still be
        // read.
        tx->get_ref("test");
        ASSERT_EQ(schedd->queueSchedd(tx), 1);
        ASSERT_TRUE(peer.waitFor(1));
        EXPECT_EQ(queue.waitIdle(10000), 0);
        EXPECT_NE(tx->getErrorCode(), 0);
        tx->rel_ref("test");
        // The queue is a local of this case, so the daemon must stop pointing at it before it
        // goes.
        schedd->setScheddQueue(nullptr);
        queue.stop();

        EXPECT_EQ(peer.lastCode(), JobFlagsCmd);
        {
            std::lock_guard<std::mutex> hold(mtx);
            EXPECT_EQ(id, "node1.9.0");
            EXPECT_EQ(ints, c.after_id);
        }
        char flags_line[96];
        snprintf(flags_line, sizeof flags_line, "Sending _flags value %x for node1.9.0 to Schedd\n",
                 static_cast<unsigned>(kept));
        EXPECT_EQ(log->count(flags_line), 1u);
        EXPECT_EQ(log->count("Sent JOB_FLAGS (4) for node1.9.0\n"), 1u);
    }
}

}  // namespace

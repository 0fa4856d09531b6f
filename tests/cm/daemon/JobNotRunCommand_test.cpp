/*
 * Sends JobNotRunCommand orders through a real MachineQueue to a BodyPeer on loopback and compares
 * what the peer decoded with the texts the step held when the order was made. The fixture looks up
 * node1 in a small configuration, and send() builds the step and the order, runs the queue until
 * it is idle and returns the pairs that were read. An attempt whose body decodes adds one pair, so
 * the size of the result also counts the attempts.
 */
#include "cm/daemon/JobNotRunCommand.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvMachine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/thread/Thread.h"
#include "tests/peers/BodyPeer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

class JobNotRunCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        ASSERT_EQ(readTestConfiguration("machine node1 {\n}\n"), 0);
        schedd = dynamic_cast<ZvMachine *>(Machine::get_machine("node1"));
        ASSERT_NE(schedd, nullptr);
    }
    void TearDown() override { schedd->rel_ref("test"); }

    // Makes the order for a step that is gone before it is sent, and sends it
    // to a daemon answering answer; the (id, text) pairs the daemon read.
    std::vector<std::pair<std::string, std::string> > send(int answer, int retries) {
        // Filled by the peer's callback and copied out at the end of send(), both under read_mtx.
        std::vector<std::pair<std::string, std::string> > read;
        std::mutex read_mtx;
        BodyPeer peer(answer, [&](ZvStream &s) {
            string id, text;
            if (!s.route(id) || !s.route(text)) return false;
            std::lock_guard<std::mutex> hold(read_mtx);
            read.emplace_back(id.c_str(), text.c_str());
            return true;
        });
        EXPECT_TRUE(peer.ok());
        cmStep *step = new cmStep;
        step->id("node1.8.0");
        step->get_ref("test");
        step->setMessages("7347-869 Step node1.8.0 was marked \"not runnable\".\n");
        auto *tx = new JobNotRunCommand(step);
        tx->setRetryLimit(retries);
        tx->get_ref("test");
        // Given back before the queue exists, so the order cannot lean on the test to keep the
        // step.
        step->rel_ref("test");
        {
            MachineQueue queue(schedd, ZV_XactSchedd, "127.0.0.1", peer.port());
            queue.setRetryDelay(0);
            queue.enqueue(tx);
            // Waits out the repeats as well; the block then ends the queue while the test still
            // holds tx.
            queue.waitIdle();
        }
        tx->rel_ref("test");
        EXPECT_EQ(peer.lastCode(), JobNotRunCmd);
        std::lock_guard<std::mutex> hold(read_mtx);
        return read;
    }

    ZvMachine *schedd = nullptr;
};

TEST_F(JobNotRunCommandTest, CarriesTheCopiesMadeAtCreation) {
    std::vector<std::pair<std::string, std::string> > read = send(1, 0);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].first, "node1.8.0");
    EXPECT_EQ(read[0].second, "7347-869 Step node1.8.0 was marked \"not runnable\".\n");
}

// A refusal is final; only an order that got no answer is sent again.
TEST_F(JobNotRunCommandTest, OnlyAnUnansweredOrderIsSentAgain) {
    struct Case {
        int answer;
        size_t attempts;
    };
    for (const Case &c :
         {Case{1, 1}, Case{0, 1}, Case{-1, 1}, Case{BodyPeer::REFUSE_CONNECTION, 3}}) {
        SCOPED_TRACE(c.answer);
        LogCapture log(DBG_ALWAYS);
        // A limit of 2 allows the first attempt and two repeats, hence 3 for the peer that gives
        // no answer; the answers 1, 0 and -1 each end the order after one.
        EXPECT_EQ(send(c.answer, 2).size(), c.attempts);
    }
}

}  // namespace

// The machine-down order on the wire, its answer, and the step it keeps.
#include "cm/daemon/MachineDownCommand.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "lib/thread/ThreadPool.h"
#include "tests/peers/SocketPairPeer.h"
#include "tests/support/LogCapture.h"

namespace {

// Gives each test a cm process and one referenced step. Tests run the order directly against a
// socket pair or through a queue whose sink stands in for the connection.
class MachineDownCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        step = new cmStep;
        step->id("q1.7.0");
        step->get_ref("test");
    }
    // The process object itself goes later, with the fixture's unique_ptr, so its members can
    // still be reached and deleted here.
    void TearDown() override {
        step->rel_ref("test");
        delete process->cm_thread_pool;
        delete process->globalCMFairShareHashtable;
    }
    // Reads the count through what rel_ref returns, after a get_ref that cancels it out; the tests
    // compare such readings with each other.
    int refs() {
        step->get_ref("probe");
        return step->rel_ref("probe");
    }

    std::unique_ptr<cm> process;
    cmStep *step = nullptr;
};

// The id and the names go as elements; whatever the daemon answers counts
// as delivered, and so does an answer that never comes once the record went.
TEST_F(MachineDownCommandTest, SendsTheIdAndTheNamesAndTakesAnyAnswer) {
    // With answers false the ack is not used, and the expected line stops before the name of the
    // machine.
    const struct {
        std::vector<std::string> names;
        bool answers;
        int ack;
        const char *line;
    } cases[] = {
        {{"w1", "w2.example"}, true, 0, "Received ack=0 from MachineDown for q1.7.0\n"},
        {{}, true, -1, "Received ack=-1 from MachineDown for q1.7.0\n"},
        {{"w1"}, false, 0, "Error receiving MachineDown ack from "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        SocketPairPeer peer(c.answers ? std::optional<int>(c.ack) : std::nullopt);
        ASSERT_TRUE(peer.ok());
        Vector<string> names(0, 5);
        for (const std::string &n : c.names) names.insert(string(n.c_str()));
        MachineDownCommand *tx = new MachineDownCommand(step, names);
        tx->get_ref("test");
        LogCapture log(DBG_ALWAYS | DBG_DETAIL);
        // Runs without a queue. The result is non-zero in all three cases, the ack of -1 and the
        // missing ack included.
        EXPECT_NE(tx->executeCommand(peer.sender()), 0);
        EXPECT_TRUE(log->contains(c.line)) << log->text();
        EXPECT_TRUE(log->contains("Sent MachineDown transaction for q1.7.0\n"));
        tx->rel_ref("test");

        // The record is decoded after the command has returned, in the order it was written:
        // version, route word, id, names.
        ZvStream &daemon = peer.daemon();
        int version = 0, word = 0;
        ASSERT_GT(daemon.route(version), 0);
        ASSERT_GT(daemon.route(word), 0);
        EXPECT_EQ(zv_route_code(word), 2);
        // Starting from null, route_decode leaves the element it made here, and the test gives it
        // back with deallocate().
        Element *id = nullptr;
        ASSERT_GT(Element::route_decode(daemon, id), 0);
        string text;
        EXPECT_STREQ(id->to_string(text).c_str(), "q1.7.0");
        id->deallocate();
        Element *list = nullptr;
        ASSERT_GT(Element::route_decode(daemon, list), 0);
        EXPECT_EQ(list->type(), ZV_ArrayType);
        SimpleVector<string> got(0, 5);
        list->to_vector(got);
        list->deallocate();
        std::vector<std::string> received;
        for (int i = 0; i < got.size(); i++) received.push_back(got[i].c_str());
        // For the case without names an array element must still arrive, with no entries.
        EXPECT_EQ(received, c.names);
    }
}

// The order keeps its step until it goes, and is one of the step's active
// transactions while a queue holds it.
TEST_F(MachineDownCommandTest, KeepsItsStepAndIsListedWhileQueued) {
    int before = refs();
    MachineDownCommand *tx = new MachineDownCommand(step, Vector<string>(0, 5));
    tx->get_ref("test");
    EXPECT_EQ(refs(), before + 1);
    // The null machine and port 1 are not used to connect, since the capture sink below takes the
    // order instead.
    MachineQueue queue(nullptr, ZV_XactSchedd, "127.0.0.1", 1);
    bool listed_while_sent = false;
    queue.setCaptureSink([&](OutboundTransAction &) {
        step->activeTransactionsLock("test");
        listed_while_sent = step->activeTransActions.size() == 1;
        step->activeTransactionsUnLock("test");
        // Counts as delivered, so the queue finishes the order and waitIdle returns 0.
        return 1;
    });
    ASSERT_EQ(queue.enqueue(tx), 1);
    EXPECT_EQ(queue.waitIdle(10000), 0);
    EXPECT_TRUE(listed_while_sent);
    step->activeTransactionsLock("test");
    // Off the step's list once the queue is idle, although the test still holds the order itself.
    EXPECT_EQ(step->activeTransActions.size(), 0);
    step->activeTransactionsUnLock("test");
    // The order ends with this reference and gives back the one it took on the step in its
    // constructor.
    tx->rel_ref("test");
    EXPECT_EQ(refs(), before);
}

}  // namespace

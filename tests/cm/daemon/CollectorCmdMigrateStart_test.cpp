// The migration start order: the step id and the step, the step's write
// lock held until the daemon's answer; a refusal or a lost answer gives the
// migration's resources back and is not sent again.
#include "cm/daemon/CollectorCmdMigrateStart.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <thread>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/ThreadPool.h"
#include "tests/support/LogCapture.h"

namespace {

// Holds one step with a reference of its own, so that a transaction letting go of the step cannot
// free it while a test still looks at it.
class MigrateStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        step = new cmStep;
        step->id("mq.3.0");
        step->get_ref("test");
    }
    void TearDown() override {
        step->rel_ref("test");
        // The pool and the table are deleted by hand while process still exists; the process
        // itself goes later, with the fixture's members.
        delete process->cm_thread_pool;
        delete process->globalCMFairShareHashtable;
    }

    std::unique_ptr<cm> process;
    cmStep *step = nullptr;
};

TEST_F(MigrateStartTest, OnlyAnAcceptedStartKeepsTheMigrationsResources) {
    // A refusal counts as delivered, because an answer did arrive; only the lost answer does not.
    // In that row ack is never sent, and the log shows -1 in its place.
    const struct {
        const char *name;
        bool answers;
        int ack;
        bool delivered;
        bool freed;
        const char *logged;  // null: nothing at DBG_ALWAYS
    } cases[] = {
        {"accepted", true, 1, true, false, nullptr},
        {"refused", true, 0, true, true,
         "mq.3.0 Ack = 0 returned from migrate startup transaction. Migration can not proceed.\n"},
        {"no answer", false, 0, false, true,
         "mq.3.0 Ack = -1 returned from migrate startup transaction. Migration can not "
         "proceed.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A failed start sets this back to 0, so each row has to raise it again.
        step->taskMigrationInProgress(1);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // Written by the daemon thread, hence atomic. The string id is not, and may be read only
        // after the join.
        std::atomic<bool> locked_while_waiting{false};
        std::atomic<int> code{0};
        std::string id;
        std::thread daemon([&] {
            ZvStream s(new FileDesc(fds[1]));
            s.decode();
            int version = 0, word = 0;
            string text;
            // Leaving early destroys the stream and closes this end, so the sender sees a lost
            // answer and does not wait on.
            if (s.route(version) <= 0 || s.route(word) <= 0 || s.route(text) <= 0) return;
            code = zv_route_code(word);
            id = text.c_str();
            s.skiprecord();
            // The sender waits for the answer holding the step's lock.
            locked_while_waiting = step->stepLock().getWriteLockHolder() != nullptr;
            // Without an answer the thread just ends, and closing its socket is what makes the
            // sender's read fail.
            if (c.answers) {
                s.encode();
                int ack = c.ack;
                if (s.route(ack) > 0) s.endofrecord(TRUE);
            }
        });
        auto *tx = new CmMigrateStartOutboundTransaction(step);
        tx->get_ref("test");
        LogCapture log(DBG_ALWAYS);
        {
            ZvStream sender(new FileDesc(fds[0]));
            EXPECT_EQ(tx->executeCommand(sender) != 0, c.delivered);
        }
        // Joining comes before the checks, since it makes everything the thread wrote visible
        // here.
        daemon.join();
        EXPECT_EQ(code, 240);
        EXPECT_EQ(id, "mq.3.0");
        EXPECT_TRUE(locked_while_waiting);
        // The lock must be free again on all three outcomes, not only after an accepted start.
        EXPECT_EQ(step->stepLock().getWriteLockHolder(), nullptr);
        EXPECT_EQ(step->taskMigrationInProgress(), c.freed ? 0 : 1);
        if (c.logged != nullptr) {
            EXPECT_TRUE(log->contains(c.logged)) << log->text();
        } else {
            EXPECT_TRUE(log->text().empty()) << log->text();
        }
        if (!c.delivered) {
            // DEQUEUE on the first retry is what keeps an undelivered order from being sent twice.
            EXPECT_EQ(tx->reInit(1), OutboundTransAction::DEQUEUE);
        }
        tx->rel_ref("test");
    }
}

// Without a machine of the daemon's name nothing is queued and the
// migration's resources go back.
TEST_F(MigrateStartTest, AnUnknownHostFreesTheMigrationInstead) {
    step->taskMigrationInProgress(1);
    LogCapture log(DBG_ALWAYS);
    // The return value of 0 reports that nothing was queued; the flag checked next shows that the
    // cleanup happened within the call itself.
    EXPECT_EQ(CmMigrateStartOutboundTransaction::send(step, "mq-nowhere.example"), 0);
    EXPECT_EQ(step->taskMigrationInProgress(), 0);
    EXPECT_TRUE(
        log->contains("mq.3.0 Unable to send migrate startup transaction to host "
                      "mq-nowhere.example, machine object not found.\n"))
        << log->text();
}

}  // namespace

// The master's naming of the active resource manager (193): served only
// from the master of a manager machine, under the Configuration Lock taken
// for write, and ended holding the lock for read as it began; the order
// that tells this machine's master the central manager runs (67).
#include "cm/daemon/CollectorCmdMaster.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "lib/fwork/CommandDriver.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/ThreadPool.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"

// The tests take the Configuration Lock as the framework does.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#pragma clang diagnostic ignored "-Wthread-safety-precise"
#endif

namespace {

typedef int (*RunFn)(ZvStream &, Machine *, void *);

class RESDnotifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        ASSERT_EQ(cfg.read("CENTRAL_MANAGER_LIST = rn_cm\nRESOURCE_MANAGER_LIST = rn_rm\n"
                           "machine rn_cm {\n}\nmachine rn_rm {\n}\nmachine rn_other {\n}\n"),
                  0);
        for (const char *n : {"rn_cm", "rn_rm", "rn_other"}) {
            cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine(n));
            ASSERT_NE(m, nullptr);
            held.push_back(m);
        }
    }
    void TearDown() override {
        for (cmMachine *m : held) m->rel_ref("test");
        delete process->cm_thread_pool;
        delete process->globalCMFairShareHashtable;
    }

    // The master's record: the name, or nothing at all.
    static void notify(RunFn run, Machine *from, const char *name) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ZvStream master(new FileDesc(fds[1]));
        master.encode();
        int version = ZV_PROTOCOL_VERSION;
        int word = zv_route_word(ZV_XactMaster, ZV_XactCM, RESDnotifyCmd);
        string text(name != nullptr ? name : "");
        ASSERT_GT(master.route(version), 0);
        ASSERT_GT(master.route(word), 0);
        if (name != nullptr) {
            ASSERT_GT(master.route(text), 0);
        }
        ASSERT_TRUE(master.endofrecord(TRUE));
        ZvStream s(new FileDesc(fds[0]));
        s.decode();
        int v = 0, w = 0;
        ASSERT_GT(s.route(v), 0);
        ASSERT_GT(s.route(w), 0);
        s.routeFlag(w);
        run(s, from, nullptr);
    }
    std::string active() {
        ZvNetProcess::lockConfigRead();
        std::string name = process->activeResd().c_str();
        ZvNetProcess::unlockConfig();
        return name;
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    std::vector<cmMachine *> held;
};

TEST_F(RESDnotifyTest, OnlyAManagerMachinesMasterNamesTheResourceManager) {
    const struct {
        const char *name;
        int from;
        const char *sent;
        const char *active;
        const char *logged;
    } cases[] = {
        {"central manager's master", 0, "rm-a", "rm-a", "RESDnotify resmgr rm-a\n"},
        {"resource manager's master", 1, "rm-b", "rm-b", "RESDnotify resmgr rm-b\n"},
        {"any other machine", 2, "rm-c", "rm-b",
         "Transaction 193 from rn_other refused: the configuration names it no manager "
         "machine.\n"},
        {"no name", 0, nullptr, "rm-b", "RESD_NOTIFY: Can't receive RESD name from master.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(DBG_ALWAYS | DBG_TRANSACTION);
        notify(&RESDnotifyInboundTransaction::run, held[c.from], c.sent);
        EXPECT_EQ(active(), c.active);
        EXPECT_TRUE(log->contains(c.logged)) << log->text();
        // The table's entry gives back the hold it took.
        EXPECT_EQ(ZvNetProcess::sharedCount(), 0);
    }
}

// The transaction itself trades the caller's read hold for the write hold
// and ends holding the lock for read, as it began.
TEST_F(RESDnotifyTest, EndsHoldingTheConfigurationLockForReadAsItBegan) {
    ZvNetProcess::lockConfigRead();
    ASSERT_EQ(ZvNetProcess::sharedCount(), 1);
    notify(&CommandDriver<RESDnotifyInboundTransaction>::run, held[0], "rm-d");
    EXPECT_EQ(ZvNetProcess::sharedCount(), 1);
    EXPECT_STREQ(process->activeResd().c_str(), "rm-d");
    ZvNetProcess::unlockConfig();
}

// The notice to the master is an empty record with no answer.
TEST(CMnotifyTxOutTest, SendsAnEmptyRecordAndWaitsForNoAnswer) {
    Thread::setup();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ZvStream master(new FileDesc(fds[1]));
    {
        // Closed once sent: what the master reads is all there is.
        ZvStream sender(new FileDesc(fds[0]));
        auto *tx = new CMnotifyTxOut;
        tx->get_ref("test");
        EXPECT_NE(tx->executeCommand(sender), 0);
        tx->rel_ref("test");
    }
    master.decode();
    int version = 0, word = 0, extra = 0;
    ASSERT_GT(master.route(version), 0);
    ASSERT_GT(master.route(word), 0);
    EXPECT_EQ(word, zv_route_word(ZV_XactCM, ZV_XactMaster, CMnotifyCmd));
    EXPECT_LE(master.route(extra), 0);  // the record ends after the header
}

}  // namespace

// The daemon-information request: an administrator's performance request
// writes the four dumps in order; other flag words, other requesters and
// other record types write none; nothing is ever answered.
#include "cm/request/DaemonInfo.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "lib/config/CmdParms.h"
#include "lib/fwork/AllCommands.h"
#include "lib/sdo/Element.h"
#include "lib/thread/Thread.h"
#include "tests/peers/InboundPair.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

// The account the test runs under, found by its real uid, which needs an entry in the user
// database. Named in ZORVA_ADMIN, it makes the request count as an administrator's; any other name
// there makes it an ordinary user's.
std::string myName() {
    return getpwuid(getuid())->pw_name;
}

// The first line of each dump, in the order they are written.
const char *const DUMPS[] = {"BF PR: Analysis for machine node1:\n", "BF PR: StartingSet: \n",
                             "BF PR: global_step_path:\n", "BF PR: inventory, START\n"};

class DaemonInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        log = std::make_unique<LogCapture>(DBG_ALWAYS | DBG_SCHEDULE);
        process = std::make_unique<cm>();
    }
    // Order matters: the server path is reached through process, so it is drained and the table
    // deleted before process goes. The log goes last, so it also covers what the cm object writes
    // while it is destroyed.
    void TearDown() override {
        while (cmMachine *m = process->serverpath.first()) process->serverpath.dequeue(m);
        // Null when configure stopped early or when a test has already given the reference back
        // itself.
        if (peer != nullptr) peer->rel_ref("test");
        delete process->globalCMFairShareHashtable;
        process.reset();
        log.reset();
    }
    // Leaves a reference to node1 in peer, which the caller or TearDown returns. An old peer is
    // overwritten, not released, so a second call must come after the first reference and queue
    // entry are gone. A failed ASSERT here leaves only this helper, not the test that called it.
    void configure(const std::string &admins) {
        ASSERT_EQ(readTestConfiguration("ZORVA_ADMIN = " + admins + "\nmachine node1 {\n}\n"), 0);
        peer = Machine::find_machine("node1");
        ASSERT_NE(peer, nullptr);
        // The analysis walks the server path.
        auto *m = dynamic_cast<cmMachine *>(peer);
        ASSERT_NE(m, nullptr);
        process->serverpath.enqueue(m, nullptr);
    }
    PairReply request(Element &record) {
        return serveOverPair<DaemonInfoInboundTransaction>(
            peer, ZV_XactAPI, DaemonInfoCmd,
            [&](ZvStream &s) { return Element::route(s, &record); });
    }
    PairReply request(int flags) {
        QueryParms p(CmdParms::CMD_FROM_USER);
        p.flag = flags;
        return request(p);
    }
    // The offset of the line's first occurrence, or npos when it was not written; comparing
    // offsets gives the order of the dumps.
    size_t at(const char *line) {
        std::string text = (*log)->text();
        return text.find(line);
    }

    std::unique_ptr<LogCapture> log;
    std::unique_ptr<cm> process;
    Machine *peer = nullptr;
};

TEST_F(DaemonInfoTest, AnAdministratorsPerformanceRequestWritesTheDumpsInOrder) {
    configure(myName());
    // QUERY_ALL is set beside QUERY_PERF on purpose: further bits do not stop the dumps, while
    // QUERY_ALL alone, tested below, gives none.
    EXPECT_FALSE(request(QUERY_PERF | QUERY_ALL).replied);
    EXPECT_TRUE((*log)->contains("DAEMON_INFO: Got request for daemon info.\n"));
    size_t previous = 0;
    for (const char *dump : DUMPS) {
        size_t found = at(dump);
        // This has to stop the test: npos is the largest size_t, so a missing dump would pass the
        // greater-than check that follows.
        ASSERT_NE(found, std::string::npos) << dump;
        EXPECT_GT(found, previous) << dump;
        previous = found;
    }
    // The collection is printed empty: no starting step before the
    // pending set's heading.
    EXPECT_EQ(at("BF PR: starting step"), std::string::npos);
}

TEST_F(DaemonInfoTest, OtherRequestsWriteNoDump) {
    struct Case {
        const char *name;
        bool administrator;
        int flags;
        const char *line;
    } cases[] = {
        {"no performance bit", true, QUERY_ALL, "DAEMON_INFO: Request for unknown data type.\n"},
        {"not an administrator", false, QUERY_PERF, "is not a Zorvane administrator.\n"},
    };
    for (const Case &c : cases) {
        configure(c.administrator ? myName() : "someone_else");
        (*log)->clear();
        EXPECT_FALSE(request(c.flags).replied) << c.name;
        EXPECT_TRUE((*log)->contains(c.line)) << c.name;
        for (const char *dump : DUMPS) EXPECT_EQ(at(dump), std::string::npos) << c.name;
        while (cmMachine *m = process->serverpath.first()) process->serverpath.dequeue(m);
        // The next row's configure takes a new reference, so this one is returned here; the null
        // keeps TearDown from releasing it twice after the last row.
        peer->rel_ref("test");
        peer = nullptr;
    }
}

TEST_F(DaemonInfoTest, ARecordOfAnotherTypeIsNotRead) {
    configure(myName());
    // The base record is sent where a QueryParms is expected. Not even the "Got request" line may
    // appear, so the request has to end before any flag word is looked at.
    CmdParms other(CmdParms::CMD_FROM_USER);
    EXPECT_FALSE(request(other).replied);
    EXPECT_EQ(at("DAEMON_INFO: Got request for daemon info.\n"), std::string::npos);
    for (const char *dump : DUMPS) EXPECT_EQ(at(dump), std::string::npos);
}

}  // namespace

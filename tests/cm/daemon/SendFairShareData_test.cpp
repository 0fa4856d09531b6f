// A job-queue daemon's fair-share table (153): answered with the interval
// and merged while fair share is on; 0 and dropped while it is off; -1 and
// nothing merged when it cannot be read whole.
#include "cm/daemon/SendFairShareData.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "lib/FairShare/FairShare.h"
#include "lib/fwork/AllCommands.h"
#include "lib/thread/LockTrace.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/peers/InboundPair.h"
#include "tests/support/LogCapture.h"

namespace {

// Shared by both configurations, so that reading a new one with fair share off still names the
// same three machines.
const char *const MACHINES = "machine jq1 {\n}\nmachine jq2 {\n}\nmachine jq3 {\n}\n";

// type selects the key the record is merged under: 0 gives USER_ann for ann and 1 gives
// GROUP_staff for staff. Any other kind makes the table unreadable, as the case with 5 shows.
struct Rec {
    const char *name;
    int type;
    double cpu;
};

class SendFairShareDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        ASSERT_EQ(cfg.read(std::string("FAIR_SHARE_TOTAL_SHARES = 100\nFAIR_SHARE_INTERVAL = 7\n") +
                           MACHINES),
                  0);
        // Unlike a borrowed pointer, each machine keeps the reference its lookup took until
        // TearDown releases it.
        for (const char *n : {"jq1", "jq2", "jq3"}) {
            machines.push_back(dynamic_cast<cmMachine *>(Machine::find_machine(n)));
            ASSERT_NE(machines.back(), nullptr);
        }
    }
    void TearDown() override {
        for (cmMachine *m : machines) m->rel_ref("test");
        // The table is deleted through the cm object, which is still there: process is a member
        // and is destroyed only after TearDown has run.
        delete process->globalCMFairShareHashtable;
    }

    // The daemon's table: its name, a count, then each record's fast form;
    // count_extra announces records that never come.
    PairReply send(cmMachine *from, const char *table, const std::vector<Rec> &recs,
                   int count_extra = 0) {
        // The records follow the count without any end mark of their own, so the receiver relies
        // on the count alone. One record with count_extra 1 announces two, and the read of the
        // second finds nothing.
        return serveOverPair<SendFairShareDataInboundTransaction>(
            from, ZV_XactSchedd, SendFairShareDataCmd, [&](ZvStream &s) {
                string name(table);
                int count = static_cast<int>(recs.size()) + count_extra;
                if (s.route(name) <= 0 || s.route(count) <= 0) return false;
                for (const Rec &r : recs) {
                    FairShareData d(string(r.name), r.type, r.cpu, 0.0, 1700000000);
                    if (!d.routeFastPath(s, "test")) return false;
                }
                return true;
            });
    }
    // The central record's CPU seconds; -1 when it has none.
    double cpuOf(const char *key) {
        cmFairShareHashtable *t = process->globalCMFairShareHashtable;
        ZV_LOCK_READ(t->lock, "test");
        FairShareData *rec = t->do_find(string(key));
        double cpu = rec != nullptr ? rec->fsCpu : -1;
        ZV_LOCK_RELEASE(t->lock, "test");
        return cpu;
    }
    // The time of the daemon's last merged report, or 0 if none was merged.
    time_t contributed(const char *daemon) {
        return process->globalCMFairShareHashtable->contributedAt(string(daemon));
    }

    // Declared before process, so it is created first and destroyed last and captures what the cm
    // object logs throughout its life.
    LogCapture log{DBG_ALWAYS | DBG_FAIRSHARE};
    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    std::vector<cmMachine *> machines;
};

TEST_F(SendFairShareDataTest, EachDaemonsLatestContributionIsSummed) {
    PairReply r = send(machines[0], "jq1table", {{"ann", 0, 30.0}, {"staff", 1, 4.0}});
    ASSERT_TRUE(r.replied);
    // The answer is the FAIR_SHARE_INTERVAL from the configuration.
    EXPECT_EQ(r.ack, 7);
    EXPECT_TRUE(log->contains("FAIRSHARE: FairShareHashtable CM::jq1table has been created.\n"))
        << log->text();
    EXPECT_TRUE(log->contains("@@@ sendFairShareData machine jq1\n"));
    EXPECT_TRUE(log->contains("Added jq1 to contributing_schedds. Number of Schedds = 1\n"))
        << log->text();
    EXPECT_NE(contributed("jq1"), 0);
    EXPECT_DOUBLE_EQ(cpuOf("USER_ann"), 30.0);
    EXPECT_DOUBLE_EQ(cpuOf("GROUP_staff"), 4.0);

    EXPECT_EQ(send(machines[1], "jq2table", {{"ann", 0, 12.0}}).ack, 7);
    // The sum over both daemons: 30 from jq1 and 12 from jq2.
    EXPECT_DOUBLE_EQ(cpuOf("USER_ann"), 42.0);
    // A later report of jq1 replaces only jq1's part.
    EXPECT_EQ(send(machines[0], "jq1table", {{"ann", 0, 5.0}}).ack, 7);
    // jq1's earlier 30 is taken out before its 5 is added: 5 + 12 = 17. Plain adding would give
    // 47.
    EXPECT_DOUBLE_EQ(cpuOf("USER_ann"), 17.0);

    // An empty table still counts its daemon as contributing.
    EXPECT_EQ(send(machines[2], "", {}).ack, 7);
    EXPECT_NE(contributed("jq3"), 0);
    EXPECT_TRUE(log->contains("FairShareHashtable CM:: has been created.\n")) << log->text();
}

TEST_F(SendFairShareDataTest, WithFairShareOffTheTableIsAnsweredZeroAndDropped) {
    // Reading a second configuration turns fair share off in the running process, as the shares
    // drop to 0.
    ASSERT_EQ(cfg.read(std::string("FAIR_SHARE_TOTAL_SHARES = 0\n") + MACHINES), 0);
    EXPECT_EQ(send(machines[0], "jq1table", {{"ann", 0, 30.0}}).ack, 0);
    EXPECT_TRUE(
        log->contains("Data in CM::jq1table from jq1 is rejected as Fair Share Scheduling "
                      "is not on.\n"))
        << log->text();
    // Neither a record nor a contribution time may remain: a dropped table must not make its
    // daemon count as contributing.
    EXPECT_EQ(cpuOf("USER_ann"), -1);
    EXPECT_EQ(contributed("jq1"), 0);
}

TEST_F(SendFairShareDataTest, ATableReadOnlyInPartIsAnsweredMinusOneAndNotMerged) {
    // Each case begins with a good record for ann. If records were merged as they arrive, USER_ann
    // would hold 30 by the time the fault is met; finding -1 shows that the whole table is read
    // first.
    struct Case {
        const char *what;
        std::vector<Rec> recs;
        int extra;
    } cases[] = {
        {"a record breaks off", {{"ann", 0, 30.0}}, 1},
        {"a record of no kind", {{"ann", 0, 30.0}, {"bob", 5, 1.0}}, 0},
        {"a record without a name", {{"ann", 0, 30.0}, {"", 0, 1.0}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The cases expect the same line, so one left by an earlier case would hide a missing one.
        log->clear();
        PairReply r = send(machines[0], "jq1table", c.recs, c.extra);
        // Makes sure the -1 was really sent by the transaction before its value is checked.
        ASSERT_TRUE(r.replied);
        EXPECT_EQ(r.ack, -1);
        EXPECT_TRUE(log->contains(
            "FAIRSHARE_WARNING: virtual void SendFairShareDataInboundTransaction::do_command(): "
            "Failed to receive data in CM::jq1table from jq1.\n"))
            << log->text();
        EXPECT_EQ(cpuOf("USER_ann"), -1);
        EXPECT_EQ(contributed("jq1"), 0);
    }
}

}  // namespace

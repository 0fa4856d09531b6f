// A region manager's heartbeat report: acknowledged at once and applied
// from its local queue; machines that went down tell the job-queue daemons
// of their steps, machines that came up only the scheduler; a broken entry
// ends the report with the entries before it applied.
#include "cm/daemon/CollectorCmdHeartbeat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/MachineQueue.h"
#include "tests/cm/RunningStepsFixture.h"
#include "tests/peers/FakeRegionManager.h"
#include "tests/peers/InboundLoopback.h"
#include "tests/support/LogCapture.h"

// The tests take the queues lock as the callers do.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

// Records the machines it is told changed.
class SpyScheduler : public HoldandDefer {
public:
    // Names are kept in call order and with repeats, so a test can check both which machines were
    // reported and in what order.
    void inform_changes(cmMachine *m) override { informed.push_back(m->name()); }
    std::vector<std::string> informed;
};

// A report can take two ways in: send serves it as an inbound connection from a chosen machine,
// while apply skips the connection and runs the local transaction directly, always as coming from
// hb_rm. The tests report on hb_w1 and hb_w2; the hb_q machines are the job-queue daemons whose
// orders are captured.
class HeartbeatTest : public RunningStepsTest {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        spy = new SpyScheduler;
        // The spy has to be in place before a report is applied, or the calls to inform_changes
        // would not be recorded.
        process->the_scheduler = spy;
        ASSERT_EQ(cfg.read("REGION_MANAGER_LIST = east:hb_rm\n"
                           "machine hb_rm {\n}\nmachine hb_w1 {\n}\nmachine hb_w2 {\n}\n"
                           "machine hb_q1 {\n}\nmachine hb_q2 {\n}\nmachine hb_q3 {\n}\n"),
                  0);
        // Every machine starts with no flags and an unknown heartbeat, so a flag seen after a
        // report was set by that report or by the test itself.
        for (const char *n : {"hb_rm", "hb_w1", "hb_w2", "hb_q1", "hb_q2", "hb_q3"}) {
            cmMachine *m = hold(n);
            ASSERT_NE(m, nullptr);
            m->machine_flags = 0;
            m->setMachineHeartbeatStatusValue(HB_UNKNOWN);
        }
        // Two of the three daemons are up; hb_q3 keeps flags of 0, which gives the tests a step
        // whose daemon is down.
        machine("hb_q1")->machine_flags = SCHEDD_UP;
        machine("hb_q2")->machine_flags = SCHEDD_UP;
        captureOrders();
    }

    // Runs a report as its local queue would.
    void apply(const std::vector<char> &bytes) {
        datum *d = new datum;
        d->dsize = static_cast<int>(bytes.size());
        // An empty report still gets a one-byte buffer, because malloc(0) may return null, while
        // dsize stays 0. The copy is skipped for it, since data() of an empty vector may be null
        // too.
        d->dptr = static_cast<char *>(std::malloc(bytes.empty() ? 1 : bytes.size()));
        if (!bytes.empty()) std::memcpy(d->dptr, bytes.data(), bytes.size());
        auto *tx = new HeartbeatStatusLocalTransaction(machine("hb_rm"), d);
        // The test's own reference spans do_command, so the transaction outlives the call even if
        // other references are dropped inside it. The datum was handed over with the constructor
        // and is not touched here again.
        tx->get_ref("test");
        tx->do_command();
        tx->rel_ref("test");
    }
    std::vector<SentOrder> orders() {
        std::vector<SentOrder> by_step = sentOrders();
        // Sorting by step id gives a fixed order to compare with, whatever order the steps were
        // visited in.
        std::sort(by_step.begin(), by_step.end(),
                  [](const SentOrder &a, const SentOrder &b) { return a.step < b.step; });
        return by_step;
    }
    InboundResult send(cmMachine *from, const std::vector<char> &bytes) {
        return serveOneInbound<HeartbeatStatusInboundTransaction>(
            from, ZV_XactRegMgr, SendHeartbeatStatusCmd, [bytes](NetStream &s) {
                // The lambda holds its own copy of the bytes, which is const inside it; datum
                // wants a plain char pointer, hence the cast. The whole report travels as a single
                // datum.
                datum d;
                d.dptr = const_cast<char *>(bytes.data());
                d.dsize = static_cast<int>(bytes.size());
                return s.route(d) > 0;
            });
    }

    SpyScheduler *spy = nullptr;  // the process's
};

// From the region manager the report is applied later from its local
// queue; from any other machine it is refused unread.
TEST_F(HeartbeatTest, OnlyTheRegionManagersReportIsApplied) {
    const struct {
        const char *from;
        bool applied;
    } cases[] = {{"hb_w2", false}, {"hb_rm", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.from);
        cmMachine *w1 = machine("hb_w1");
        // Cleared on each pass, so STARTD_UP below can only come from this pass's report.
        w1->machine_flags = 0;
        LogCapture log(DBG_ALWAYS | DBG_TRANSACTION);
        ASSERT_TRUE(send(machine(c.from), heartbeatReport({{"hb_w1", HB_UP}})).served);
        // An accepted report may still be waiting in its queue when send returns; reading the
        // flags before the queues are idle would race with the local transaction.
        for (auto &q : process->local_queues) EXPECT_EQ(q->waitIdle(10000), 0);
        EXPECT_EQ((w1->machine_flags & STARTD_UP) != 0, c.applied);
        // Comparing with applied demands the line in one case and its absence in the other. The
        // refusal below is compared with the opposite value, so exactly one of the two lines may
        // appear.
        EXPECT_EQ(log->contains("HeartbeatStatusLocalTransaction: Routed machine context for "
                                "hb_w1.\n"),
                  c.applied)
            << log->text();
        EXPECT_EQ(log->contains("Transaction 206 from hb_w2 refused: the configuration names it "
                                "no region manager.\n"),
                  !c.applied);
    }
}

// A machine that went down tells the job-queue daemon of each step running
// there whose daemon is up, naming the machine once; one that came up only
// tells the scheduler.
TEST_F(HeartbeatTest, ADownMachineQueuesOneOrderPerStepWhoseDaemonIsUp) {
    cmMachine *w1 = machine("hb_w1");
    cmMachine *w2 = machine("hb_w2");
    w1->machine_flags = STARTD_UP;
    cmStep *a = running("hb_q1.1.0", machine("hb_q1"), {w1});
    cmStep *b = running("hb_q2.1.0", machine("hb_q2"), {w1});
    cmStep *c = running("hb_q3.1.0", machine("hb_q3"), {w1});
    // This step runs on the machine that comes up, so it must yield no order although its daemon
    // hb_q1 is up.
    running("hb_q1.2.0", machine("hb_q1"), {w2});
    LogCapture log(DBG_ALWAYS | DBG_DETAIL);
    apply(heartbeatReport({{"hb_w1", HB_DOWN}, {"hb_w2", HB_UP}}));
    // Three steps run on hb_w1, but hb_q3 has no SCHEDD_UP, so two orders remain, one for
    // hb_q1.1.0 and one for hb_q2.1.0.
    EXPECT_EQ(orders(),
              (std::vector<SentOrder>{{"hb_q1", MachFailureCmd, "hb_q1.1.0", {"hb_w1"}},
                                      {"hb_q2", MachFailureCmd, "hb_q2.1.0", {"hb_w1"}}}));
    // The list of down machines is empty afterwards on all three steps, also on hb_q3.1.0, for
    // which no order went out.
    for (cmStep *s : {a, b, c}) EXPECT_EQ(s->machine_down.size(), 0) << s->id();
    EXPECT_EQ(log->count("Queued command MachineMayBeDown for step hb_q1.1.0 to hb_q1\n"), 1u);
    EXPECT_EQ(log->count("Queued command MachineMayBeDown for step hb_q2.1.0 to hb_q2\n"), 1u);
    EXPECT_TRUE(log->contains("Startd machine hb_w1 is down now.\n"));
    EXPECT_FALSE(log->contains("Startd machine hb_w2 is down now.\n"));
    // Going down clears STARTD_UP and sets STARTD_VERIFY_NEEDED; hb_w2, coming up, must show the
    // reverse.
    EXPECT_EQ(w1->machine_flags & STARTD_UP, 0u);
    EXPECT_NE(w1->machine_flags & STARTD_VERIFY_NEEDED, 0u);
    EXPECT_STREQ(w1->get_startd_state().c_str(), "Down");
    EXPECT_EQ(w1->get_startd_running(), 0);
    EXPECT_NE(w2->machine_flags & STARTD_UP, 0u);
    EXPECT_EQ(w2->machine_flags & STARTD_VERIFY_NEEDED, 0u);
    // This list is not sorted, so it also checks that the entries are handled in report order.
    EXPECT_EQ(spy->informed, (std::vector<std::string>{"hb_w1", "hb_w2"}));
}

// Each broken report ends where it breaks; what came before stays applied.
TEST_F(HeartbeatTest, ABrokenEntryEndsTheReportWithTheEntriesBeforeItApplied) {
    // The second argument of heartbeatReport replaces the real count. With one entry and a count
    // of 2, entry 0 is applied and reading the name of entry 1 runs out of data; with a count of 0
    // even the entry that is present is ignored.
    const struct {
        const char *name;
        std::vector<char> bytes;
        bool first_applied;
        const char *logged;
    } cases[] = {
        {"no count",
         {},
         false,
         "HeartbeatStatusInboundTransaction: Failed to decode number of machines from regional "
         "manager at hb_rm.\n"},
        {"count 0", heartbeatReport({{"hb_w1", HB_UP}}, 0), false,
         "HeartbeatStatusLocalTransaction: Routed machine count(0) from regional manager at "
         "hb_rm.\n"},
        {"second object cut off", heartbeatReport({{"hb_w1", HB_UP}, {"hb_w2", HB_UP, true}}), true,
         "HeartbeatStatusLocalTransaction: Failed to buffer machine context 1 from regional "
         "manager hb_rm. Number of machines 2\n"},
        {"second name unknown", heartbeatReport({{"hb_w1", HB_UP}, {"hb_none", HB_UP}}), true,
         "HeartbeatStatusLocalTransaction: No machine of the configuration is named hb_none; the "
         "rest of the report from hb_rm is dropped.\n"},
        {"fewer entries than counted", heartbeatReport({{"hb_w1", HB_UP}}, 2), true,
         "HeartbeatStatusLocalTransaction: Failed to extract machine name(1) from buffer.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier row may have brought hb_w1 up, so the flag is dropped on all machines before
        // the next report.
        for (cmMachine *m : held) m->machine_flags &= ~STARTD_UP;
        LogCapture log(DBG_ALWAYS);
        apply(c.bytes);
        EXPECT_EQ((machine("hb_w1")->machine_flags & STARTD_UP) != 0, c.first_applied);
        // In each row hb_w2 is either the entry that breaks or not named at all, so it must stay
        // down.
        EXPECT_EQ(machine("hb_w2")->machine_flags & STARTD_UP, 0u);
        EXPECT_TRUE(log->contains(c.logged)) << log->text();
    }
    // The rows report machines as up only, so no daemon may have been sent an order.
    EXPECT_TRUE(orders().empty());
}

}  // namespace

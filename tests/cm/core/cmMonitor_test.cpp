// The machine monitor: silent job-queue daemons, machines whose execution
// daemon is down and the steps that run there, never-reported machines, the
// verification cycle and the timer that runs it, on a fake clock; and what
// the daemons' own reports do to a machine the monitor marked down.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cm/core/cm.h"
#include "cm/daemon/ForwardStartdInfo.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"
#include "standins/ScheddUpdate.h"
#include "tests/cm/RunningStepsFixture.h"
#include "tests/peers/FakePeer.h"
#include "tests/peers/FakeResourceManager.h"
#include "tests/support/HookedPrinter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryStream.h"

namespace {

const int INTERVAL = 300;

class CmMonitorTest : public RunningStepsTest {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        std::string text;
        for (const char *n : {"w1", "w2", "w3", "q1", "q2"})
            text += std::string("machine ") + n + " {\n}\n";
        ASSERT_EQ(cfg.read(text), 0);
        for (const char *n : {"w1", "w2", "w3", "q1", "q2"}) {
            cmMachine *m = hold(n);
            ASSERT_NE(m, nullptr);
            // The registry keeps its machines from test to test.
            m->machine_flags = STARTD_UP;
            m->set_time_stamp(static_cast<int>(clock.now()));
            m->down_count = 0;
        }
        // q1 and q2 run job-queue daemons; every machine reported just now.
        held[3]->machine_flags |= SCHEDD_CONNECTED | SCHEDD_UP;
        held[4]->machine_flags |= SCHEDD_CONNECTED | SCHEDD_UP;
        captureOrders();
    }
    void down(cmMachine *m) {
        m->machine_flags &= ~STARTD_UP;
        process->add_to_machine_down_list(m);
    }
    // What the send queues got so far, by peer, each queue's in its order.
    std::vector<SentOrder> orders() {
        std::vector<SentOrder> by_peer = sentOrders();
        std::stable_sort(by_peer.begin(), by_peer.end(),
                         [](const SentOrder &a, const SentOrder &b) { return a.peer < b.peer; });
        return by_peer;
    }
    int listed() {
        ZV_LOCK_READ(process->machine_down_lock, "machine_down_list");
        int n = process->machine_down_list.size();
        ZV_LOCK_RELEASE(process->machine_down_lock, "machine_down_list");
        return n;
    }
    static int refs(cmStep *s) {
        s->get_ref("probe");
        return s->rel_ref("probe");
    }
    static int refs(cmMachine *m) {
        m->get_ref("probe");
        return m->rel_ref("probe");
    }
    void pass() { process->monitor_machines(INTERVAL); }
    // The execution daemon's report of the machine (228), as forwarded.
    void startdReport(cmMachine *m) {
        auto *item = new ForwardStartdInfoWorkItem(
            m, forwardedDatum(forwardedReport({{"g", {StartdReport{m->name()}}}})));
        item->get_ref("test");
        delete item->do_work();
        item->rel_ref("test");
    }
    // The job-queue daemon's machine update (23) as the stand-in sends it:
    // the daemon running.
    void scheddUpdate(cmMachine *m) {
        MemoryStream out;
        ASSERT_TRUE(routeScheddUpdate(out, m->name()));
        std::vector<char> bytes = out.bytes();
        datum d;
        d.dsize = static_cast<int>(bytes.size());
        d.dptr = static_cast<char *>(std::malloc(bytes.size()));
        std::memcpy(d.dptr, bytes.data(), bytes.size());
        {
            ZvStream s(d, XDR_DECODE);
            EXPECT_NE(m->scheddInfo(s), 0);
        }
        std::free(d.dptr);
    }
    std::vector<int> codes() {
        std::vector<int> out;
        for (const SentOrder &o : sentOrders()) out.push_back(o.code);
        return out;
    }

    FakeClock clock;
};

size_t lineOf(const std::vector<std::string> &lines, const std::string &text) {
    for (size_t i = 0; i < lines.size(); i++)
        if (lines[i].find(text) != std::string::npos) return i;
    return lines.size();
}

// Silent means older than one interval, for a connected daemon only; the
// daemon is declared down once, inside the queues lock.
TEST_F(CmMonitorTest, ConnectedDaemonSilentForMoreThanAnIntervalIsDownOnce) {
    const struct {
        int age;
        unsigned flags;
        bool down;
    } cases[] = {
        {INTERVAL, SCHEDD_CONNECTED | SCHEDD_UP, false},
        {INTERVAL + 1, SCHEDD_CONNECTED | SCHEDD_UP, true},
        {INTERVAL + 100, SCHEDD_UP, false},
    };
    cmMachine *q1 = machine("q1");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.age);
        q1->machine_flags = STARTD_UP | c.flags;
        q1->set_time_stamp(static_cast<int>(clock.now()) - c.age);
        LogCapture log(DBG_ALWAYS | DBG_LOCKING | DBG_DETAIL);
        pass();
        pass();
        EXPECT_EQ(log->count("Schedd on machine q1 is down\n"), c.down ? 1u : 0u) << log->text();
        if (!c.down) {
            EXPECT_EQ(q1->machine_flags & SCHEDD_CONNECTED, c.flags & SCHEDD_CONNECTED);
            continue;
        }
        EXPECT_EQ(q1->machine_flags & SCHEDD_CONNECTED, 0u);
        auto lines = log->lines();
        size_t locked = lineOf(lines, "Attempting to lock Queues lock in monitor_machines");
        size_t declared = lineOf(lines, "Schedd on machine q1 is down");
        size_t released = lineOf(lines, "Releasing lock on Queues lock in monitor_machines");
        EXPECT_LT(locked, declared);
        EXPECT_LT(declared, released);
        EXPECT_LT(released, lines.size());
        EXPECT_TRUE(
            log->contains("DEBUG cm_machine q1 current time - time_stamp 301, update 300 \n"));
    }
}

// A report that arrives between the survey and the exclusive look saves the
// daemon: the silent test is made again under the machine's write lock.
TEST_F(CmMonitorTest, ReportAfterTheSurveyKeepsTheDaemonUp) {
    cmMachine *q1 = machine("q1");
    q1->set_time_stamp(static_cast<int>(clock.now()) - INTERVAL - 1);
    int now = static_cast<int>(clock.now());
    HookedPrinter log(DBG_LOCKING, [&](const std::string &line) {
        if (line.find("Attempting to lock Queues lock in monitor_machines") != std::string::npos)
            q1->set_time_stamp(now);
    });
    pass();
    EXPECT_TRUE(log.contains("Attempting to lock Queues lock in monitor_machines"));
    EXPECT_FALSE(log.contains("Schedd on machine q1 is down"));
    EXPECT_NE(q1->machine_flags & SCHEDD_CONNECTED, 0u);
}

// A down execution daemon is followed up in the first pass after it entered
// the list, and only then; one whose daemon is back is dropped quietly. The
// list's reference goes with the entry.
TEST_F(CmMonitorTest, DownMachineIsReportedOnceAndBackOneIsDropped) {
    cmMachine *w1 = machine("w1"), *w2 = machine("w2"), *q1 = machine("q1");
    cmStep *s1 = running("q1.1.0", q1, {w1});
    cmStep *s2 = running("q1.2.0", q1, {w2});
    int w1_refs = refs(w1);
    down(w1);
    down(w2);
    EXPECT_EQ(refs(w1), w1_refs + 1);
    w2->machine_flags |= STARTD_UP;  // reported again before the pass
    LogCapture log(DBG_ALWAYS | DBG_DETAIL);
    for (int i = 0; i < 3; i++) pass();
    EXPECT_EQ(w1->down_count, 1);
    EXPECT_EQ(w2->down_count, 0);
    EXPECT_EQ(listed(), 0);
    EXPECT_EQ(refs(w1), w1_refs);
    EXPECT_EQ(orders(), (std::vector<SentOrder>{{"q1", 2, "q1.1.0", {"w1"}}}));
    EXPECT_EQ(s1->machine_down.size(), 0);
    EXPECT_EQ(s2->machine_down.size(), 0);
    EXPECT_NE(w1->machine_flags & STARTD_VERIFY_NEEDED, 0u);
    EXPECT_EQ(1u, log->count("cm_machine w1 down count is now 1\n"));
    EXPECT_EQ(1u, log->count("cm_step q1.1.0 added to to_be_added_steps, mode 0\n"));
    EXPECT_EQ(1u, log->count("Queued command MachineMayBeDown for step q1.1.0 to q1\n"));
    EXPECT_FALSE(log->contains("cm_step q1.2.0")) << log->text();
}

// Each step gets one order, to its own job-queue daemon, with every one of
// its machines found down in the pass.
TEST_F(CmMonitorTest, StepOnTwoDownMachinesGetsOneOrderWithBoth) {
    cmMachine *w1 = machine("w1"), *w2 = machine("w2");
    running("q1.1.0", machine("q1"), {w1, w2});
    running("q2.1.0", machine("q2"), {w2});
    down(w1);
    down(w2);
    pass();
    EXPECT_EQ(orders(), (std::vector<SentOrder>{{"q1", 2, "q1.1.0", {"w1", "w2"}},
                                                {"q2", 2, "q2.1.0", {"w2"}}}));
}

// The names of a step whose job-queue daemon is not up wait in the step
// until it is; the waiting step keeps a reference of its own till then.
TEST_F(CmMonitorTest, NamesWaitUntilTheJobQueueDaemonIsUp) {
    cmMachine *w1 = machine("w1"), *w2 = machine("w2"), *q1 = machine("q1");
    q1->machine_flags &= ~(SCHEDD_CONNECTED | SCHEDD_UP);
    cmStep *s = running("q1.1.0", q1, {w1, w2});
    int s_refs = refs(s);
    down(w1);
    pass();
    down(w2);
    pass();
    pass();
    EXPECT_TRUE(orders().empty());
    ASSERT_EQ(s->machine_down.size(), 2);
    EXPECT_STREQ(s->machine_down[0].c_str(), "w1");
    EXPECT_STREQ(s->machine_down[1].c_str(), "w2");
    EXPECT_EQ(w1->machine_flags & STARTD_VERIFY_NEEDED, 0u);
    EXPECT_EQ(refs(s), s_refs + 1);

    q1->machine_flags |= SCHEDD_UP;
    pass();
    pass();
    EXPECT_EQ(orders(), (std::vector<SentOrder>{{"q1", 2, "q1.1.0", {"w1", "w2"}}}));
    EXPECT_EQ(s->machine_down.size(), 0);
    EXPECT_EQ(refs(s), s_refs);
}

// Over a connection: the order reaches the job-queue daemon of the step's
// machine, at the configured port.
TEST_F(CmMonitorTest, OrderReachesTheJobQueueDaemon) {
    MachineQueue::setDefaultCaptureSink(nullptr);
    FakePeer schedd(0);
    ASSERT_TRUE(schedd.ok());
    ASSERT_EQ(cfg.read("SCHEDD_STREAM_PORT = " + std::to_string(schedd.port()) +
                       "\nmachine w1 {\n}\nmachine localhost {\n}\n"),
              0);
    cmMachine *local = dynamic_cast<cmMachine *>(Machine::find_machine("localhost"));
    ASSERT_NE(local, nullptr);
    held.push_back(local);
    local->machine_flags = SCHEDD_CONNECTED | SCHEDD_UP | STARTD_UP;
    local->set_time_stamp(static_cast<int>(clock.now()));
    running("localhost.1.0", local, {machine("w1")});
    down(machine("w1"));
    pass();
    ASSERT_TRUE(schedd.waitForCode(2));
    std::vector<FakePeer::Received> got = schedd.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(zv_route_code(got[0].word), 2);
    EXPECT_EQ(got[0].body, 55);  // the step id's element type comes first
    for (auto &q : process->verify_queues) EXPECT_EQ(q->waitIdle(10000), 0);
}

// A machine that never reported but runs steps goes on the list even in a
// pass with nothing else to do, once, and is followed up in the next pass.
TEST_F(CmMonitorTest, NeverReportedMachineWithStepsIsListedOnce) {
    cmMachine *w3 = machine("w3");
    w3->set_time_stamp(0);
    w3->machine_flags &= ~STARTD_UP;
    machine("w2")->set_time_stamp(0);  // no steps: not listed
    running("q1.1.0", machine("q1"), {w3});
    LogCapture log(DBG_ALWAYS);
    pass();
    EXPECT_EQ(listed(), 1);
    EXPECT_EQ(process->add_to_machine_down_list(w3), 0);
    EXPECT_EQ(1u, log->count("cm_machine w3 is never up, but jobs are running in that machine\n"));
    EXPECT_EQ(1u, log->count("cm_machine w3 is to be added to machine_down_list\n"));
    EXPECT_TRUE(orders().empty());
    pass();
    EXPECT_EQ(orders(), (std::vector<SentOrder>{{"q1", 2, "q1.1.0", {"w3"}}}));
    EXPECT_EQ(w3->down_count, 1);
}

// Initiators that stay unaccounted for put the execution daemon up for
// verification in every second pass, from the pass after the first sight.
TEST_F(CmMonitorTest, UnaccountedInitiatorsAskForVerificationEverySecondPass) {
    cmMachine *w2 = machine("w2");
    w2->machine_flags |= INITIATORS_MISMATCH;
    LogCapture log(DBG_ALWAYS);
    std::vector<size_t> asked;
    for (int i = 0; i < 4; i++) {
        pass();
        asked.push_back(log->count("Add machine w2 to receive verify command.\n"));
    }
    EXPECT_EQ(asked, (std::vector<size_t>{0, 1, 1, 2}));
    std::vector<SentOrder> sent_now = orders();
    EXPECT_EQ(sent_now, (std::vector<SentOrder>{{"w2", 50, "", {}}, {"w2", 50, "", {}}}));
}

// With nothing to handle the pass keeps to shared locks, and still sends the
// verifications collected elsewhere.
TEST_F(CmMonitorTest, NothingToHandleTakesNoExclusiveLock) {
    process->addStartdToVerify(string("w1"));
    LogCapture log(DBG_ALWAYS | DBG_LOCKING | DBG_DETAIL);
    pass();
    EXPECT_TRUE(log->contains("Requesting shared lock for machine q1.")) << log->text();
    EXPECT_FALSE(log->contains("Requesting lock for machine"));
    EXPECT_FALSE(log->contains("Queues lock in monitor_machines"));
    EXPECT_EQ(orders(), (std::vector<SentOrder>{{"w1", 50, "", {}}}));
}

// The timer hands the monitor its interval in whole seconds.
TEST_F(CmMonitorTest, TimerRunsTheMonitorWithWholeSeconds) {
    LogCapture log(DBG_DETAIL | DBG_TRANSACTION);
    long long due = clock.nowMs() + 1500;
    process->monitor_thread.update_interval(1500);
    ASSERT_TRUE(clock.waitForTimerDueBy(due));
    clock.advance(1500);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!log->contains("MonitorMachines::IntervalAction: Exiting\n") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    process->monitor_thread.update_interval(0);
    process->monitor_thread.wait_till_inactive();
    EXPECT_TRUE(log->contains("MonitorMachines::IntervalAction: Entered\n"));
    EXPECT_TRUE(log->contains("Entering Monitor Machines interval - 1 secs \n")) << log->text();
    EXPECT_TRUE(log->contains("MonitorMachines::IntervalAction: Exiting\n"));
}

// A machine that never reported while a step runs there is marked down by
// the monitor and followed up in the next pass. Its first report brings its
// execution daemon up with the down count reset; its steps keep running
// there, and it is verified when the job-queue daemon of its step was up
// when the order went out.
TEST_F(CmMonitorTest, AMachineMarkedDownByTheMonitorIsUpAgainAtItsReport) {
    const struct {
        bool schedd_up;
        std::vector<SentOrder> down_orders;
    } cases[] = {
        {true, {{"q1", 2, "q1.1.0", {"w3"}}}},
        {false, {}},
    };
    cmMachine *w3 = machine("w3"), *q1 = machine("q1");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.schedd_up);
        w3->set_time_stamp(0);
        w3->machine_flags = 0;
        if (!c.schedd_up) q1->machine_flags &= ~(SCHEDD_CONNECTED | SCHEDD_UP);
        cmStep *s = running(c.schedd_up ? "q1.1.0" : "q1.2.0", q1, {w3});
        const size_t earlier = sentOrders().size();
        LogCapture log(DBG_ALWAYS);
        pass();
        pass();
        EXPECT_EQ(w3->down_count, 1);
        EXPECT_EQ(w3->machine_flags & STARTD_UP, 0u);
        EXPECT_EQ((w3->machine_flags & STARTD_VERIFY_NEEDED) != 0, c.schedd_up);
        const size_t listings = log->count("cm_machine w3 is to be added to machine_down_list\n");

        startdReport(w3);
        EXPECT_EQ(log->count("Marking startd available in machine object for w3\n"), 1u);
        EXPECT_NE(w3->machine_flags & STARTD_UP, 0u);
        EXPECT_EQ(w3->down_count, 0);
        EXPECT_EQ(w3->get_time_stamp(), static_cast<int>(clock.now()));
        EXPECT_EQ(w3->machine_flags & STARTD_VERIFY_NEEDED, 0u);
        EXPECT_EQ(log->count("Add machine w3 to receive verify command.\n"), c.schedd_up ? 1u : 0u);
        EXPECT_NE(w3->runningstepspath.locate_value(s, nullptr), nullptr);

        // Up: the next passes neither list nor count it again, and send
        // its verification.
        pass();
        pass();
        EXPECT_EQ(w3->down_count, 0);
        EXPECT_EQ(listed(), 0);
        EXPECT_EQ(log->count("cm_machine w3 is to be added to machine_down_list\n"), listings);
        std::vector<SentOrder> down_orders;
        bool verified = false;
        std::vector<SentOrder> sent = sentOrders();
        for (size_t i = earlier; i < sent.size(); i++) {
            const SentOrder &o = sent[i];
            if (o.code == MachFailureCmd) down_orders.push_back(o);
            verified |= o.code == VerifyStartdCmd && o.peer == "w3";
        }
        EXPECT_EQ(down_orders, c.down_orders);
        EXPECT_EQ(verified, c.schedd_up);
        q1->machine_flags |= SCHEDD_CONNECTED | SCHEDD_UP;
        process->release_machine_down_entries();
        s->machine_down.clear();
    }
}

// One time stamp per machine, set by either daemon's reports: a job-queue
// daemon that sends its own update more often than every interval stays up
// while its machine's execution daemon is silent. Once the whole machine is
// silent the daemon is declared down, once; the execution daemon's next
// report does not bring the job-queue daemon back, its own update does,
// with a reset that asks it for all its jobs.
TEST_F(CmMonitorTest, TheJobQueueDaemonFollowsItsOwnContactNotTheExecutionDaemons) {
    cmMachine *q1 = machine("q1");
    q1->set_schedd_state(scheddRunning);
    q1->setLastKnownVersion(ZV_PROTOCOL_VERSION);
    LogCapture log(DBG_ALWAYS);
    // Each pass comes half an interval after the last update.
    for (int i = 0; i < 4; i++) {
        clock.advance(INTERVAL * 500);
        scheddUpdate(q1);
        clock.advance(INTERVAL * 500);
        pass();
    }
    EXPECT_FALSE(log->contains("Schedd on machine q1 is down"));
    EXPECT_NE(q1->machine_flags & SCHEDD_UP, 0u);
    // No execution daemon is declared down for its silence.
    EXPECT_NE(q1->machine_flags & STARTD_UP, 0u);
    EXPECT_TRUE(codes().empty());

    clock.advance((INTERVAL + 1) * 1000);
    pass();
    pass();
    EXPECT_EQ(log->count("Schedd on machine q1 is down\n"), 1u);
    EXPECT_EQ(q1->machine_flags & (SCHEDD_UP | SCHEDD_CONNECTED), 0u);

    startdReport(q1);
    clock.advance(INTERVAL * 500);
    pass();
    EXPECT_EQ(q1->machine_flags & SCHEDD_UP, 0u);
    EXPECT_EQ(q1->get_schedd_state(), scheddDown);
    EXPECT_FALSE(log->contains("Schedd on machine q1 is up"));
    EXPECT_TRUE(codes().empty());

    scheddUpdate(q1);
    EXPECT_EQ(log->count("Schedd on machine q1 is up\n"), 1u);
    EXPECT_EQ(codes(),
              (std::vector<int>{SendAllReservationsCmd, SendAllJobsCmd, EnableNegotiatorQueue}));
    // A send-all that ends clears its mark under the machine's lock.
    ZV_MACHINE_LOCK_READ(q1->machineLock(), q1->name());
    EXPECT_NE(q1->machine_flags & (SCHEDD_UP | SCHEDD_CONNECTED), 0u);
    ZV_MACHINE_LOCK_RELEASE(q1->machineLock(), q1->name());
}

}  // namespace

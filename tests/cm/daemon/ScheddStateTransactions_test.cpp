/*
 * Runs a job-queue daemon's reset, shutdown and update transactions, and the orders sent back to
 * it, against a real cm object, and checks the machine's flags, its schedd state, the log and the
 * command codes that go out. The fixture installs a capture sink on all machine queues that notes
 * each code instead of sending it; drain waits for the queue and takes the codes. Tests that need
 * real connections remove the sink first and point a MachineQueue of their own at a peer's port.
 * Flags that change while a queue is working are changed under the machine lock, because other
 * threads use them then.
 */
#include "cm/daemon/ScheddStateTransactions.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMCluster.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/CommandDriver.h"
#include "lib/fwork/FileDesc.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "tests/peers/BodyPeer.h"
#include "tests/peers/InboundLoopback.h"
#include "tests/peers/ReservationSchedd.h"
#include "tests/peers/WireSchedd.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryStream.h"
#include "tests/support/TestConfig.h"
#include "tests/support/WaitFor.h"

namespace {

// A job-queue daemon's machine update: the name and the daemon's state.
class ScheddUpdate : public ZvMachine {
public:
    // Pointing attribute_list at the static list makes the name and the state the two attributes
    // this update offers; ZV_SpecEnd closes the list.
    ScheddUpdate(const char *name, int state) : ZvMachine(name), state(state) {
        attribute_list = ATTRIBUTES;
    }
    // The state is answered from this object's own member, so an update can claim a state without
    // touching the configured machine of the same name. Other specifications, the name among them,
    // go to the base class.
    Element *fetch(ZV_Specification spec) override {
        if (spec == ZV_VarScheddState) return Element::allocate_int(state);
        return ZvMachine::fetch(spec);
    }

private:
    static constexpr ZV_Specification ATTRIBUTES[] = {ZV_VarMachineName, ZV_VarScheddState,
                                                      ZV_SpecEnd};
    int state;
};

// Builds a body writer that can be run later on a socket or a memory stream. It captures the name
// as a bare pointer, so the text must outlive the writer; the callers pass literals. The update is
// made afresh on each run and given up through its reference, not deleted.
WireBody update(const char *name, int state) {
    return [name, state](NetStream &s) {
        auto *u = new ScheddUpdate(name, state);
        u->get_ref("test");
        int rc = Element::route(s, u);
        u->rel_ref("test");
        return rc != 0;
    };
}

// The body of a command that carries no fields. Returning true reports it as written, so the
// record still ends normally.
bool emptyBody(NetStream &) {
    return true;
}

class ScheddStateTransactionsTest : public ::testing::Test {
protected:
    // The machines can be looked up only once the configuration that names them has been read, and
    // that happens after the cm object exists. A failed ASSERT here ends the setup, and the test
    // body is then skipped.
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        // node1 and fenced1 are job-queue daemons of the scale-across main
        // cluster, which is up; node2 is not.
        ASSERT_EQ(readTestConfiguration("machine node1 {\n}\nmachine node2 {\n}\n"
                                        "machine fenced1 {\n  SCHEDD_FENCED = true\n}\n"
                                        "cluster here {\n  LOCAL = true\n"
                                        "  ALLOW_SCALE_ACROSS_JOBS = true\n}\n"
                                        "cluster main {\n  MAIN_SCALE_ACROSS_CLUSTER = true\n"
                                        "  INBOUND_HOSTS = node1 fenced1\n}\n"),
                  0);
        // The lookup's reference is given back as soon as the cluster is marked up; the pointer is
        // not used after that.
        ZvMCluster *main = ZvConfig::this_cluster->getMainCluster();
        ASSERT_NE(main, nullptr);
        main->set_cluster_up(1);
        main->rel_ref("test");
        schedd = machine("node1");
        other = machine("node2");
        fenced = machine("fenced1");
        // Each test starts from a daemon that is down, has no flags and speaks the current
        // protocol. Tests of older daemons lower the version themselves.
        for (cmMachine *m : {schedd, other, fenced}) {
            m->machine_flags = 0;
            m->set_schedd_state(scheddDown);
            m->setLastKnownVersion(ZV_PROTOCOL_VERSION);
        }
        // Returning 1 counts the order as sent, so it is not tried again; a sink that returns 0
        // makes it fail. The sink keeps a pointer to this fixture, so it must be removed before
        // the fixture goes away.
        MachineQueue::setDefaultCaptureSink([this](OutboundTransAction &tx) {
            std::lock_guard<std::mutex> hold(mtx);
            codes.push_back(tx.getCommand());
            return 1;
        });
    }
    // The cm object goes first, while a sink that is still installed can take any order sent
    // during its destruction. Only then is the sink removed, as it refers to the fixture's
    // members.
    void TearDown() override {
        process.reset();
        MachineQueue::setDefaultCaptureSink(nullptr);
    }

    // The returned pointer is borrowed: the lookup's reference is dropped here, so the machine
    // must be kept alive by something else. An unknown name, or a machine of another class, fails
    // the test and gives null.
    static cmMachine *machine(const char *name) {
        cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine(name));
        EXPECT_NE(m, nullptr);
        if (m != nullptr) m->rel_ref(nullptr);
        return m;
    }
    // Returns the codes in the order they were sent and leaves the list empty for the next case.
    // The mutex is taken only after the wait: the sink needs it to finish an order, so holding it
    // earlier would keep the queue from becoming idle.
    std::vector<int> drain(cmMachine *m) {
        EXPECT_EQ(cm::thecm->verifyQueue(m, ZV_XactSchedd, 0)->waitIdle(10000), 0);
        std::lock_guard<std::mutex> hold(mtx);
        std::vector<int> out;
        out.swap(codes);
        return out;
    }
    std::unique_ptr<cm> process;
    cmMachine *schedd = nullptr;
    cmMachine *other = nullptr;
    cmMachine *fenced = nullptr;
    std::mutex mtx;
    std::vector<int> codes;  // guarded by mtx
};

// Every sender but a remote reset's is marked heard from, whatever it then
// asks.
TEST_F(ScheddStateTransactionsTest, AResetFromTheWireQueuesTheResynchronisation) {
    // orders lists the expected codes in sending order, and an empty list means the reset is
    // refused. line is null where no particular log line is expected.
    struct Case {
        int code;
        int version;
        cmMachine *sender;
        std::vector<int> orders;
        const char *line;
    };
    // Kept in a variable because the loop's last check compares pointers, not text: a case that
    // expects this line must use this variable, not an equal literal.
    const char *backlevel = "SendAllReservations will not be sent to backlevel Schedd on node1.\n";
    const char *discarded =
        "ScheddReset command for \"fenced1\" discarded. Schedd has been fenced.\n";
    // The versions sit on both sides of two limits. At 133 code 131 goes first, at 132 it goes
    // last; 90 is still sent it, while 89 gets only 25 and 118 and the backlevel line.
    const Case cases[] = {
        {ScheddResetCmd, 133, schedd, {131, 25, 118}, nullptr},
        {ScheddResetCmd, 132, schedd, {25, 118, 131}, nullptr},
        {ScheddResetCmd, 90, schedd, {25, 118, 131}, nullptr},
        {ScheddResetCmd, 89, schedd, {25, 118}, backlevel},
        {RemoteScheddResetCmd, 140, schedd, {181, 182}, nullptr},
        {RemoteScheddResetCmd,
         140,
         other,
         {},
         "The RemoteSendAllJobsCmd command from node2 is ignored: it is no schedd of the "
         "scale-across main cluster.\n"},
        {ScheddResetCmd, 140, fenced, {}, discarded},
        {RemoteScheddResetCmd, 140, fenced, {}, discarded},
    };
    for (const Case &c : cases) {
        cmMachine *m = c.sender;
        SCOPED_TRACE(std::to_string(c.code) + " " + std::to_string(c.version) + " " + m->name());
        // Senders recur in the table, so flags left by an earlier accepted reset would otherwise
        // satisfy the checks of a later one.
        m->machine_flags = 0;
        m->setLastKnownVersion(c.version);
        LogCapture log(DBG_ALWAYS);
        // One command class serves both resets; the code handed in decides whether the local or
        // the remote orders follow.
        InboundResult r = serveOneInbound<ScheddResetCommand>(m, ZV_XactSchedd, c.code, emptyBody);
        ASSERT_TRUE(r.served);
        // Draining comes before the flag checks because the queued orders can still change the
        // flags when they end.
        EXPECT_EQ(drain(m), c.orders);
        // The daemon counts as up exactly when its reset was accepted. The fenced machine, and
        // node2 with its remote reset, get no orders and stay not up.
        EXPECT_EQ((m->machine_flags & SCHEDD_UP) != 0, !c.orders.empty());
        // Only the local reset connects the daemon.
        EXPECT_EQ((m->machine_flags & SCHEDD_CONNECTED) != 0,
                  !c.orders.empty() && c.code == ScheddResetCmd);
        // This holds for a discarded reset too: fenced1 sending the local reset gets no orders,
        // yet is marked as heard from.
        EXPECT_EQ((m->machine_flags & DAEMON_REPORTED) != 0, c.code == ScheddResetCmd);
        if (c.line != nullptr) {
            EXPECT_TRUE(log->contains(c.line)) << log->text();
        }
        // Checked in both directions: the line must appear for version 89 and must be absent in
        // all other cases.
        EXPECT_EQ(log->contains(backlevel), c.line == backlevel) << log->text();
    }
}

TEST_F(ScheddStateTransactionsTest, AShutdownTakesAnUpDaemonDown) {
    for (bool up : {true, false}) {
        SCOPED_TRACE(up ? "up" : "not up");
        // Both starting states include SCHEDD_CONNECTED, so the test shows that this flag is
        // cleared even when the daemon was not up.
        schedd->machine_flags = up ? static_cast<unsigned>(SCHEDD_UP | SCHEDD_CONNECTED)
                                   : static_cast<unsigned>(SCHEDD_CONNECTED);
        LogCapture log(DBG_ALWAYS);
        ASSERT_TRUE(
            serveOneInbound<ScheddShutdownCommand>(schedd, ZV_XactSchedd, 24, emptyBody).served);
        EXPECT_EQ(schedd->machine_flags & (SCHEDD_UP | SCHEDD_CONNECTED), 0u);
        EXPECT_TRUE(log->contains("@@@ ScheddShutdown machine node1\n"));
        // The down message reports a change, so it is expected only if SCHEDD_UP was set before;
        // the line naming the shutdown is logged either way.
        EXPECT_EQ(log->contains("Schedd on machine node1 is down\n"), up);
    }
}

TEST_F(ScheddStateTransactionsTest, AnUpdateIsTakenOnlyForTheSendersOwnUnfencedMachine) {
    // peer is the machine whose connection carries the update and named is the machine the update
    // claims to describe. status is whether the transaction reports success, which differs from
    // being applied: fenced1's own update succeeds but is discarded.
    struct Case {
        cmMachine **peer;
        const char *named;
        bool cut_off;
        bool status;
        bool up;
        const char *line;
    };
    const Case cases[] = {
        {&schedd, "node1", false, true, true, "Schedd on machine node1 is up\n"},
        {&schedd, "fenced1", false, false, false, "Cannot receive machine from schedd\n"},
        {&fenced, "fenced1", false, true, false,
         "SCHEDD update for \"fenced1\" discarded. Schedd has been fenced.\n"},
        {&fenced, "node1", false, false, false, "Cannot receive machine from schedd\n"},
        // The update is decoded into the machine itself: only once its
        // record ended.
        {&schedd, "node1", true, false, false,
         "The request of transaction ScheddInfoCmd (23) was cut off before the end of its "
         "record; it is not answered.\n"},
    };
    for (const Case &c : cases) {
        cmMachine *m = *c.peer;
        SCOPED_TRACE(std::string(m->name()) + " naming " + c.named + (c.cut_off ? ", cut" : ""));
        // The first case leaves node1 up and running, so flags and state are put back before each
        // update.
        m->machine_flags = 0;
        m->set_schedd_state(scheddDown);
        LogCapture log(DBG_ALWAYS);
        // The last argument ends the request before its record is complete. The body names the
        // right machine and a running state, so only the missing end can be the reason for
        // refusing it.
        InboundResult r = serveOneInbound<ScheddInfoCommand>(
            m, ZV_XactSchedd, 23, update(c.named, scheddRunning), c.cut_off);
        ASSERT_TRUE(r.served);
        // The orders a reset queues change the flags when they end.
        drain(m);
        EXPECT_EQ(r.status != 0, c.status);
        EXPECT_TRUE(log->contains(c.line));
        EXPECT_EQ((m->machine_flags & SCHEDD_UP) != 0, c.up);
        // A refused update must leave the state set at the top of the loop. For the cut-off case
        // this shows that the running state it carried did not reach the machine.
        EXPECT_EQ(m->get_schedd_state(), c.up ? scheddRunning : scheddDown);
    }
}

TEST_F(ScheddStateTransactionsTest, ABufferedUpdateIsAnsweredByVersionAndApplied) {
    struct Case {
        int version;
        bool reply;
    };
    // Version 129 is the last that gets no answer and 130 the first that is sent the interval; the
    // update is applied for both.
    for (const Case &c : {Case{129, false}, Case{130, true}}) {
        SCOPED_TRACE(c.version);
        schedd->machine_flags = 0;
        // A socket pair lets this one thread play both sides. It works because the peer's whole
        // record is written before the served side starts reading; otherwise that read would wait
        // for bytes nobody else sends.
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ZvStream peer_side(new FileDesc(fds[1]));
        {
            // This inner scope ends the served stream before the peer side looks for a reply. With
            // version 129 nothing is written, so the later read must meet the end of the stream
            // instead of waiting.
            ZvStream served(new FileDesc(fds[0]));
            // The buffer: the update's bytes.
            MemoryStream inner;
            // The update is encoded in memory first, then sent as a single counted block. The
            // datum only points into the vector, so bytes must stay alive and unchanged until it
            // has been routed.
            ASSERT_TRUE(update("node1", scheddDraining)(inner));
            std::vector<char> bytes = inner.bytes();
            datum d;
            d.dptr = bytes.data();
            d.dsize = static_cast<int>(bytes.size());
            peer_side.encode();
            ASSERT_GT(peer_side.route(d), 0);
            ASSERT_GT(peer_side.endofrecord(TRUE), 0);

            served.decode();
            served.setCommonVersion(c.version);
            // The version and the transaction word are set by hand because the driver is run
            // directly on the stream.
            served.routeFlag(zv_route_word(ZV_XactSchedd, ZV_XactCM, ScheddInfoTransaction));
            EXPECT_NE(CommandDriver<ScheddInfoInboundTransaction>::run(served, schedd, nullptr), 0);
        }
        // Applied from the machine's local queue: a draining daemon is
        // connected, not up.
        ASSERT_TRUE(waitFor([&] {
            ZV_MACHINE_LOCK_WRITE(schedd->machineLock(), schedd->name());
            const bool applied = (schedd->machine_flags & SCHEDD_CONNECTED) != 0;
            ZV_MACHINE_LOCK_RELEASE(schedd->machineLock(), schedd->name());
            return applied;
        }));
        EXPECT_EQ(schedd->get_schedd_state(), scheddDraining);
        // Put back to down so that the second version cannot pass on the state the first one left.
        schedd->set_schedd_state(scheddDown);
        peer_side.decode();
        // Starting at -1 keeps an interval that was never read apart from the 0 that version 130
        // is sent.
        int interval = -1;
        EXPECT_EQ(peer_side.route(interval) > 0, c.reply);
        // Fair share is off in this configuration.
        if (c.reply) {
            EXPECT_EQ(interval, 0);
        }
    }
}

TEST_F(ScheddStateTransactionsTest, AnUnreadableSendAllReplyTakesNoJobAndLeavesNoMarks) {
    // These orders go out on connections to the daemon on loopback.
    MachineQueue::setDefaultCaptureSink(nullptr);
    // The peer logs from its own thread: the capture outlives it.
    LogCapture log(DBG_ALWAYS | DBG_DETAIL);
    // The reply, a bare int, is no job list.
    BodyPeer peer(1, [](ZvStream &) { return true; });
    ASSERT_TRUE(peer.ok());
    // The test holds its own reference, so the step can still be inspected whatever the order does
    // with it. It is taken off the machine's list before that reference is released at the end.
    cmStep *step = new cmStep;
    step->get_ref("test");
    step->id("node1.4.0");
    schedd->schedd_steppath.enqueue(step, step);
    // The log is not cleared between the two codes, so the unreadable-list line must be counted
    // once after the first order and twice after the second.
    size_t round = 0;
    for (int code : {SendAllJobsCmd, RemoteSendAllJobsCmd}) {
        SCOPED_TRACE(code);
        ++round;
        MachineQueue queue(schedd, ZV_XactSchedd, "127.0.0.1", peer.port());
        queue.setRetryDelay(0);
        // The order is queued directly, not by a reset, so the flag and the step's mark that go
        // with a send-all under way are set here.
        schedd->machine_flags = SCHEDD_UP | SEND_ALL_ACTIVE;
        step->cmStepFlags(cmStep::VERIFY_STEP, true);
        // Taken before the order is queued, so that the exact count afterwards shows one exchange
        // and no resend.
        int served = peer.servedCount();
        queue.enqueue(new SendAllJobsCommand(code, schedd));
        ASSERT_EQ(queue.waitIdle(10000), 0);
        // The order is one-way: the queue may be idle before the peer counts.
        EXPECT_TRUE(peer.waitFor(served + 1));
        EXPECT_EQ(peer.servedCount(), served + 1);
        EXPECT_TRUE(log->contains("Sent SEND_ALL_JOBS (" + std::to_string(code) + ") to node1\n"));
        EXPECT_EQ(log->count("the job list of the schedd on node1 could not be read"), round);
        EXPECT_FALSE(log->contains("Resending SendAllJobs"));
        EXPECT_EQ(step->cmStepFlags() & cmStep::VERIFY_STEP, 0u);
        // Gone with the order: the next reset may send again.
        EXPECT_EQ(schedd->machine_flags & SEND_ALL_ACTIVE, 0u);
    }
    schedd->schedd_steppath.dequeue(step);
    step->rel_ref("test");
}

// A send-all whose send fails is resent while the daemon is up, its steps
// marked for verification again; once the daemon is down it is dropped and
// the marks are cleared.
TEST_F(ScheddStateTransactionsTest, AFailedSendAllIsResentWithItsStepsMarkedWhileTheDaemonIsUp) {
    cmStep *step = new cmStep;
    step->get_ref("test");
    step->id("node1.5.0");
    schedd->schedd_steppath.enqueue(step, step);
    // attempts is how often the order must reach the sink. marked_at_end is whether the step still
    // awaits verification once the queue is idle.
    struct Case {
        const char *what;
        bool goes_down;
        int attempts;
        const char *line;
        bool marked_at_end;
    };
    const Case cases[] = {
        {"the daemon stays up", false, 2, "Resending SendAllJobs to node1\n", true},
        {"the daemon goes down", true, 1, "Canceling SendAllJobs because schedd on node1 is down\n",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each attempt: whether the step was marked when it went out. The
        // first fails, and the daemon goes down then or the step's mark is
        // lost with it; the second succeeds.
        std::vector<bool> marked;
        // The mark is read under the cm's queue lock, which is released before the machine lock is
        // taken, so the sink never holds both. It returns 0 for the first attempt, which makes it
        // fail, and 1 for the second.
        MachineQueue::setDefaultCaptureSink([&](OutboundTransAction &) {
            cm::thecm->lockQueues("test");
            marked.push_back((step->cmStepFlags() & cmStep::VERIFY_STEP) != 0);
            const bool first = marked.size() == 1;
            // Clearing the mark here gives the second attempt something to prove: if the resend
            // did not mark the step again, marked[1] would be false.
            if (first && !c.goes_down) step->cmStepFlags(cmStep::VERIFY_STEP, false);
            cm::thecm->unlockQueues("test");
            if (first && c.goes_down) {
                ZV_MACHINE_LOCK_WRITE(schedd->machineLock(), schedd->name());
                schedd->machine_flags &= ~SCHEDD_UP;
                ZV_MACHINE_LOCK_RELEASE(schedd->machineLock(), schedd->name());
            }
            return first ? 0 : 1;
        });
        schedd->machine_flags = SCHEDD_UP | SEND_ALL_ACTIVE;
        step->cmStepFlags(cmStep::VERIFY_STEP, true);
        LogCapture log(DBG_ALWAYS);
        {
            // The sink takes the orders, so no peer listens on the port given here. With no retry
            // delay the resend follows at once.
            MachineQueue queue(schedd, ZV_XactSchedd, "127.0.0.1", 1);
            queue.setRetryDelay(0);
            queue.enqueue(new SendAllJobsCommand(SendAllJobsCmd, schedd));
            ASSERT_EQ(queue.waitIdle(10000), 0);
        }
        // Removed before marked goes out of scope, since the sink refers to it.
        MachineQueue::setDefaultCaptureSink(nullptr);
        ASSERT_EQ(marked.size(), static_cast<size_t>(c.attempts));
        EXPECT_TRUE(marked[0]);
        // The resend went out with the step marked again.
        if (c.attempts == 2) {
            EXPECT_TRUE(marked[1]);
        }
        // Exactly one resend or one cancellation is expected; the next check makes sure that the
        // daemon going down never logs a resend.
        EXPECT_EQ(log->count(c.line), 1u) << log->text();
        EXPECT_EQ(log->contains("Resending SendAllJobs"), !c.goes_down) << log->text();
        EXPECT_EQ((step->cmStepFlags() & cmStep::VERIFY_STEP) != 0, c.marked_at_end);
        // Cleared whichever way the order ended, by success or by cancellation.
        EXPECT_EQ(schedd->machine_flags & SEND_ALL_ACTIVE, 0u);
    }
    schedd->schedd_steppath.dequeue(step);
    step->rel_ref("test");
}

TEST_F(ScheddStateTransactionsTest, TheQueueEnableIsResentOnlyWhileTheDaemonIsUp) {
    // These orders go out on connections to the daemon on loopback.
    MachineQueue::setDefaultCaptureSink(nullptr);
    // The peer refuses to answer, so each try fails and the order stays in the queue for as long
    // as the daemon is up.
    BodyPeer peer(BodyPeer::REFUSE_CONNECTION, [](ZvStream &) { return true; });
    ASSERT_TRUE(peer.ok());
    MachineQueue queue(schedd, ZV_XactSchedd, "127.0.0.1", peer.port());
    queue.setRetryDelay(0);
    schedd->machine_flags = SCHEDD_UP;
    LogCapture log(DBG_ALWAYS);
    queue.enqueue(new EnableNegotiatorQueueOutboundTransaction(EnableNegotiatorQueue, schedd));
    // A second try can only be a resend, since one order was queued.
    ASSERT_TRUE(peer.waitFor(2));
    EXPECT_TRUE(log->contains("Resending EnableNegotiatorQueueOutboundTransaction to node1\n"));
    // This is what lets the queue become idle: the next failed try finds the daemon down and drops
    // the order. Waiting first would never end, because the order would keep being resent. The
    // lock is needed as the queue is still working.
    ZV_MACHINE_LOCK_WRITE(schedd->machineLock(), schedd->name());
    schedd->machine_flags = 0;
    ZV_MACHINE_LOCK_RELEASE(schedd->machineLock(), schedd->name());
    ASSERT_EQ(queue.waitIdle(10000), 0);
    EXPECT_TRUE(log->contains(
        "Canceling EnableNegotiatorQueueOutboundTransaction because schedd on node1 is down\n"));

    // Answered: one send.
    peer.setAnswer(7);
    schedd->machine_flags = SCHEDD_UP;
    // The refused tries were also counted and their number is not fixed, so the answered order is
    // measured against the count at this point.
    int served = peer.servedCount();
    queue.enqueue(new EnableNegotiatorQueueOutboundTransaction(EnableNegotiatorQueue, schedd));
    ASSERT_EQ(queue.waitIdle(10000), 0);
    EXPECT_EQ(peer.servedCount(), served + 1);
}

TEST_F(ScheddStateTransactionsTest, ABacklevelDaemonIsToldToSynchroniseItself) {
    // These orders go out on connections to the daemon on loopback.
    MachineQueue::setDefaultCaptureSink(nullptr);
    // The peer logs from its own thread: the capture outlives it.
    LogCapture log(DBG_ALWAYS | DBG_RESERVATION | DBG_SCHEDULE);
    BodyPeer peer(1, [](ZvStream &) { return true; });
    ASSERT_TRUE(peer.ok());
    // One below the version from which reservations are exchanged on the connection; the next
    // tests use 133.
    schedd->setLastKnownVersion(132);
    MachineQueue queue(schedd, ZV_XactSchedd, "127.0.0.1", peer.port());
    queue.setRetryDelay(0);
    queue.enqueue(new SendAllReservationsOutboundTransaction(schedd));
    ASSERT_EQ(queue.waitIdle(10000), 0);
    EXPECT_TRUE(
        log->contains("The Schedd version is 132. The Schedd on node1 will use the ReservationSync "
                      "transaction to synchronize reservation data.\n"));
    // The daemon is still contacted, once; only the exchange of reservations is left out.
    EXPECT_EQ(peer.servedCount(), 1);
}

// A later daemon sends its reservations on the same connection and gets
// this central manager's, none, and the end marker back.
TEST_F(ScheddStateTransactionsTest, ALaterDaemonExchangesReservationsOnTheSameConnection) {
    MachineQueue::setDefaultCaptureSink(nullptr);
    LogCapture log(DBG_ALWAYS | DBG_RESERVATION | DBG_SCHEDULE);
    WireSchedd peer({}, 133);
    ASSERT_TRUE(peer.ok());
    schedd->setLastKnownVersion(133);
    MachineQueue queue(schedd, ZV_XactSchedd, "127.0.0.1", peer.port());
    queue.setRetryDelay(0);
    queue.enqueue(new SendAllReservationsOutboundTransaction(schedd));
    ASSERT_EQ(queue.waitIdle(10000), 0);
    // The peer records the reply on its own side, which may be after the queue has become idle.
    ASSERT_TRUE(waitFor([&] { return !peer.reservationReply().empty(); }));
    // The lone -1 is the end marker: no reservation came before it.
    EXPECT_EQ(peer.reservationReply(), std::vector<int>{-1});
    EXPECT_EQ(peer.codes(), std::vector<int>{SendAllReservationsCmd});
    EXPECT_TRUE(log->contains("Synchronize reservations with schedd on node1.\n")) << log->text();
    EXPECT_TRUE(log->contains("RES_SYNC: Received 0 reservations from schedd on node1, sent 0.\n"))
        << log->text();
}

// The daemon's reservations are read to the end of its record before any
// is looked at; none is reconciled yet, so only the end marker comes back.
TEST_F(ScheddStateTransactionsTest, ALaterDaemonsReservationsAreReceivedBeforeTheAnswer) {
    MachineQueue::setDefaultCaptureSink(nullptr);
    LogCapture log(DBG_ALWAYS | DBG_RESERVATION | DBG_SCHEDULE);
    // Two reservations of node1's own, so the count in the log can differ from the number sent
    // back.
    ReservationSchedd peer(133, {{"node1.1.r", "node1"}, {"node1.2.r", "node1"}});
    ASSERT_TRUE(peer.ok());
    schedd->setLastKnownVersion(133);
    MachineQueue queue(schedd, ZV_XactSchedd, "127.0.0.1", peer.port());
    queue.setRetryDelay(0);
    queue.enqueue(new SendAllReservationsOutboundTransaction(schedd));
    ASSERT_EQ(queue.waitIdle(10000), 0);
    // The daemon keeps the exchange once it has read the answer's end.
    ASSERT_TRUE(peer.waitFor(SendAllReservationsCmd)) << log->text();
    std::vector<ReservationOrder> sync = peer.ordersOf(SendAllReservationsCmd);
    ASSERT_EQ(sync.size(), 1u) << log->text();
    // whole shows that the answer's record was ended properly. The single -1 and the empty ids
    // show that neither of the two reservations was returned.
    EXPECT_TRUE(sync[0].back.whole);
    EXPECT_EQ(sync[0].back.integers, std::vector<int>{-1});
    EXPECT_TRUE(sync[0].back.ids.empty());
    EXPECT_TRUE(log->contains("RES_SYNC: Received 2 reservations from schedd on node1, sent 0.\n"))
        << log->text();
}

// The daemon goes down while its job list is read: the list is dropped,
// its steps' marks are cleared, and nothing is asked again.
TEST_F(ScheddStateTransactionsTest, ADaemonThatGoesDownDuringASendAllIsNotAskedAgain) {
    MachineQueue::setDefaultCaptureSink(nullptr);
    LogCapture log(DBG_ALWAYS | DBG_DETAIL);
    cmStep *step = new cmStep;
    step->get_ref("test");
    step->id("node1.4.0");
    schedd->schedd_steppath.enqueue(step, step);
    step->cmStepFlags(cmStep::VERIFY_STEP, true);
    schedd->machine_flags = SCHEDD_UP | SEND_ALL_ACTIVE;
    // An empty job list: its end element.
    WireSchedd peer({ZV_IntegerType, 0}, ZV_PROTOCOL_VERSION, [this] {
        ZV_MACHINE_LOCK_WRITE(schedd->machineLock(), schedd->name());
        schedd->machine_flags &= ~SCHEDD_UP;
        ZV_MACHINE_LOCK_RELEASE(schedd->machineLock(), schedd->name());
    });
    ASSERT_TRUE(peer.ok());
    {
        MachineQueue queue(schedd, ZV_XactSchedd, "127.0.0.1", peer.port());
        queue.setRetryDelay(0);
        queue.enqueue(new SendAllJobsCommand(SendAllJobsCmd, schedd));
        ASSERT_EQ(queue.waitIdle(10000), 0);
    }
    EXPECT_TRUE(log->contains("Not continuing SendAllJobs because schedd on node1 went down.\n"))
        << log->text();
    // A single code shows that the order was sent once and no other followed it.
    EXPECT_EQ(peer.codes(), std::vector<int>{SendAllJobsCmd});
    EXPECT_FALSE(log->contains("Resending SendAllJobs"));
    // Both marks must go even though the exchange itself worked; a left SEND_ALL_ACTIVE would look
    // like a send-all still under way.
    EXPECT_EQ(step->cmStepFlags() & cmStep::VERIFY_STEP, 0u);
    EXPECT_EQ(schedd->machine_flags & SEND_ALL_ACTIVE, 0u);
    schedd->schedd_steppath.dequeue(step);
    step->rel_ref("test");
}

}  // namespace

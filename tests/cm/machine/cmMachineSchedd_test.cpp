// A machine's job-queue daemon: the orders a reset queues by code and
// protocol version, a second reset while a send-all is out, the machine
// update that brings the daemon up or down, the verification marks, and
// the daemon going down with its steps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/ScaleAcrossStepData.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvMCluster.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/TransAction.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/SemaphoreGuard.h"
#include "tests/cm/cmAdmissionFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryStream.h"

namespace {

// What a job-queue daemon sends of its machine: the name and its state.
class ScheddUpdate : public ZvMachine {
public:
    ScheddUpdate(const char *name, int state) : ZvMachine(name), state(state) {
        attribute_list = ATTRIBUTES;
    }
    Element *fetch(ZV_Specification spec) override {
        if (spec == ZV_VarScheddState) return Element::allocate_int(state);
        return ZvMachine::fetch(spec);
    }

private:
    static constexpr ZV_Specification ATTRIBUTES[] = {ZV_VarMachineName, ZV_VarScheddState,
                                                      ZV_SpecEnd};
    int state;
};

// The update as the bytes of a buffered (19) report.
datum encodeUpdate(const char *name, int state) {
    MemoryStream out;
    auto *update = new ScheddUpdate(name, state);
    update->get_ref("test");
    EXPECT_TRUE(Element::route(out, update));
    update->rel_ref("test");
    std::vector<char> bytes = out.bytes();
    datum d;
    d.dsize = static_cast<int>(bytes.size());
    d.dptr = static_cast<char *>(std::malloc(bytes.size()));
    std::memcpy(d.dptr, bytes.data(), bytes.size());
    return d;
}

class ScheddStateTest : public AdmissionFixture {
protected:
    void SetUp() override {
        AdmissionFixture::SetUp();
        machine = dynamic_cast<cmMachine *>(Machine::find_machine("node1"));
        ASSERT_NE(machine, nullptr);
        machine->rel_ref(nullptr);
        // The registry keeps its machines from test to test.
        machine->machine_flags = 0;
        machine->set_schedd_state(scheddDown);
        machine->setLastKnownVersion(ZV_PROTOCOL_VERSION);
        MachineQueue::setDefaultCaptureSink([this](OutboundTransAction &tx) {
            std::lock_guard<std::mutex> hold(mtx);
            codes.push_back(tx.getCommand());
            return 1;
        });
    }
    void TearDown() override {
        cm::thecm->lockQueues("test");
        for (cmStep *s : steps) {
            s->stepLock().p();
            if (s->cmStepFlags() & cmStep::QUEUED_STEP) cm::thecm->dequeue_step(s);
            s->stepLock().v();
            machine->schedd_steppath.dequeue(s);
        }
        cm::thecm->unlockQueues("test");
        drain();
        AdmissionFixture::TearDown();
        process.reset();
        MachineQueue::setDefaultCaptureSink(nullptr);
    }

    // Everything queued to the daemon has gone out; the codes in order.
    std::vector<int> drain() {
        EXPECT_EQ(cm::thecm->verifyQueue(machine, ZV_XactSchedd, 0)->waitIdle(10000), 0);
        std::lock_guard<std::mutex> hold(mtx);
        std::vector<int> out;
        out.swap(codes);
        return out;
    }

    void reset(int code) {
        cm::thecm->lockQueues("test");
        ZV_MACHINE_LOCK_WRITE(machine->machineLock(), machine->name());
        machine->schedd_reset(code);
        ZV_MACHINE_LOCK_RELEASE(machine->machineLock(), machine->name());
        cm::thecm->unlockQueues("test");
    }

    void down() {
        cm::thecm->lockQueues("test");
        ZV_MACHINE_LOCK_WRITE(machine->machineLock(), machine->name());
        machine->schedd_down();
        ZV_MACHINE_LOCK_RELEASE(machine->machineLock(), machine->name());
        cm::thecm->unlockQueues("test");
    }

    int info(const char *name, int state) {
        datum d = encodeUpdate(name, state);
        int rc;
        {
            ZvStream s(d, XDR_DECODE);
            rc = machine->scheddInfo(s);
        }
        std::free(d.dptr);
        return rc;
    }

    // Started on node1: a node with a task and the machine, and the
    // machine as its first and only run machine.
    void place(cmStep *s) {
        Node *node = new Node;
        node->addTask(new Task(Task::PARALLEL, 1));
        Node::machine_cursor_t link = nullptr;
        node->addMachine(machine, link)->count(1);
        s->addNode(node);
        s->run_mach_slots = 1;
        s->run_mach = new cmMachine *[1]();
        s->run_mach[0] = machine;
        s->first_run_mach = machine;
        s->num_nodes = 1;
    }

    // A held step is an idle one with a user hold, filed on the hold list;
    // a running one is filed on the machine it started on.
    cmStep *filed(Step::state_code state, bool user_hold = false) {
        cmStep *s = step("ann", "batch", 0, 0);
        s->insertState(state);
        if (user_hold) s->setUserHold(1);
        if (state == STATE_RUNNING) place(s);
        cm::thecm->lockQueues("test");
        cm::thecm->add_step_queue(s);
        cm::thecm->unlockQueues("test");
        return s;
    }

    static bool marked(cmStep *s) { return (s->cmStepFlags() & cmStep::VERIFY_STEP) != 0; }

    cmMachine *machine = nullptr;
    std::mutex mtx;
    std::vector<int> codes;  // guarded by mtx
};

TEST_F(ScheddStateTest, AResetQueuesItsOrdersByCodeVersionAndActiveSendAll) {
    const char *BACKLEVEL = "SendAllReservations will not be sent to backlevel Schedd on node1.\n";
    const char *ACTIVE =
        "New Send All Command not queued for machine node1 because one is already active.\n";
    struct Case {
        int code;
        int version;
        bool send_all_out;
        std::vector<int> orders;
        bool backlevel;
    };
    const Case cases[] = {
        {ScheddResetCmd, 140, false, {131, 25, 118}, false},
        {ScheddResetCmd, 133, false, {131, 25, 118}, false},
        {ScheddResetCmd, 132, false, {25, 118, 131}, false},
        {ScheddResetCmd, 100, false, {25, 118, 131}, false},
        {ScheddResetCmd, 90, false, {25, 118, 131}, false},
        {ScheddResetCmd, 89, false, {25, 118}, true},
        {ScheddResetCmd, 80, false, {25, 118}, true},
        // 180 sends no reservation order at any version; a back-level
        // daemon is named all the same.
        {RemoteScheddResetCmd, 140, false, {181, 182}, false},
        {RemoteScheddResetCmd, 90, false, {181, 182}, false},
        {RemoteScheddResetCmd, 89, false, {181, 182}, true},
        // A send-all still out: no second one; the reservations still go.
        {ScheddResetCmd, 140, true, {131, 118}, false},
        {ScheddResetCmd, 100, true, {131}, false},
        {ScheddResetCmd, 80, true, {}, true},
        {RemoteScheddResetCmd, 140, true, {}, false},
    };
    cmStep *idle = filed(STATE_IDLE);
    for (const Case &c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code) + " version " + std::to_string(c.version) +
                     (c.send_all_out ? " send-all out" : ""));
        machine->machine_flags = c.send_all_out ? static_cast<unsigned>(SEND_ALL_ACTIVE) : 0u;
        machine->set_schedd_state(scheddDown);
        machine->setLastKnownVersion(c.version);
        idle->cmStepFlags(cmStep::VERIFY_STEP, false);
        LogCapture log(DBG_ALWAYS);
        reset(c.code);
        EXPECT_EQ(drain(), c.orders);
        EXPECT_TRUE(log->contains("Schedd on machine node1 is up\n"));
        EXPECT_EQ(log->contains(BACKLEVEL), c.backlevel);
        EXPECT_EQ(log->contains(ACTIVE), c.send_all_out);
        EXPECT_NE(machine->machine_flags & SCHEDD_UP, 0u);
        EXPECT_EQ(machine->get_schedd_state(), scheddRunning);
        // The daemon's steps wait for its answer only when a send-all went.
        EXPECT_EQ(marked(idle), !c.send_all_out);
        // The flag stays while the send-all is out, and goes with it.
        EXPECT_EQ((machine->machine_flags & SEND_ALL_ACTIVE) != 0, c.send_all_out);
    }
    // Up already: no second up line.
    LogCapture log(DBG_ALWAYS);
    reset(ScheddResetCmd);
    drain();
    EXPECT_FALSE(log->contains("Schedd on machine node1 is up\n"));
}

TEST_F(ScheddStateTest, TheUpdatedStateBringsTheDaemonUpOrDown) {
    struct Case {
        bool up_before;
        int reported;
        bool up_after;
        std::vector<int> orders;
        bool down_line;
    };
    const Case cases[] = {
        {false, scheddRunning, true, {131, 25, 118}, false},
        {true, scheddRunning, true, {}, false},
        {true, scheddDraining, false, {}, true},
        {true, scheddShudownWhenFlushed, false, {}, true},
        {false, scheddDrained, false, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("reported " + std::to_string(c.reported));
        machine->machine_flags =
            c.up_before ? static_cast<unsigned>(SCHEDD_UP | SCHEDD_CONNECTED) : 0u;
        machine->set_schedd_state(c.up_before ? scheddRunning : scheddDown);
        LogCapture log(DBG_ALWAYS | DBG_DETAIL);
        EXPECT_NE(info("node1", c.reported), 0);
        EXPECT_EQ(drain(), c.orders);
        EXPECT_TRUE(log->contains("SCHEDD update for \"node1\"\n"));
        EXPECT_EQ((machine->machine_flags & SCHEDD_UP) != 0, c.up_after);
        EXPECT_EQ(log->contains("Schedd on machine node1 is down\n"), c.down_line);
        // Down clears the connection; any other update leaves it made.
        EXPECT_EQ((machine->machine_flags & SCHEDD_CONNECTED) != 0, !c.down_line);
        EXPECT_EQ(machine->get_schedd_state(), c.down_line ? scheddDown : c.reported);
    }
}

TEST_F(ScheddStateTest, AnUpdateThatCannotBeTakenChangesNothing) {
    struct Case {
        const char *name;
        int state;
    };
    // Another machine's name, and a state that is none of the states.
    const Case cases[] = {{"node2", scheddRunning}, {"node1", 8}, {"node1", -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.state));
        machine->machine_flags = 0;
        machine->set_schedd_state(scheddDown);
        machine->set_time_stamp(1);
        LogCapture log(DBG_ALWAYS);
        EXPECT_EQ(info(c.name, c.state), 0);
        EXPECT_TRUE(log->contains("Cannot receive machine from schedd\n"));
        EXPECT_EQ(drain(), std::vector<int>{});
        EXPECT_EQ(machine->machine_flags, 0u);
        EXPECT_EQ(machine->get_schedd_state(), scheddDown);
        EXPECT_EQ(machine->get_time_stamp(), 1);
    }
}

TEST_F(ScheddStateTest, CheckScheddClearsTheMarksOnlyOfADaemonThatIsDown) {
    cmStep *s = filed(STATE_IDLE);
    for (bool up : {true, false}) {
        SCOPED_TRACE(up ? "up" : "down");
        machine->machine_flags = up ? static_cast<unsigned>(SCHEDD_UP) : 0u;
        s->cmStepFlags(cmStep::VERIFY_STEP, true);
        cm::thecm->lockQueues("test");
        EXPECT_EQ(machine->check_schedd(), up ? 1 : 0);
        cm::thecm->unlockQueues("test");
        EXPECT_EQ(marked(s), up);
    }
}

TEST_F(ScheddStateTest, VerifyCallbacksRefuseWrongArguments) {
    cmStep *s = step("ann", "batch", 0, 0);
    int dummy = 0;
    EXPECT_DEATH(cmMachine::set_verify_on(s, &dummy, nullptr), "Invalid entry to set_verify_on");
    EXPECT_DEATH(cmMachine::set_verify_on(nullptr, nullptr, nullptr),
                 "Invalid entry to set_verify_on");
    EXPECT_DEATH(cmMachine::set_verify_off(s, nullptr, &dummy), "Invalid entry to set_verify_off");
    cmMachine::set_verify_on(s, nullptr, nullptr);
    EXPECT_TRUE(marked(s));
    cmMachine::set_verify_off(s, nullptr, nullptr);
    EXPECT_FALSE(marked(s));
}

TEST_F(ScheddStateTest, ADaemonGoingDownMarksItsStepsAndRequeuesOnlyTheWaitingOnes) {
    cmStep *idle = filed(STATE_IDLE);
    cmStep *running = filed(STATE_RUNNING);
    cmStep *held = filed(STATE_IDLE, true);
    cmStep *idle2 = filed(STATE_IDLE);
    cmStep *spread = filed(STATE_IDLE);
    spread->stepVars().scaleAcross(1);
    spread->initializeScaleAcrossStepData();
    ZvMCluster *other = new ZvMCluster;
    other->get_ref("test");
    other->init("other");
    {
        ScaleAcrossClusterStates &table = spread->getScaleAcross()->_distribute;
        SemaphoreWriteGuard hold(spread->_scale_across_lock);
        table.state(other, ScaleAcross::STATE_SENT);
    }
    ASSERT_EQ(spread->getScaleAcross()->_distribute._clusters.size(), 1);
    ASSERT_TRUE(admitted(idle));
    ASSERT_TRUE(admitted(running));
    machine->machine_flags = SCHEDD_UP | SCHEDD_CONNECTED;
    machine->set_schedd_state(scheddRunning);
    LogCapture log(DBG_ALWAYS | DBG_DETAIL);
    down();
    EXPECT_TRUE(log->contains("Schedd on machine node1 is down\n"));
    EXPECT_EQ(machine->machine_flags & (SCHEDD_UP | SCHEDD_CONNECTED), 0u);
    EXPECT_EQ(machine->get_schedd_state(), scheddDown);
    for (cmStep *s : {idle, running, held, idle2})
        EXPECT_NE(s->flags() & Step::FLAG_SCHEDD_DOWN, 0) << s->id();
    // Waiting steps are taken out and filed again by their new flags; the
    // running one keeps its place.
    for (cmStep *s : {idle, idle2, spread})
        EXPECT_TRUE(
            log->contains("Moving step " + std::string(s->id()) + " because schedd is down.\n"));
    EXPECT_TRUE(admitted(running));
    // A scale-across step gives up its distribution.
    EXPECT_TRUE(log->contains("Release resources held for scale-across step " +
                              std::string(spread->id()) + "\n"));
    EXPECT_FALSE(log->contains("Release resources held for scale-across step " +
                               std::string(idle->id()) + "\n"));
    EXPECT_EQ(spread->getScaleAcross()->_distribute._clusters.size(), 0);
    for (cmStep *s : {running, held})
        EXPECT_TRUE(log->contains("Schedd is down for step " + std::string(s->id()) +
                                  ", but no need to requeue step.\n"));
    // Down already: nothing more happens.
    LogCapture again(DBG_ALWAYS | DBG_DETAIL);
    down();
    EXPECT_FALSE(again->contains("Schedd on machine node1 is down\n"));
    EXPECT_FALSE(again->contains("Moving step"));
    other->rel_ref("test");
}

// A report of a daemon known to be connected since the last re-read reads the
// machine's flags under the shared lock and changes nothing; any other takes
// the machine's write lock and connects it, resetting a running daemon.
TEST_F(ScheddStateTest, AReportOfAKnownDaemonTakesOnlyTheSharedLock) {
    struct Case {
        const char *what;
        unsigned flags_before;
        ScheddState state;
        bool write_lock;
        std::vector<int> orders;
    };
    const unsigned KNOWN = DAEMON_REPORTED | SCHEDD_CONNECTED;
    const Case cases[] = {
        {"connected and reported", SCHEDD_UP | KNOWN, scheddRunning, false, {}},
        {"connected, not reported since the re-read",
         SCHEDD_UP | SCHEDD_CONNECTED,
         scheddRunning,
         true,
         {}},
        {"not connected, running", 0, scheddRunning, true, {131, 25, 118}},
        {"not connected, down", DAEMON_REPORTED, scheddDown, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        machine->machine_flags = c.flags_before;
        machine->set_schedd_state(c.state);
        LogCapture log(DBG_LOCKING);
        machine->schedd_up();
        EXPECT_EQ(log->contains("Acquired lock for machine node1.\n"), c.write_lock) << log->text();
        // The orders are sent and let go (a send-all clears its mark) first.
        EXPECT_EQ(drain(), c.orders);
        ZV_MACHINE_LOCK_READ(machine->machineLock(), machine->name());
        EXPECT_EQ(machine->machine_flags & KNOWN, KNOWN);
        ZV_MACHINE_LOCK_RELEASE(machine->machineLock(), machine->name());
    }
}

}  // namespace

// The external scheduler's start request: the refusals in the order of
// their checks, the machine list and adapter list checks by their codes, a
// start that places each node requirement on its machines and sends the
// start order, and a preempted step that resumes on its own machines.
#include "cm/request/StartCommand.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "lib/config/CmdParms.h"
#include "lib/config/ZvAdapter.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/job/Task.h"
#include "tests/cm/request/JobOrdersFixture.h"
#include "tests/peers/StartOrderSchedd.h"

namespace {

class StartTest : public JobControlTest {
protected:
    void SetUp() override {
        JobControlTest::SetUp();
        ASSERT_TRUE(peer.ok());
        queue->stop();
        queue = std::make_unique<MachineQueue>(schedd, ZV_XactSchedd, "127.0.0.1", peer.port());
        schedd->setScheddQueue(queue.get());
        process->disable_internal_scheduler = 1;
        for (cmMachine *m : {schedd, exec}) ready(m);
        // node2 has one switch adapter; node1 none.
        if (exec->get_adapter_and_port("sn0") == nullptr)
            exec->addAdapter(new ZvSwitchAdapter(string("sn0"), string("switch"), 4, 1.0f, 77));
    }
    void TearDown() override {
        // The fake's thread logs: it ends before the capture does.
        peer.stop();
        JobControlTest::TearDown();
    }
    // On the server path with four starters of the default class.
    void ready(cmMachine *m) {
        cm::thecm->lockQueues("test");
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        m->machine_flags |= ON_SERVERPATH;
        m->max_starters = 8;
        ZV_LOCK_WRITE(process->classpath.lock, "classpath");
        RunClassRec *rc = m->get_runclass(process->classpath.do_get("default"));
        ZV_LOCK_RELEASE(process->classpath.lock, "classpath");
        rc->max_count = 8;
        // The machines outlive a fixture: what earlier starts counted goes.
        rc->_count.setReal(0);
        m->tasks_running.setReal(0);
        m->runningStepCount().setReal(0);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        cm::thecm->unlockQueues("test");
    }
    // An idle step with the node requirements given as (min, max) instances,
    // each instance of tasks tasks.
    cmStep *shaped(std::initializer_list<std::pair<int, int>> nodes, int tasks) {
        cmStep *s = idle(newJob());
        cm::thecm->lockQueues("test");
        s->stepLock().p();
        for (auto [min, max] : nodes) {
            Node *n = new Node;
            n->instances(min, max);
            n->addTask(new Task(Task::PARALLEL, tasks));
            s->addNode(n);
        }
        s->stepLock().v();
        cm::thecm->unlockQueues("test");
        return s;
    }
    std::unique_ptr<StartParms> request(cmStep *s, std::vector<const char *> machines) {
        auto p = std::make_unique<StartParms>(CmdParms::CMD_FROM_USER);
        p->step_id = s != nullptr ? s->id() : "nohost.1.0";
        for (const char *m : machines) p->node_list.insert(string(m));
        return p;
    }
    int start(StartParms &p) {
        PairReply r = serve<StartCommand>(StartCmd, p);
        EXPECT_TRUE(r.replied);
        return r.ack;
    }
    static void strings(Vector<string> &out, std::vector<const char *> in) {
        for (const char *t : in) out.insert(string(t));
    }
    int runClassCount(cmMachine *m) {
        ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
        int n = m->runclasspath.locate_value("default", nullptr)->_count.getReal();
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        return n;
    }

    StartOrderSchedd peer;
};

class StartByAUserTest : public StartTest {
protected:
    std::string admins() override { return "nobody_else"; }
};

// Two node requirements of one instance and two tasks each on node1 node1
// node2 node2: node1 serves the first, node2 the second, each counting the
// two tasks, and the start order goes to the step's job-queue daemon.
TEST_F(StartTest, EachNodeRequirementGetsItsMachinesAndTheStartOrderGoesOut) {
    cmStep *s = shaped({{1, 1}, {1, 1}}, 2);
    // The machines outlive a test: their counts are compared with before.
    std::vector<std::array<int, 3>> before;
    for (cmMachine *m : {schedd, exec})
        before.push_back(
            {m->tasks_running.getReal(), m->runningStepCount().getReal(), runClassCount(m)});
    auto p = request(s, {"node1", "node1", "node2", "node2"});
    EXPECT_EQ(start(*p), 0) << (*log)->text();
    ASSERT_TRUE(peer.waitForStart(s->id()));
    EXPECT_EQ(s->theNode(0)->machineCount(), 1);
    Node::machine_cursor_t c = nullptr;
    EXPECT_EQ(std::string(s->theNode(0)->getFirstMachine(c)->name()), "node1");
    c = nullptr;
    EXPECT_EQ(std::string(s->theNode(1)->getFirstMachine(c)->name()), "node2");
    int i = 0;
    for (cmMachine *m : {schedd, exec}) {
        EXPECT_EQ(m->tasks_running.getReal(), before[i][0] + 2) << m->name();
        EXPECT_EQ(m->runningStepCount().getReal(), before[i][1] + 1) << m->name();
        EXPECT_EQ(runClassCount(m), before[i][2] + 2) << m->name();
        i++;
    }
    EXPECT_EQ(s->first_run_mach, schedd);
    EXPECT_NE(stateOf(s), STATE_IDLE);
}

// The refusals that come before the machines, in their order.
TEST_F(StartTest, TheChecksBeforeTheMachinesRefuseInTheirOrder) {
    // A running step is not startable.
    cmStep *held = running(newJob());
    auto p = request(held, {"node2"});
    EXPECT_EQ(start(*p), START_BAD_STATE);

    // A step on user hold is not startable either.
    cmStep *on_hold = shaped({{1, 1}}, 1);
    cm::thecm->lockQueues("test");
    on_hold->stepLock().p();
    cm::thecm->dequeue_step(on_hold);
    on_hold->flags(on_hold->flags() | Step::FLAG_USER_HOLD);
    cm::thecm->enqueue_step(on_hold);
    on_hold->stepLock().v();
    cm::thecm->unlockQueues("test");
    ASSERT_EQ(stateOf(on_hold), STATE_HOLD);
    auto hold = request(on_hold, {"node2"});
    EXPECT_EQ(start(*hold), START_BAD_STATE);
    EXPECT_EQ(stateOf(on_hold), STATE_HOLD);

    auto none = request(nullptr, {"node2"});
    EXPECT_EQ(start(*none), START_NO_STEP);

    cmStep *s = shaped({{1, 1}}, 1);
    auto unknown = request(s, {"nohost"});
    EXPECT_EQ(start(*unknown), START_NO_MACHINE);
    EXPECT_TRUE((*log)->contains("Cannot find machine nohost.\n"));

    process->disable_internal_scheduler = 0;
    auto internal = request(s, {"node2"});
    EXPECT_EQ(start(*internal), START_INTERNAL_SCHEDULER);
    EXPECT_EQ(stateOf(s), STATE_IDLE);
    EXPECT_TRUE(peer.starts().empty());
}

// A requester who administers nothing is refused before the look-up: a
// step that does not exist still gets -7.
TEST_F(StartByAUserTest, ANonAdministratorIsRefusedBeforeTheLookUp) {
    auto p = request(nullptr, {"node2"});
    EXPECT_EQ(start(*p), START_NOT_ADMINISTRATOR);
    EXPECT_TRUE((*log)->contains(myName() + " not an adminstrator, job start command rejected.\n"));
}

// A step without a node requirement has nothing to place its tasks by: it
// is refused whatever machines are named, rather than answered started
// with no start order sent.
TEST_F(StartTest, AStepWithoutANodeIsRefusedAndStartsNothing) {
    const std::vector<std::vector<const char *>> lists = {{"node2"}, {"node1", "node2"}, {}};
    for (const std::vector<const char *> &machines : lists) {
        cmStep *s = idle(newJob());
        const int tasks = exec->tasks_running.getReal();
        const int steps = exec->runningStepCount().getReal();
        auto p = request(s, machines);
        EXPECT_EQ(start(*p), START_BAD_SHAPE) << machines.size();
        EXPECT_EQ(stateOf(s), STATE_IDLE);
        EXPECT_EQ(exec->tasks_running.getReal(), tasks);
        EXPECT_EQ(exec->runningStepCount().getReal(), steps);
    }
    EXPECT_TRUE((*log)->contains("has no node requirements; it is not started.\n"));
    EXPECT_TRUE(peer.starts().empty());
}

struct ListCase {
    const char *name;
    std::vector<const char *> machines;
    std::vector<const char *> devices;
    std::vector<const char *> protocols;
    std::vector<const char *> subsystems;
    int code;
};

// One node requirement of one to three instances of two tasks: the
// machine list, then the adapter lists, each refused by its code; nothing
// starts.
TEST_F(StartTest, TheMachineAndAdapterListsAreRefusedByTheirCodes) {
    const std::vector<ListCase> cases = {
        {"repeats out of order", {"node1", "node1", "node2", "node2", "node1"}, {}, {}, {}, -15},
        {"breaks an instance", {"node1", "node2", "node2", "node2"}, {}, {}, {}, -13},
        {"ends inside an instance", {"node2", "node2", "node1"}, {}, {}, {}, -13},
        {"too few tasks", {"node1"}, {}, {}, {}, -13},
        {"devices do not divide", {"node1", "node1"}, {"a", "b", "c"}, {}, {}, -22},
        {"no such adapter", {"node1", "node1"}, {"en9", "en9"}, {"MPI", "MPI"}, {"US", "US"}, -21},
    };
    for (const ListCase &c : cases) {
        cmStep *s = shaped({{1, 3}}, 2);
        auto p = request(s, c.machines);
        // The lists are checked only with devices: node2's adapter for each
        // task when the case names none.
        if (c.devices.empty())
            for (size_t i = 0; i < c.machines.size(); i++) p->device_list.insert(string("sn0"));
        strings(p->device_list, c.devices);
        strings(p->protocol_list, c.protocols);
        strings(p->subsystem_list, c.subsystems);
        EXPECT_EQ(start(*p), c.code) << c.name;
        EXPECT_EQ(stateOf(s), STATE_IDLE) << c.name;
    }
    EXPECT_TRUE((*log)->contains("Found Machine node2 instead of 2 occurances of node1"));
    EXPECT_TRUE((*log)->contains("Out of order node node1 (follows node2)"));
    EXPECT_TRUE(peer.starts().empty());
}

// The protocol and subsystem lists against each other, without machines
// in the way: verifyUsage on an accepted list of one machine.
TEST_F(StartTest, TheProtocolListsAreCheckedAgainstEachOther) {
    struct Case {
        const char *name;
        std::vector<const char *> protocols;
        std::vector<const char *> subsystems;
        int code;
    };
    // Two tasks of two windows each.
    const std::vector<Case> cases = {
        {"one subsystem per protocol", {"MPI", "MPI", "MPI", "MPI"}, {"US", "US", "US", "US"}, 0},
        {"MPI over US and IP", {"MPI", "MPI", "MPI", "MPI"}, {"US", "IP", "US", "IP"}, -23},
        {"MPI_QMSG with MPI",
         {"MPI_QMSG", "MPI", "MPI_QMSG", "MPI"},
         {"US", "US", "US", "US"},
         -25},
        {"PVM with QMSG", {"PVM", "QMSG", "PVM", "QMSG"}, {"IP", "IP", "IP", "IP"}, -25},
        {"unknown protocol", {"LAPI", "LAPI", "LAPI", "LAPI"}, {"US", "US", "US", "US"}, -24},
        {"unknown subsystem", {"MPI", "MPI", "MPI", "MPI"}, {"XX", "XX", "XX", "XX"}, -26},
        {"tasks differ", {"MPI", "MPI", "QMSG", "QMSG"}, {"US", "US", "US", "US"}, -1},
        {"subsystems short", {"MPI", "MPI", "MPI", "MPI"}, {"US"}, -22},
    };
    cmStep *s = shaped({{1, 1}}, 2);
    SimpleVector<cmMachine *> machines;
    machines.insert(exec);
    machines.insert(exec);
    for (const Case &c : cases) {
        Vector<string> devices(0, 5), protocols(0, 5), subsystems(0, 5);
        strings(protocols, c.protocols);
        strings(subsystems, c.subsystems);
        strings(devices, {"sn0", "sn0", "sn0", "sn0"});
        cm::thecm->lockQueues("test");
        int rc = StartCommand::verifyUsage(s, &machines, devices, protocols, subsystems);
        cm::thecm->unlockQueues("test");
        EXPECT_EQ(rc, c.code) << c.name;
    }
}

// Network usages from the request: a "Switch" type is taken without regard
// to case; another type, or lists of unequal lengths, gets -48.
TEST_F(StartTest, NetworkUsagesAreTakenByTypeAndRefusedOtherwise) {
    struct Case {
        const char *name;
        const char *type;
        bool short_list;
        int code;
    };
    const std::vector<Case> cases = {
        {"Switch", "Switch", false, 0},
        {"token ring", "tokenring", false, -48},
        {"lists of unequal lengths", "ethernet", true, -48},
    };
    for (const Case &c : cases) {
        cmStep *s = shaped({{1, 1}}, 1);
        auto p = request(s, {"node2"});
        p->network_id_list.insert(0);
        strings(p->network_type_list, {c.type});
        strings(p->protocol_list, {"MPI"});
        strings(p->subsystem_list, {"ip"});
        p->windows_per_instance_list.insert(1);
        p->instances_per_task_list.insert(1);
        if (!c.short_list) p->exclusive_list.insert(0);
        EXPECT_EQ(start(*p), c.code) << c.name;
        if (c.code == 0) {
            EXPECT_TRUE(peer.waitForStart(s->id())) << c.name;
        }
    }
}

// A preempted step resumes on the machines it has, whatever the request
// names, and its job-queue daemon gets the resume order.
TEST_F(StartTest, APreemptedStepResumesOnItsOwnMachines) {
    cmStep *s = running(newJob());
    cm::thecm->lockQueues("test");
    s->stepLock().p();
    cm::thecm->dequeue_step(s);
    s->state(STATE_PREEMPTED);
    cm::thecm->enqueue_step(s);
    s->stepLock().v();
    cm::thecm->unlockQueues("test");
    ZV_MACHINE_LOCK_WRITE(exec->machineLock(), exec->name());
    exec->preempted_initiators = 1;
    const int tasks_before = exec->tasks_running.getReal();
    ZV_MACHINE_LOCK_RELEASE(exec->machineLock(), exec->name());
    const int node1_before = runClassCount(schedd);
    const int node2_before = runClassCount(exec);

    auto p = request(s, {"node1"});
    EXPECT_EQ(start(*p), 0) << (*log)->text();
    ASSERT_TRUE(peer.waitForOrders(1));
    std::vector<StartOrderSchedd::StepOrder> got = peer.orders();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, JobResumeCmd);
    EXPECT_EQ(got[0].id, s->id());
    EXPECT_EQ(stateOf(s), STATE_RESUME_PENDING);
    EXPECT_EQ(exec->preempted_initiators, 0);
    EXPECT_EQ(exec->tasks_running.getReal(), tasks_before + 1);
    EXPECT_EQ(runClassCount(exec), node2_before + 1);
    EXPECT_EQ(runClassCount(schedd), node1_before);
    EXPECT_EQ(s->preemptor, "user unknown");
}

}  // namespace

namespace {

// An sn_single requirement takes its network from the device of a window
// with its protocol; with none, -20 and nothing starts. The network found
// must be one the cluster knows (-47), and then the step starts.
TEST_F(StartTest, AnSnSingleRequirementNeedsAWindowOfItsProtocolOnAKnownNetwork) {
    struct Case {
        const char *protocol;
        bool known;
        int code;
    };
    for (const Case &c : {Case{"QMSG", true, START_NO_NETWORK_ID},
                          Case{"MPI", false, START_UNKNOWN_FABRIC}, Case{"MPI", true, 0}}) {
        Vector<int64_t> networks(0, 5);
        if (c.known) networks.insert(77);
        ZvConfig::this_cluster->set_networkid_list(networks);
        cmStep *s = shaped({{1, 1}}, 2);
        auto *req = new AdapterReq;
        req->name = "sn_single";
        req->comm = "MPI";
        req->subsystem = AdapterReq::US;
        s->addAdapterReq(req);
        auto p = request(s, {"node2", "node2"});
        strings(p->device_list, {"sn0", "sn0"});
        strings(p->protocol_list, {c.protocol, c.protocol});
        strings(p->subsystem_list, {"US", "US"});
        EXPECT_EQ(start(*p), c.code) << c.protocol << " " << c.known;
        if (c.code == 0) {
            EXPECT_TRUE(peer.waitForStart(s->id()));
        } else {
            EXPECT_EQ(stateOf(s), STATE_IDLE);
        }
    }
    EXPECT_TRUE(
        (*log)->contains("Could not find valid network id for sn_single job on machine node2"));
    EXPECT_TRUE((*log)->contains("The network id of adapter sn0 on machine node2 is 77."));
}

}  // namespace

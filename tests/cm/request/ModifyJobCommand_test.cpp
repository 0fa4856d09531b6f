// The job modification request: its refusals in their order with their
// codes, the two reply forms as a tool reads them, the changes it makes and
// the record it forwards to the job-queue daemon.
#include "cm/request/ModifyJobCommand.h"

#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <string>
#include <vector>

#include "cm/sched/Scheduler.h"
#include "lib/config/ZvModifyParms.h"
#include "lib/fwork/RASModule.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/sdo/ElementKinds.h"
#include "tests/cm/request/JobControlFixture.h"

namespace {

// The reply as a tool reads it.
struct ModifyReply {
    bool replied = false;
    int ack = 0;
    std::vector<int> codes;
    std::vector<std::string> ids;
    bool has_messages = false;
    std::vector<std::string> messages;
};

// The items of the next array element of s as texts; false when none came.
bool readArray(ZvStream &s, std::vector<std::string> *texts, std::vector<int> *ints) {
    Element *e = nullptr;
    if (!Element::route_decode(s, e) || e == nullptr) return false;
    bool ok = e->type() == ZV_ArrayType;
    if (ok) {
        auto *a = static_cast<ArrayElement *>(e);
        for (int i = 0; i < a->count(); i++) {
            if (ints != nullptr) ints->push_back(a->item(i)->to_int());
            if (texts != nullptr) {
                string t;
                a->item(i)->to_string(t);
                texts->push_back(t.c_str());
            }
        }
    }
    e->deallocate();
    return ok;
}

class ModifyJobTest : public JobControlFixture {
protected:
    using Record = std::unique_ptr<ZvModifyParms>;
    void SetUp() override {
        JobControlFixture::SetUp();
        // A removed step stays known while the test looks at it.
        process->inactivequeue.update_delay_time(86400);
    }
    void TearDown() override {
        // Only a finished run leaves node1's running steps: the steps made
        // to run here leave them before they go.
        for (cmStep *s : filed_steps) {
            node1->machineLock().p();
            if (node1->runningstepspath.locate_value(s, nullptr) != nullptr)
                node1->runningstepspath.delete_element();
            node1->machineLock().v();
        }
        JobControlFixture::TearDown();
    }
    static Record request(int op, const std::string &step) {
        Record p = std::make_unique<ZvModifyParms>(CmdParms::CMD_FROM_USER);
        p->operation_list.insert(op);
        p->step_list.insert(string(step.c_str()));
        return p;
    }
    static Record request(int op, const std::string &step, int value) {
        Record p = request(op, step);
        Element *e = Element::allocate_int(value);
        p->addValue(e);
        e->deallocate();
        return p;
    }
    static Record request(int op, const std::string &step, const char *value) {
        Record p = request(op, step);
        Element *e = Element::allocate_string(value);
        p->addValue(e);
        e->deallocate();
        return p;
    }
    static Record limits(const std::string &step, int64_t hard, int64_t soft) {
        Record p = request(WALL_CLOCK_LIMIT, step);
        for (int64_t v : {hard, soft}) {
            Element *e = Element::allocate_int64(v);
            p->addValue(e);
            e->deallocate();
        }
        return p;
    }

    // Serves the record over a socket pair from a tool of the version given
    // and reads the whole reply.
    ModifyReply modify(ZvModifyParms &p, int version = ZV_PROTOCOL_VERSION) {
        ModifyReply r;
        EXPECT_EQ(queue->waitIdle(10000), 0);
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return r;
        ZvStream tool(new FileDesc(fds[1]));
        tool.encode();
        int word = zv_route_word(ZV_XactCommand, ZV_XactCM, JobModifyCmd);
        if (tool.route(version) <= 0 || tool.route(word) <= 0 || !Element::route(tool, &p) ||
            !tool.endofrecord(TRUE))
            return r;
        {
            ZvStream s(new FileDesc(fds[0]));
            s.decode();
            int v = 0, w = 0;
            if (s.route(v) <= 0 || s.route(w) <= 0) return r;
            s.setCommonVersion(v);
            s.routeFlag(w);
            CommandDriver<ModifyJobInboundTransaction>::run(s, node1, nullptr);
        }
        tool.decode();
        r.replied = tool.route(r.ack) > 0;
        if (!r.replied || r.ack != -1) return r;
        tool.skiprecord();
        EXPECT_TRUE(readArray(tool, nullptr, &r.codes));
        EXPECT_TRUE(readArray(tool, &r.ids, nullptr));
        r.has_messages = readArray(tool, &r.messages, nullptr);
        return r;
    }
    // The modify orders, once count of them arrived.
    std::vector<FakeSchedd::Order> modifyOrders(size_t count) {
        EXPECT_TRUE(daemon.waitForCount(JobModifyCmd, count));
        return ordersOf(JobModifyCmd);
    }
    void administrators(bool me) { configure(me ? "ZORVA_ADMIN = " + myName() + "\n" : ""); }
    // Moves the step to state, filed again by it.
    void setState(cmStep *s, StepState state) {
        cm::thecm->lockQueues("test");
        s->stepLock().p();
        cm::thecm->dequeue_step(s);
        if (state == STATE_RUNNING) {
            // It runs on node1.
            Node *node = new Node;
            node->addTask(new Task(Task::PARALLEL, 1));
            s->addNode(node);
            Node::machine_cursor_t link = nullptr;
            node->addMachine(node1, link)->count(1);
            s->reserveRunMach(1);
            s->run_mach[0] = node1;
            s->first_run_mach = node1;
            node1->get_runclass(s->class_rec);
            s->num_nodes = 1;
        }
        s->state(state);
        cm::thecm->enqueue_step(s);
        s->stepLock().v();
        cm::thecm->unlockQueues("test");
    }
    // Only the state the request reads: the step stays filed where it was
    // (a finished step would take its job to the inactive queue), so that
    // the fixture takes it out.
    static void markState(cmStep *s, StepState state) {
        s->stepLock().p();
        s->state(state);
        s->stepLock().v();
    }
    static void setLimits(cmStep *s, int64_t hard, int64_t soft) {
        s->stepVars().wallClockLimit().hard(hard);
        s->stepVars().wallClockLimit().soft(soft);
        s->stepVars().origWallClockLimit().hard(hard);
        s->stepVars().origWallClockLimit().soft(soft);
    }
};

TEST(ExtendWallClockLimit, LengthensWithinTheRange) {
    EXPECT_EQ(extend_wall_clock_limit(3600, 600), 4200);
    EXPECT_EQ(extend_wall_clock_limit(INT_MAX - 647, 1000), INT_MAX);
    EXPECT_EQ(extend_wall_clock_limit(2147483648LL, 1), -1);
    EXPECT_EQ(extend_wall_clock_limit(INT_MAX, 60), INT_MAX);
}

// Each refusal code, in the order of the checks; the step keeps what it
// had and nothing reaches the daemon.
TEST_F(ModifyJobTest, EachRefusalAnswersItsCodeAndChangesNothing) {
    enum Setup { OWN, OTHERS, REMOVED, RUNNING, VACATING, CONTAINER, SCALE_ACROSS, AFFINITY };
    struct Row {
        const char *what;
        Setup setup;
        bool admin;
        int op;
        int value;
        int code;
    } rows[] = {
        // With this process's user an administrator, then without: a new
        // configuration comes before any step runs on node1.
        {"a removed step's trace", REMOVED, true, JOB_TRACE, 1, -20},
        {"a not-run step's limits", VACATING, true, WCLIMIT_ADD_MIN, 10, -16},
        {"a container step", CONTAINER, true, SYSPRIO, 1, -23},
        {"to the data-staging class", OWN, true, JOB_CLASS, 0, -33},
        {"a shorter limit", OWN, true, WCLIMIT_ADD_MIN, -5, -35},
        {"an owner's SYSPRIO", OWN, false, SYSPRIO, 90, -13},
        {"an owner's WCLIMIT_ADD_MIN", OWN, false, WCLIMIT_ADD_MIN, 10, -13},
        {"another's account", OTHERS, false, ACCOUNT_NO, 0, -14},
        {"HX_SIZE of a step that is no Halvex step", OWN, false, HX_SIZE, 4, -23},
        {"a scale-across step's account", SCALE_ACROSS, false, ACCOUNT_NO, 0, -31},
        {"an operation not carried out", OWN, false, CLUSTER_OPTION, 0, MODIFY_NOT_BUILT},
        {"a running step's account", RUNNING, false, ACCOUNT_NO, 0, -12},
        {"a running affinity step's CPUs", AFFINITY, false, CONSUMABLE_CPUS, 2, -37},
    };
    bool admin = true;
    administrators(admin);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        if (row.admin != admin) administrators(admin = row.admin);
        cmStep *s = filed(newJob(row.setup == OTHERS ? "daemon" : myName().c_str()));
        setLimits(s, 3600, 3000);
        if (row.setup == REMOVED) markState(s, STATE_REMOVED);
        if (row.setup == RUNNING || row.setup == AFFINITY) setState(s, STATE_RUNNING);
        if (row.setup == VACATING) markState(s, STATE_NOTRUN);
        if (row.setup == CONTAINER) s->setContainerStep(true);
        if (row.setup == SCALE_ACROSS) s->stepVars().scaleAcross(1);
        if (row.setup == AFFINITY) s->rsetReq().type = RSET_MCM_AFFINITY;
        Record p = row.op == JOB_CLASS        ? request(row.op, s->id(), "data_stage")
                   : row.op == ACCOUNT_NO     ? request(row.op, s->id(), "acct9")
                   : row.op == CLUSTER_OPTION ? request(row.op, s->id(), "none")
                                              : request(row.op, s->id(), row.value);
        ModifyReply r = modify(*p);
        ASSERT_TRUE(r.replied);
        EXPECT_EQ(r.ack, -1);
        EXPECT_EQ(r.codes, std::vector<int>{row.code});
        EXPECT_EQ(r.ids, std::vector<std::string>{s->id()});
        EXPECT_TRUE(r.has_messages);
        EXPECT_TRUE(r.messages.empty());
        EXPECT_EQ(s->sysprioFixed(), 0);
        EXPECT_EQ(s->stepVars().account(), "");
        EXPECT_EQ(s->stepVars().wallClockLimit().hard(), 3600);
        EXPECT_EQ(s->trace(), 0);
        // Filed as they were, for the fixture to take them out.
        if (row.setup == CONTAINER) s->setContainerStep(false);
        if (row.setup == AFFINITY) s->rsetReq().type = RSET_NONE;
        if (row.setup == REMOVED || row.setup == VACATING) markState(s, STATE_IDLE);
    }
    EXPECT_TRUE(ordersOf(JobModifyCmd).empty());
}

// A removed step refuses every operation, even those any state allows.
TEST_F(ModifyJobTest, ARemovedStepRefusesEveryOperation) {
    administrators(true);
    cmStep *s = filed(newJob(myName().c_str()));
    markState(s, STATE_REMOVED);
    for (int op = CONSUMABLE_CPUS; op <= JOB_TRACE; op++) {
        // Out of range; and the data-staging rule comes first.
        if (op == HX_PARTITION_TYPE || op == HX_USER_LIST || op == DSTG_RESOURCES) continue;
        SCOPED_TRACE(modifyKeyword(op));
        Record p = request(op, s->id(), 1);
        ModifyReply r = modify(*p);
        EXPECT_EQ(r.codes, std::vector<int>{-20});
    }
    markState(s, STATE_IDLE);
}

TEST_F(ModifyJobTest, AnUnknownStepGetsItsIdentifierBackAndOldToolsNoMessages) {
    Record p = request(ACCOUNT_NO, "node1.99.0", "a");
    p->step_list.insert(string(filed(newJob(myName().c_str()))->id()));
    ModifyReply r = modify(*p);
    EXPECT_EQ(r.ack, -1);
    EXPECT_EQ(r.codes, std::vector<int>{-15});
    EXPECT_EQ(r.ids, std::vector<std::string>{"node1.99.0"});
    EXPECT_TRUE((*log)->contains("Step node1.99.0 does not exist\n"));

    cmStep *plain = filed(newJob(myName().c_str()));
    for (int version : {149, 150}) {
        SCOPED_TRACE(version);
        Record d = request(DSTG_RESOURCES, plain->id(), "ConsumableCpus(1)");
        ModifyReply m = modify(*d, version);
        EXPECT_EQ(m.codes, std::vector<int>{-28});
        EXPECT_EQ(m.has_messages, version == 150);
        if (version == 150) {
            ASSERT_EQ(m.messages.size(), 1u);
            EXPECT_NE(m.messages[0].find("7316-214 Cannot modify the \"dstg_resources\" keyword "
                                         "for step " +
                                         std::string(plain->id())),
                      std::string::npos);
        }
    }
}

TEST_F(ModifyJobTest, CodesOutOfRangeGetNoReply) {
    cmStep *s = filed(newJob(myName().c_str()));
    for (int op : {0, 19, 20, 25, -1}) {
        SCOPED_TRACE(op);
        Record p = request(op, s->id(), 1);
        EXPECT_FALSE(modify(*p).replied);
    }
    EXPECT_TRUE((*log)->contains("Unknown modify command type\n"));
}

TEST_F(ModifyJobTest, OnlyAnAdministratorSetsTheTraceWindow) {
    Record p = request(DYNAMIC_TRACE, "");
    ArrayElement *window = new ArrayElement(ZV_IntegerType);
    window->append(Element::allocate_int(1000));
    window->append(Element::allocate_int(50));
    p->addValue(window);
    window->deallocate();
    ModifyReply refused = modify(*p);
    EXPECT_EQ(refused.ack, -1);
    EXPECT_EQ(refused.codes, std::vector<int>{-13});
    EXPECT_FALSE((*log)->contains("5U0 dynamic trace here\n"));

    administrators(true);
    EXPECT_EQ(modify(*p).ack, -3);
    EXPECT_TRUE((*log)->contains("5U0 dynamic trace start time 1000, duration 50\n"));
}

// The changes an owner or an administrator makes, each forwarded with the
// verified requester in the record.
TEST_F(ModifyJobTest, ChangesAreMadeAndForwardedAsTheVerifiedRequester) {
    administrators(true);
    cmStep *other = filed(newJob("daemon"));
    Record account = request(ACCOUNT_NO, other->id(), "acct7");
    EXPECT_EQ(modify(*account).ack, 0);
    EXPECT_EQ(other->stepVars().account(), "acct7");

    cmStep *s = filed(newJob(myName().c_str()));
    Record prio = request(SYSPRIO, s->id(), 77);
    EXPECT_EQ(modify(*prio).ack, 0);
    EXPECT_TRUE(s->sysprioFixed());
    EXPECT_EQ(s->sysprio(), 77);
    EXPECT_EQ(s->queueSysprio(), 77);
    EXPECT_TRUE(admitted(s));
    EXPECT_TRUE(passRequested());

    Record date = request(STARTDATE, s->id(), 1600000000);
    EXPECT_EQ(modify(*date).ack, 0);
    EXPECT_EQ(s->stepVars().startdate(), 1600000000);
    EXPECT_TRUE(admitted(s));

    Record keep = request(STEP_PREEMPTABLE, s->id(), 2);
    const int before = s->isPreemptable();
    EXPECT_EQ(modify(*keep).ack, 0);
    EXPECT_EQ(s->isPreemptable(), before);
    Record on = request(STEP_PREEMPTABLE, s->id(), 1);
    EXPECT_EQ(modify(*on).ack, 0);
    EXPECT_EQ(s->isPreemptable(), 1);
    Record off = request(STEP_PREEMPTABLE, s->id(), 0);
    EXPECT_EQ(modify(*off).ack, 0);
    EXPECT_EQ(s->isPreemptable(), 0);

    setState(s, STATE_RUNNING);
    Record trace = request(JOB_TRACE, s->id(), 1);
    EXPECT_EQ(modify(*trace).ack, 0);
    EXPECT_EQ(s->trace(), 1);

    std::vector<FakeSchedd::Order> told = modifyOrders(7);
    ASSERT_EQ(told.size(), 7u);
    EXPECT_EQ(told[0].step, other->id());
    EXPECT_EQ(told[0].text, myName());
    EXPECT_EQ(told[0].operations, std::vector<int>{ACCOUNT_NO});
    EXPECT_EQ(told[6].operations, std::vector<int>{JOB_TRACE});
}

TEST_F(ModifyJobTest, AnIdleStepsLimitsGrowWithTheInitialOnes) {
    administrators(true);
    cmStep *s = filed(newJob(myName().c_str()));
    setLimits(s, 3600, 3000);
    Record p = request(WCLIMIT_ADD_MIN, s->id(), 10);
    EXPECT_EQ(modify(*p).ack, 0);
    EXPECT_EQ(s->stepVars().wallClockLimit().hard(), 4200);
    EXPECT_EQ(s->stepVars().wallClockLimit().soft(), 3600);
    EXPECT_EQ(s->stepVars().origWallClockLimit().hard(), 4200);
    EXPECT_EQ(s->stepVars().origWallClockLimit().soft(), 3600);
    EXPECT_TRUE(admitted(s));

    // Many minutes are counted in 64 bits and saturate.
    Record many = request(WCLIMIT_ADD_MIN, s->id(), INT_MAX);
    EXPECT_EQ(modify(*many).ack, 0);
    EXPECT_EQ(s->stepVars().wallClockLimit().hard(), INT_MAX);

    cmStep *soft_only = filed(newJob(myName().c_str()));
    setLimits(soft_only, -1, 1000);
    Record raise = limits(soft_only->id(), 5000, 2000);
    EXPECT_EQ(modify(*raise).ack, 0);
    EXPECT_EQ(soft_only->stepVars().wallClockLimit().hard(), -1);
    EXPECT_EQ(soft_only->stepVars().wallClockLimit().soft(), 2000);

    cmStep *same = filed(newJob(myName().c_str()));
    setLimits(same, 3600, 1000);
    Record equal = limits(same->id(), 3600, 2000);
    EXPECT_EQ(modify(*equal).codes, std::vector<int>{-35});
    EXPECT_EQ(same->stepVars().wallClockLimit().soft(), 1000);

    cmStep *unlimited = filed(newJob(myName().c_str()));
    setLimits(unlimited, INT_MAX, INT_MAX);
    Record none = request(WCLIMIT_ADD_MIN, unlimited->id(), 10);
    EXPECT_EQ(modify(*none).ack, 0);

    std::vector<FakeSchedd::Order> told = modifyOrders(3);
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[0].operations, std::vector<int>{WCLIMIT_ADD_MIN + MODIFY_HARD_LIMIT_CHANGED +
                                                   MODIFY_SOFT_LIMIT_CHANGED});
    EXPECT_EQ(told[2].step, soft_only->id());
    EXPECT_EQ(told[2].operations, (std::vector<int>{WALL_CLOCK_LIMIT, MODIFY_SOFT_LIMIT_CHANGED}));
}

TEST_F(ModifyJobTest, ARunningStepIsRefiledUnderItsNewEndTime) {
    administrators(true);
    cmStep *s = filed(newJob(myName().c_str()));
    setLimits(s, 3600, 3000);
    setState(s, STATE_RUNNING);
    // Far ahead: the queue's own thread leaves it be.
    const int end = static_cast<int>(time(nullptr)) + 30 * 86400;
    s->set_expected_end_time(end + 3600);
    s->set_soft_limit_end_time(end + 3000);
    cm::thecm->wallclockhardqueue.enqueue(s);

    Record p = request(WCLIMIT_ADD_MIN, s->id(), 10);
    EXPECT_EQ(modify(*p).ack, 0);
    EXPECT_EQ(s->stepVars().wallClockLimit().hard(), 4200);
    EXPECT_EQ(s->get_expected_end_time(), end + 4200);
    EXPECT_EQ(s->get_soft_limit_end_time(), end + 3600);
    EXPECT_NE(cm::thecm->wallclockhardqueue.dequeue(s), 0);
    EXPECT_TRUE((*log)->contains("Step " + std::string(s->id()) +
                                 " is not in Soft Wall Clock Limit queue.\n"));

    // The external scheduler keeps no wall-clock queues.
    Scheduler *kept = cm::thecm->the_scheduler;
    HoldandDefer external;
    external.internal_scheduler = API_ALGO;
    cm::thecm->the_scheduler = &external;
    Record q = request(WCLIMIT_ADD_MIN, s->id(), 1);
    EXPECT_EQ(modify(*q).ack, 0);
    cm::thecm->the_scheduler = kept;
    EXPECT_EQ(s->stepVars().wallClockLimit().hard(), 4260);
    EXPECT_EQ(s->get_expected_end_time(), end + 4260);
    EXPECT_FALSE((*log)->contains("Step " + std::string(s->id()) +
                                  " is not in Hard Wall Clock Limit queue.\n"));
    EXPECT_EQ(cm::thecm->wallclockhardqueue.dequeue(s), 0);

    std::vector<FakeSchedd::Order> told = modifyOrders(2);
    ASSERT_EQ(told.size(), 2u);
    const int both = MODIFY_HARD_LIMIT_CHANGED + MODIFY_SOFT_LIMIT_CHANGED;
    EXPECT_EQ(told[0].operations, std::vector<int>{WCLIMIT_ADD_MIN + both});
    EXPECT_EQ(told[1].operations,
              std::vector<int>{WCLIMIT_ADD_MIN + MODIFY_EXTERNAL_SCHEDULER + both});
}

}  // namespace

// The cancel request: the verified requester removes the steps it may, the
// reply comes before any change, a refusal of any step removes none, and a
// request that finds nothing says so.
#include "cm/request/RemoveCommand.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/CmdParms.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/UserIdentity.h"
#include "lib/sdo/Element.h"
#include "tests/cm/cmAdmissionFixture.h"
#include "tests/peers/InboundPair.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMunged.h"

namespace {

std::string myName() {
    return getpwuid(getuid())->pw_name;
}

// The two ends of a TCP loopback connection: the client's, the daemon's.
bool tcpPair(int &client, int &server) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bool ok = bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
              listen(listener, 1) == 0 &&
              getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len) == 0;
    client = socket(AF_INET, SOCK_STREAM, 0);
    ok = ok && connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    server = ok ? accept(listener, nullptr, nullptr) : -1;
    close(listener);
    return server >= 0;
}

// A credential for a cancel request made as nobody.
bool nobodysCredential(Vector<unsigned int> &data) {
    return TestMunged::credentialAs("nobody", zv_route_word(ZV_XactCommand, ZV_XactCM, RemoveCmd),
                                    data);
}

class RemoveCommandTest : public AdmissionFixture {
protected:
    void SetUp() override {
        log = std::make_unique<LogCapture>(DBG_ALWAYS | DBG_DETAIL);
        AdmissionFixture::SetUp();
        delete process->the_scheduler;
        process->the_scheduler = new HoldandDefer;
        schedd = dynamic_cast<cmMachine *>(Machine::find_machine("node1"));
        ASSERT_NE(schedd, nullptr);
        queue = std::make_unique<MachineQueue>(schedd, ZV_XactSchedd, "127.0.0.1", 1);
        queue->setCaptureSink([this](OutboundTransAction &tx) {
            if (tx.getCommand() != JobTerminateCmd && tx.getCommand() != JobNotRunCmd) return 1;
            std::lock_guard<std::mutex> hold(mtx);
            sent.push_back(tx.getCommand());
            return 1;
        });
        schedd->setScheddQueue(queue.get());
        mine = newJob(1, myName().c_str());
        theirs = newJob(2, "daemon");
    }
    void TearDown() override {
        queue->waitIdle(10000);
        queue->stop();
        schedd->setScheddQueue(nullptr);
        cm::thecm->lockQueues("test");
        for (cmStep *s : filed_steps) {
            s->stepLock().p();
            cm::thecm->dequeue_step(s);
            s->stepLock().v();
            s->cm_job = nullptr;
            string id(s->id());
            process->global_steppath.dequeue(&id);
        }
        cm::thecm->unlockQueues("test");
        for (cmJob *j : jobs) {
            string key(j->id());
            process->jobpath.dequeue(&key);
            j->rel_ref("test");
        }
        schedd->rel_ref("test");
        AdmissionFixture::TearDown();
        log.reset();
    }

    cmJob *newJob(int number, const char *owner) {
        cmJob *j = dynamic_cast<cmJob *>(Job::createNew());
        j->get_ref("test");
        j->scheddHost("node1");
        j->number(number);
        j->createId();
        j->credentialUser(owner);
        string key(j->id());
        EXPECT_EQ(process->jobpath.enqueue(j, &key), 1);
        jobs.push_back(j);
        return j;
    }
    // A step of the job, filed where its state says and indexed.
    cmStep *filed(cmJob *j, Step::state_code state = STATE_IDLE) {
        cmStep *s = step("ann", "default", 0, 0);
        s->id((std::string(j->id()) + "." + std::to_string(j->stepCount())).c_str());
        s->insertState(state);
        j->addStep(s);
        s->cm_job = j;
        j->job_new();
        s->cmStepFlags(cmStep::ACTIVE_STEP, true);
        enter(s);
        string id(s->id());
        EXPECT_EQ(process->global_steppath.enqueue(s, &id), 1);
        filed_steps.push_back(s);
        return s;
    }
    // Serves the request over a Unix socket pair, whose peer is this
    // process's user.
    PairReply cancel(ZvCancelParms &p) {
        EXPECT_EQ(queue->waitIdle(10000), 0);
        return serveOverPair<RemoveCommand>(schedd, ZV_XactCommand, RemoveCmd,
                                            [&](ZvStream &s) { return Element::route(s, &p); });
    }
    std::vector<int> orders() {
        EXPECT_EQ(queue->waitIdle(10000), 0);
        std::lock_guard<std::mutex> hold(mtx);
        return sent;
    }
    using Record = std::unique_ptr<ZvCancelParms>;
    static Record none() { return std::make_unique<ZvCancelParms>(CmdParms::CMD_FROM_USER); }
    static Record withSteps(std::initializer_list<cmStep *> steps) {
        Record p = none();
        for (cmStep *s : steps) p->step_list.insert(string(s->id()));
        return p;
    }

    // Serves the request over TCP, the requester proven by its credential.
    PairReply cancelOverTcp(ZvCancelParms &p) {
        PairReply r;
        EXPECT_EQ(queue->waitIdle(10000), 0);
        int client = -1, server = -1;
        if (!tcpPair(client, server)) return r;
        ZvStream tool(new FileDesc(client));
        tool.encode();
        int version = ZV_PROTOCOL_VERSION;
        int word = zv_route_word(ZV_XactCommand, ZV_XactCM, RemoveCmd);
        if (tool.route(version) <= 0 || tool.route(word) <= 0 || !Element::route(tool, &p) ||
            !tool.endofrecord(TRUE))
            return r;
        {
            ZvStream s(new FileDesc(server));
            s.decode();
            int v = 0, w = 0;
            if (s.route(v) <= 0 || s.route(w) <= 0) return r;
            s.routeFlag(w);
            CommandDriver<RemoveCommand>::run(s, schedd, nullptr);
        }
        tool.decode();
        r.replied = tool.route(r.ack) > 0;
        return r;
    }

    std::unique_ptr<LogCapture> log;
    cmMachine *schedd = nullptr;
    std::unique_ptr<MachineQueue> queue;
    cmJob *mine = nullptr;
    cmJob *theirs = nullptr;
    std::vector<cmJob *> jobs;
    std::vector<cmStep *> filed_steps;
    std::mutex mtx;
    std::vector<int> sent;  // guarded by mtx
};

TEST_F(RemoveCommandTest, TheOwnerRemovesItsStepAndTheDaemonIsTold) {
    cmStep *s = filed(mine);
    Record p = withSteps({s});
    p->messages = "no longer needed";
    PairReply r = cancel(*p);
    ASSERT_TRUE(r.replied);
    EXPECT_EQ(r.ack, 0);
    EXPECT_EQ(s->state(), STATE_REMOVE_PENDING);
    EXPECT_EQ(orders(), (std::vector<int>{JobTerminateCmd}));
    string text;
    EXPECT_STREQ(s->getMessages(text).c_str(), "no longer needed");
    EXPECT_TRUE((*log)->contains("Removed step " + std::string(s->id()) + ", by user " + myName() +
                                 " from machine node1\n"))
        << (*log)->text();
}

// Over TCP the requester is the one its credential proves: nobody removes
// its own step, not the one of another user; no credential, no request.
TEST_F(RemoveCommandTest, OverTcpTheCredentialNamesTheRequester) {
    if (TestMunged::socket().empty()) GTEST_SKIP() << TestMunged::why();
    if (getuid() != 0) GTEST_SKIP() << "making a credential as nobody needs root";
    ASSERT_EQ(readTestConfiguration(TestMunged::configLine() +
                                    "user default {\n}\ngroup default {\n}\n"
                                    "class default {\n  user default {\n  }\n}\n"
                                    "class batch {\n  user default {\n  }\n}\n"
                                    "class small {\n  user default {\n  }\n}\n"
                                    "machine node1 {\n}\n"),
              0);
    cmJob *nobodys = newJob(3, "nobody");
    cmStep *own = filed(nobodys);
    cmStep *other = filed(theirs);
    Record p = withSteps({own});
    ASSERT_TRUE(nobodysCredential(p->encryption_data));
    PairReply r = cancelOverTcp(*p);
    ASSERT_TRUE(r.replied);
    EXPECT_EQ(r.ack, 0);
    EXPECT_EQ(own->state(), STATE_REMOVE_PENDING);
    EXPECT_EQ(orders(), (std::vector<int>{JobTerminateCmd}));

    Record q = withSteps({other});
    ASSERT_TRUE(nobodysCredential(q->encryption_data));
    EXPECT_EQ(cancelOverTcp(*q).ack, -1);
    EXPECT_TRUE((*log)->contains("User nobody cannot remove step " + std::string(other->id())));

    Record bare = withSteps({other});
    EXPECT_EQ(cancelOverTcp(*bare).ack, -1);
    EXPECT_TRUE((*log)->contains("the request carries no credential")) << (*log)->text();
    EXPECT_EQ(other->state(), STATE_IDLE);
}

TEST_F(RemoveCommandTest, AnotherUsersStepInTheRequestRemovesNoneInEitherOrder) {
    cmStep *own = filed(mine);
    cmStep *other = filed(theirs);
    Record orders_of[] = {withSteps({own, other}), withSteps({other, own})};
    for (Record &order : orders_of) {
        PairReply r = cancel(*order);
        ASSERT_TRUE(r.replied);
        EXPECT_EQ(r.ack, -1);
        EXPECT_EQ(own->state(), STATE_IDLE);
        EXPECT_EQ(other->state(), STATE_IDLE);
    }
    EXPECT_TRUE((*log)->contains("User " + myName() + " cannot remove step " + other->id() + "\n"));
    EXPECT_TRUE(orders().empty());
}

TEST_F(RemoveCommandTest, WhatTheRequestFindsDecidesTheReply) {
    // Keeps the job active, so that no later pass ends it under the test.
    filed(mine);
    cmStep *done = filed(mine, STATE_COMPLETED);
    struct {
        const char *name;
        Record p;
        int ack;
        const char *line;
    } cases[] = {
        {"a completed step", withSteps({done}), 0, "is completed or removed\n"},
        {"an unknown job", none(), RemoveCommand::REMOVE_NOTHING_MATCHED,
         "Job node1.9 does not exist\n"},
        {"no list at all", none(), -1, "Unknown remove command type.\n"},
        {"a record naming another requester", withSteps({done}), -1,
         "Error found processing Remove command.\n"},
    };
    cases[1].p->job_list.insert(string("node1.9"));
    cases[3].p->name = "somebody-else";
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        (*log)->clear();
        PairReply r = cancel(*c.p);
        ASSERT_TRUE(r.replied);
        EXPECT_EQ(r.ack, c.ack);
        EXPECT_TRUE((*log)->contains(c.line)) << (*log)->text();
    }
    EXPECT_EQ(done->state(), STATE_COMPLETED);
    EXPECT_TRUE(orders().empty());
}

TEST_F(RemoveCommandTest, AUserListWinsAndAHostListLimitsIt) {
    cmStep *a = filed(mine);
    cmStep *b = filed(mine);
    Record p = none();
    p->user_list.insert(string(myName().c_str()));
    p->host_list.insert(string("elsewhere"));
    // The step list is not used with a user list.
    p->step_list.insert(string("node1.9.0"));
    PairReply r = cancel(*p);
    ASSERT_TRUE(r.replied);
    EXPECT_EQ(r.ack, RemoveCommand::REMOVE_NOTHING_MATCHED);
    EXPECT_FALSE((*log)->contains("Step node1.9.0 does not exist\n"));
    p->host_list[0] = "node1";
    r = cancel(*p);
    EXPECT_EQ(r.ack, 0);
    EXPECT_EQ(a->state(), STATE_REMOVE_PENDING);
    EXPECT_EQ(b->state(), STATE_REMOVE_PENDING);
    EXPECT_EQ(orders().size(), 2u);
}

TEST_F(RemoveCommandTest, AContainerStepNeedsAnAdministratorOrTheFlag) {
    cmStep *box = filed(mine);
    box->setContainerStep(true);
    Record p = withSteps({box});
    EXPECT_EQ(cancel(*p).ack, 0);
    EXPECT_EQ(box->state(), STATE_IDLE);
    EXPECT_TRUE(
        (*log)->contains("is container step which can not be removed by non-administrator\n"));
    p->flag = 1;
    EXPECT_EQ(cancel(*p).ack, 0);
    EXPECT_EQ(box->state(), STATE_REMOVE_PENDING);
}

// Every selected step the external scheduler never started is not run,
// its daemon told so, and none is terminated.
TEST_F(RemoveCommandTest, UnderTheExternalSchedulerEveryUnstartedInteractiveStepIsNotRun) {
    process->the_scheduler->internal_scheduler = API_ALGO;
    mine->step_type(Job::INTERACTIVE);
    cmStep *a = filed(mine);
    cmStep *b = filed(mine);
    // Keeps the job active, so that no later pass ends it under the test.
    filed(mine);
    Record p = withSteps({a, b});
    EXPECT_EQ(cancel(*p).ack, 0);
    EXPECT_EQ(a->state(), STATE_NOTRUN);
    EXPECT_EQ(b->state(), STATE_NOTRUN);
    EXPECT_EQ(orders(), (std::vector<int>{JobNotRunCmd, JobNotRunCmd}));
    string text;
    EXPECT_EQ(std::string(b->getMessages(text).c_str())
                  .find("The job step was canceled by the external scheduler at: "),
              0u);
}

}  // namespace

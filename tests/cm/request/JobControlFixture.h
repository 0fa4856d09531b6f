// Steps of one job-queue daemon, node1, whose orders go over loopback to a
// fake daemon that records them, and the job-control requests served on
// them: over a Unix socket pair (the requester is this process's user) or
// over TCP (the requester is the one a MUNGE credential proves).
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/CommandDriver.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/sdo/Element.h"
#include "tests/cm/cmAdmissionFixture.h"
#include "tests/peers/FakeSchedd.h"
#include "tests/peers/InboundPair.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMunged.h"

inline std::string myName() {
    return getpwuid(getuid())->pw_name;
}

class JobControlFixture : public AdmissionFixture {
protected:
    void SetUp() override {
        log = std::make_unique<LogCapture>(DBG_ALWAYS | DBG_DETAIL | DBG_SCHEDULE);
        AdmissionFixture::SetUp();
        // A pass is only asked for: none runs under the test.
        process->MaxCMInterval = 60;
        ASSERT_TRUE(daemon.ok());
        configure("");
    }
    void TearDown() override {
        queue->waitIdle(10000);
        queue->stop();
        node1->setScheddQueue(nullptr);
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
        AdmissionFixture::TearDown();
        // The fake's thread logs: it ends before the capture does.
        daemon.stop();
        log.reset();
    }

    // The configuration with the lines of extra, node1's daemon at the fake.
    void configure(const std::string &extra) {
        if (queue != nullptr) {
            queue->waitIdle(10000);
            queue->stop();
        }
        ASSERT_EQ(readTestConfiguration(extra + "user default {\n}\ngroup default {\n}\n"
                                                "class default {\n  user default {\n  }\n}\n"
                                                "class batch {\n  user default {\n  }\n}\n"
                                                "machine node1 {\n}\n"),
                  0);
        node1 = dynamic_cast<cmMachine *>(Machine::find_machine("node1"));
        ASSERT_NE(node1, nullptr);
        node1->rel_ref(nullptr);
        queue = std::make_unique<MachineQueue>(node1, ZV_XactSchedd, "127.0.0.1", daemon.port());
        node1->setScheddQueue(queue.get());
    }

    cmJob *newJob(const char *owner) {
        cmJob *j = dynamic_cast<cmJob *>(Job::createNew());
        j->get_ref("test");
        j->scheddHost("node1");
        j->number(static_cast<int>(jobs.size()) + 1);
        j->createId();
        j->credentialUser(owner);
        string key(j->id());
        EXPECT_EQ(process->jobpath.enqueue(j, &key), 1);
        jobs.push_back(j);
        return j;
    }
    // A step of the job by the user records of user, with the flag word and
    // user priority given, filed where its state and flags say and indexed.
    cmStep *filed(cmJob *j, int flags = 0, int prio = 50, const char *user = "ann",
                  int queue_prio = 0) {
        cmStep *s = step(user, "default", prio, queue_prio, static_cast<int>(steps.size()));
        s->id((std::string(j->id()) + "." + std::to_string(j->stepCount())).c_str());
        s->flags(flags);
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

    // Serves a request record over a Unix socket pair, from node1.
    template <class Command, class Record>
    PairReply serve(int code, Record &p) {
        EXPECT_EQ(queue->waitIdle(10000), 0);
        return serveOverPair<Command>(node1, ZV_XactCommand, code,
                                      [&](ZvStream &s) { return Element::route(s, &p); });
    }

    // Serves it over TCP, the record carrying user's credential (none when
    // user is null).
    template <class Command, class Record>
    PairReply serveOverTcp(int code, Record &p, const char *user) {
        PairReply r;
        EXPECT_EQ(queue->waitIdle(10000), 0);
        int word = zv_route_word(ZV_XactCommand, ZV_XactCM, code);
        if (user != nullptr && !TestMunged::credentialAs(user, word, p.encryption_data)) return r;
        int client = -1, server = -1;
        if (!tcpPair(client, server)) return r;
        ZvStream tool(new FileDesc(client));
        tool.encode();
        int version = ZV_PROTOCOL_VERSION;
        if (tool.route(version) <= 0 || tool.route(word) <= 0 || !Element::route(tool, &p) ||
            !tool.endofrecord(TRUE))
            return r;
        {
            ZvStream s(new FileDesc(server));
            s.decode();
            int v = 0, w = 0;
            if (s.route(v) <= 0 || s.route(w) <= 0) return r;
            s.routeFlag(w);
            CommandDriver<Command>::run(s, node1, nullptr);
        }
        tool.decode();
        r.replied = tool.route(r.ack) > 0;
        return r;
    }
    // Why a test over TCP cannot run here; empty when it can.
    static std::string tcpUnavailable() {
        if (TestMunged::socket().empty()) return TestMunged::why();
        if (getuid() != 0) return "making a credential as nobody needs root";
        return "";
    }

    // The orders the fake daemon received, once every order queued went.
    std::vector<FakeSchedd::Order> orders() {
        EXPECT_EQ(queue->waitIdle(10000), 0);
        return daemon.orders();
    }
    std::vector<FakeSchedd::Order> ordersOf(int code) {
        std::vector<FakeSchedd::Order> of;
        for (const FakeSchedd::Order &o : orders())
            if (o.code == code) of.push_back(o);
        return of;
    }
    // Whether a negotiation pass was asked for since the last call.
    bool passRequested() {
        bool posted = process->cm_event.isPosted() != 0;
        process->cm_event.reset();
        return posted;
    }
    static int flagsOf(cmStep *s) {
        s->stepLock().pr();
        int f = s->flags();
        s->stepLock().v();
        return f;
    }

    std::unique_ptr<LogCapture> log;
    FakeSchedd daemon;
    std::unique_ptr<MachineQueue> queue;
    std::vector<cmJob *> jobs;
    std::vector<cmStep *> filed_steps;

private:
    // The two ends of a TCP loopback connection: the client's, the daemon's.
    static bool tcpPair(int &client, int &server) {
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
};

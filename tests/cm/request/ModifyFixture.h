// The job modification request served over a socket pair from a tool as
// its requester, the reply read as the tool reads it, and the orders the
// step's fake job-queue daemon received.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/request/ModifyJobCommand.h"
#include "lib/config/ZvModifyParms.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/sdo/ElementKinds.h"
#include "tests/cm/request/JobControlFixture.h"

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
inline bool readArray(ZvStream &s, std::vector<std::string> *texts, std::vector<int> *ints) {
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
        // Their run classes name class records that end with the test.
        node1->machineLock().p();
        deleteAllRecords(node1->runclasspath);
        node1->machineLock().v();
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
    static Record request64(int op, const std::string &step, int64_t value) {
        Record p = request(op, step);
        Element *e = Element::allocate_int64(value);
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

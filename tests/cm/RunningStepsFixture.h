// A central manager with machines of the configuration's registry held and
// steps running on them, for tests of the orders that tell job-queue daemons
// their machines went down, which the send queues record; every reference
// taken is given back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/core/cmVerifyStartd.h"
#include "cm/daemon/MachineDownCommand.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/thread/ThreadPool.h"
#include "tests/cm/cmTestConfig.h"

// One order as a send queue got it: the daemon's machine and the code, and
// for a machine-down order its step and the machines that went down.
struct SentOrder {
    std::string peer;
    int code;
    std::string step;
    std::vector<std::string> names;
    bool operator==(const SentOrder &o) const {
        return peer == o.peer && code == o.code && step == o.step && names == o.names;
    }
};

class RunningStepsTest : public ::testing::Test {
protected:
    void TearDown() override {
        MachineQueue::setDefaultCaptureSink(nullptr);
        process->local_queues.clear();
        for (cmStep *s : steps)
            for (cmMachine *m : held)
                if (m->runningstepspath.locate_value(s, nullptr) != nullptr)
                    m->runningstepspath.delete_element();
        process->verify_queues.clear();
        delete process->cm_thread_pool;
        delete process->globalCMFairShareHashtable;
        process.reset();
        for (cmStep *s : steps) s->rel_ref("test");
        for (cmMachine *m : held) m->rel_ref("test");
    }

    // The registry's machine, held until the test ends; null when unknown.
    cmMachine *hold(const char *name) {
        cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine(name));
        if (m != nullptr) held.push_back(m);
        return m;
    }
    cmMachine *machine(const char *name) {
        for (cmMachine *m : held)
            if (std::string(m->name()) == name) return m;
        return nullptr;
    }
    // A step held by the job-queue daemon on schedd, running on the
    // machines given.
    cmStep *running(const char *id, cmMachine *schedd, const std::vector<cmMachine *> &on) {
        cmStep *s = new cmStep;
        s->id(id);
        s->get_ref("test");
        schedd->get_ref("test step");
        s->cm_machine = schedd;
        for (cmMachine *m : on) {
            m->runningstepspath.locate_value(s, nullptr);
            m->runningstepspath.insert_element(s);
        }
        steps.push_back(s);
        return s;
    }

    // Every send queue records its orders instead of sending them.
    void captureOrders() {
        MachineQueue::setDefaultCaptureSink([this](OutboundTransAction &tx) {
            SentOrder o{"", tx.getCommand(), "", {}};
            if (auto *one = dynamic_cast<VerifyStartdOutboundTransaction *>(&tx))
                o.peer = one->name().c_str();
            if (auto *down = dynamic_cast<MachineDownCommand *>(&tx)) {
                o.peer = down->destinationHost().c_str();
                o.step = down->stepId().c_str();
                for (int i = 0; i < down->names().size(); i++)
                    o.names.push_back(down->names()[i].c_str());
            }
            std::lock_guard<std::mutex> hold(mtx);
            sent.push_back(o);
            return 1;
        });
    }
    // The orders recorded so far, once the send queues are idle.
    std::vector<SentOrder> sentOrders() {
        for (auto &q : process->verify_queues) EXPECT_EQ(q->waitIdle(10000), 0);
        std::lock_guard<std::mutex> hold(mtx);
        return sent;
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    std::vector<cmMachine *> held;
    std::vector<cmStep *> steps;

private:
    std::mutex mtx;
    std::vector<SentOrder> sent;  // guarded by mtx
};

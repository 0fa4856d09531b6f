// A central manager with machines of the configuration's registry held and
// steps running on them, for tests of the orders that tell job-queue daemons
// their machines went down; every reference taken is given back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/MachineDownCommand.h"
#include "cm/cm.h"
#include "cm/cmFairShare.h"
#include "cm/cmMachine.h"
#include "cm/cmStep.h"
#include "lib/thread/ThreadPool.h"
#include "tests/cm/cmTestConfig.h"

class RunningStepsTest : public ::testing::Test {
protected:
    void TearDown() override {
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

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    std::vector<cmMachine *> held;
    std::vector<cmStep *> steps;
};

// The daemon, step and machine names of a machine-down order; false for any
// other order.
inline bool machineDownOrder(OutboundTransAction &tx, std::string &peer, std::string &step,
                             std::vector<std::string> &names) {
    auto *down = dynamic_cast<MachineDownCommand *>(&tx);
    if (down == nullptr) return false;
    peer = down->destinationHost().c_str();
    step = down->stepId().c_str();
    for (int i = 0; i < down->names().size(); i++) names.push_back(down->names()[i].c_str());
    return true;
}

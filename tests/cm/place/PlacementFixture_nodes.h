// A central manager with twelve configured machines pn01 .. pn12 and the
// class pn, for the node placement tests: steps of chosen node
// requirements, candidate solutions with the check caches the placement
// driver makes, and allocations of machines as the walk makes them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/Accumulator.h"
#include "cm/place/SchedStructs.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/job/Node.h"
#include "lib/job/StepScheduleResult.h"
#include "lib/job/Task.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/BitVector.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/cm/cmTestConfig.h"

class NodesPlacementFixture : public ::testing::Test {
protected:
    static constexpr const char *CLASS = "pn";
    static constexpr int MACHINES = 12;

    // One node requirement: machines min .. max, tasks per machine.
    struct NodeSpec {
        int min, max, tasks;
    };

    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        std::string text = std::string("class ") + CLASS + " {\n}\n";
        // Machine 2 (pn02) alone has more than 4 CPUs, for preferences that name it.
        for (int i = 1; i <= MACHINES; i++)
            text += "machine " + machineName(i) + (i == 2 ? " {\n  CPUS = 8\n}\n" : " {\n}\n");
        ASSERT_EQ(cfg.read(text + extraConfig()), 0);
        hard = std::make_unique<Hard>();
        hard->NumberOfBits = 64;
        StepScheduleResult::setCurrent(&pass);
        string drained;
        SchedulingReasons::getReport(drained);
    }
    void TearDown() override {
        StepScheduleResult::setCurrent(nullptr);
        hard.reset();
        for (Accumulator *a : accs) a->rel_ref("test");
        for (cmStep *s : steps) s->rel_ref("test");
        ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
        for (cmMachine *m : on_path) process->dequeue_serverpath(m);
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
        for (cmMachine *m : held) {
            deleteAllRecords(m->runclasspath);
            m->rel_ref("test");
        }
        deleteClassRecords(*process);
        delete process->globalCMFairShareHashtable;
    }

    // More of the global configuration, for fixtures built on this one.
    virtual std::string extraConfig() const { return ""; }
    static std::string name(int i) { return (i < 10 ? "pn0" : "pn") + std::to_string(i); }
    // Machine i's name in the configuration. Every reading looks each name
    // up, so a fixture whose tests never name a machine may give numeric
    // ones, which resolve without a name server.
    virtual std::string machineName(int i) const { return name(i); }

    // Machine i, referenced until the test ends.
    cmMachine *machine(int i) {
        auto *m = dynamic_cast<cmMachine *>(Machine::find_machine(machineName(i).c_str()));
        EXPECT_NE(m, nullptr) << machineName(i);
        if (m != nullptr) held.push_back(m);
        return m;
    }
    // The same, idle on the server list with slots starters for the class
    // and unchanged since long ago, numbered in the process.
    cmMachine *idleMachine(int i, int slots = 4) {
        cmMachine *m = machine(i);
        if (m == nullptr) return nullptr;
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        m->domain_changed = 1;
        m->max_starters = slots;
        m->get_runclass(process->classpath.do_get(CLASS))->max_count = slots;
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
        process->enqueue_serverpath(m);
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
        on_path.push_back(m);
        process->lockMachineNumber("test");
        if (process->MachineNumber <= m->index_number) process->MachineNumber = m->index_number + 1;
        process->unlockMachineNumber("test");
        return m;
    }

    // A step of the class, one node requirement per entry, referenced until
    // the test ends.
    cmStep *step(const char *id, const std::vector<NodeSpec> &specs) {
        auto *s = new cmStep;
        s->get_ref("test");
        steps.push_back(s);
        s->id(id);
        s->class_rec = process->classpath.do_get(CLASS);
        for (const NodeSpec &spec : specs) {
            auto *n = new Node;
            n->instances(spec.min, spec.max);
            n->addTask(new Task(Task::UNSPECIFIED, spec.tasks));
            s->addNode(n);
        }
        return s;
    }
    static Node *nodeOf(cmStep *s, int i) {
        UiList<Node>::cursor_t c = nullptr;
        Node *n = s->getFirstNode(c);
        while (n != nullptr && i-- > 0) n = s->getNextNode(c);
        return n;
    }
    // Sets bits as the machine vector of node i, making the vector first.
    void vector(cmStep *s, int i, const std::vector<int> &bits) {
        while (s->step_vector.size() <= i) {
            int at = s->step_vector.size();
            s->step_vector.resize(at + 1);
            s->step_vector[at] = new BitVector(hard->NumberOfBits);
        }
        for (int b : bits) s->step_vector[i]->set(b);
    }

    // The step's solution for one fabric, with the driver's check caches.
    Accumulator *solution(cmStep *s) {
        auto *a = new Accumulator(s->nodeCount());
        a->get_ref("test");
        accs.push_back(a);
        for (int i = 0; i < s->nodeCount(); i++) {
            a->stepVector_checkHistory[i] = new BitVector(hard->NumberOfBits);
            a->stepVector_reusable[i] = new BitVector(hard->NumberOfBits);
        }
        a->stepVector_unusable = new BitVector(hard->NumberOfBits);
        return a;
    }
    // An allocation of m appended to list, which holds its one reference.
    static Machine_Allocation *allocate(UiList<Machine_Allocation> &list, cmMachine *m) {
        auto *alloc = new Machine_Allocation;
        alloc->cm_machine = m;
        alloc->get_ref("test list");
        list.insert_last(alloc);
        return alloc;
    }
    static std::vector<std::string> names(const UiList<Machine_Allocation> &list) {
        std::vector<std::string> out;
        for (Machine_Allocation *a : list) out.push_back(a->cm_machine->name());
        return out;
    }

    // schedule_by_nodes as the driver calls it: the step's lock held as a
    // promotable read lock, the server list and the queues locked.
    int placeByNodes(cmStep *s, Accumulator *a, int whatfor = 0) {
        ZV_LOCK_READ(process->serverpath.lock, "serverpath");
        cm::thecm->lockQueues("test");
        ZV_STEP_LOCK_READ_PROMOTABLE(s->stepLock(), s->id());
        int rc = hard->schedule_by_nodes(s, a, 0, whatfor);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        cm::thecm->unlockQueues("test");
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
        return rc;
    }
    static std::string reasons() {
        string out;
        SchedulingReasons::getReport(out);
        return out.c_str();
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    std::unique_ptr<Hard> hard;
    StepScheduleResult pass;
    std::vector<cmMachine *> held;
    std::vector<cmMachine *> on_path;
    std::vector<cmStep *> steps;
    std::vector<Accumulator *> accs;
};

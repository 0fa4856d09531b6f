// A small cluster on the server path for the server-path walk: machines
// w1 .. w6 (w2 with 8 CPUs, w6 with a START that never holds), each with 4
// starters for the class batch, idle at V0; steps of chosen node
// requirements with every machine in their vectors, and candidate solutions
// with their check caches, as node placement makes them.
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
#include "lib/job/Task.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "lib/util/BitVector.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/cm/cmTestConfig.h"

// Builds the cluster that the walk tests run Hard::schedule_by_serverpath on. SetUp reads the
// configuration, empties the machines' counters, puts them on the server path and then sizes the
// bit vectors from their index numbers. A test makes steps with step() and solutions with
// candidate(), passes both to walk(), and reads the outcome through names(), marked() and
// reasons(). Steps and candidates must be made after SetUp, because they copy everyone and use
// bits. The fixture holds one reference on each step and candidate and gives it back in TearDown.
class WalkFixture : public ::testing::Test {
protected:
    struct NodeSpec {
        // These bounds become the node's instance range, while instances below counts the
        // instances of its single task.
        int min, max;
        int instances = 1;
    };

    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        ASSERT_EQ(config.read("class batch {\n}\n"
                              "machine w1 {\n}\nmachine w2 {\n  CPUS = 8\n}\nmachine w3 {\n}\n"
                              "machine w4 {\n}\nmachine w5 {\n}\n"
                              "machine w6 {\n  START = NoSuchName > 1\n}\n"),
                  0);
        hard.internal_scheduler = HARD_ALGO;
        ZV_LOCK_WRITE(process->classpath.lock, "classpath");
        cls = process->classpath.do_get("batch");
        ZV_LOCK_RELEASE(process->classpath.lock, "classpath");
        // The path lock is held across the whole loop because each pass enqueues a machine; the
        // machine locks are taken inside it, in that order.
        ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
        for (const char *name : {"w1", "w2", "w3", "w4", "w5", "w6"}) {
            auto *m = dynamic_cast<cmMachine *>(Machine::find_machine(name, 0));
            if (m == nullptr) {
                // A missing machine is recorded and skipped, not asserted on, since an ASSERT
                // would return from SetUp with the path lock still held.
                ADD_FAILURE() << name << " is not configured";
                continue;
            }
            idle(m);
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            m->max_starters = 4;
            m->get_runclass(cls)->max_count = 4;
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
            process->enqueue_serverpath(m);
            machines.push_back(m);
            // Ends one past the highest index number, so that each machine's bit fits: a highest
            // index of 5 gives 6 bits.
            if (m->index_number >= bits) bits = m->index_number + 1;
        }
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
        hard.NumberOfBits = bits;
        everyone = BitVector(bits);
        for (cmMachine *m : machines) everyone.set(m->index_number);
        string ignored;
        SchedulingReasons::getReport(ignored);
    }
    void TearDown() override {
        for (Accumulator *a : accs) a->rel_ref("test");
        for (cmStep *s : steps) s->rel_ref("test");
        ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
        for (cmMachine *m : machines) {
            // A test may have taken a machine off the path already, so only those still flagged
            // are dequeued.
            if (m->machine_flags & ON_SERVERPATH) process->dequeue_serverpath(m);
            m->machine_flags &= ~ON_SERVERPATH;
        }
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
        for (cmMachine *m : machines) {
            deleteAllRecords(m->runclasspath);
            // Subtracting the count from itself brings it back to 0.
            m->decreaseVirtuallyPreemptedStepCount(m->virtually_preempted_step_count);
            m->set_master_node_exclusive(0);
        }
        virtual_spaces().resetForTesting();
        deleteClassRecords(*process);
        delete process->globalCMFairShareHashtable;
    }

    // Each part is lowered by its own current value. The real part is read only after the virtual
    // one has been lowered, so any effect of the first call on it is taken into account.
    static void zero(ResourceAmount<int> &amount) {
        amount.decreaseVirtual(amount.getVirtual());
        amount.decreaseReal(amount.getReal());
    }
    static void idle(cmMachine *m) {
        for (ResourceAmount<int> *a :
             {&m->exclusive_use, &m->runningStepCount(), &m->tasks_running, &m->dstg_tasks_running})
            zero(*a);
    }
    // Every starter of the machine in use.
    static void busy(cmMachine *m) { m->tasks_running.increaseVirtual(m->max_starters); }

    // Returns null for a name that SetUp did not find, so callers must use one of the configured
    // names.
    cmMachine *machine(const char *name) {
        for (cmMachine *m : machines)
            if (std::string(m->name()) == name) return m;
        return nullptr;
    }

    // A step of the class batch, one node requirement per entry, every
    // machine in each node's vector.
    cmStep *step(const std::vector<NodeSpec> &nodes) {
        auto *s = new cmStep;
        s->get_ref("test");
        steps.push_back(s);
        // The step is already in the list here, so the first one gets w1.1.0 and the second
        // w1.1.1.
        s->id(("w1.1." + std::to_string(steps.size() - 1)).c_str());
        s->class_rec = cls;
        s->stepVars().jobClass("batch");
        for (size_t n = 0; n < nodes.size(); n++) {
            auto *node = new Node;
            node->instances(nodes[n].min, nodes[n].max);
            node->addTask(new Task(Task::UNSPECIFIED, nodes[n].instances));
            s->addNode(node);
            // Every node gets its own copy, keyed by its position, so clearing a bit for one node
            // leaves the other nodes and everyone as they were.
            s->step_vector[static_cast<int>(n)] = new BitVector(everyone);
        }
        s->max_cluster_tasks_virtual = 1000;
        return s;
    }
    // Counts from 0 and returns null when the step has fewer nodes than asked for.
    static Node *nodeOf(cmStep *s, int n) {
        UiList<Node>::cursor_t c = nullptr;
        Node *node = s->getFirstNode(c);
        while (n-- > 0 && node != nullptr) node = s->getNextNode(c);
        return node;
    }

    // A candidate with empty caches, needing every node's maximum.
    Accumulator *candidate(cmStep *s, bool caches = true) {
        // One entry per task entry of the step's nodes, as the step sizes
        // its solutions.
        int entries = 0;
        for (int n = 0; n < s->nodeCount(); n++) entries += nodeOf(s, n)->taskCount();
        auto *a = new Accumulator(entries);
        a->get_ref("test");
        accs.push_back(a);
        // Two node requirements with maxima 2 and 3 add 5 workers.
        for (int n = 0; n < s->nodeCount(); n++) a->workers_needed += nodeOf(s, n)->maxInstances();
        if (caches) {
            for (int n = 0; n < s->nodeCount(); n++) {
                a->stepVector_checkHistory[n] = new BitVector(bits);
                a->stepVector_reusable[n] = new BitVector(bits);
            }
            // There is one unusable vector for the whole candidate, whereas the two above are kept
            // per node.
            a->stepVector_unusable = new BitVector(bits);
        }
        return a;
    }

    // A null path means the process's own server path. The caches and the solution being filled
    // are separate arguments, so a test can pass one candidate for both or reuse the caches of an
    // earlier one.
    int walk(cmStep *s, Accumulator *caches, Accumulator *into, int whatfor = 0,
             BTreeManager<cmMachine, cmMachine> *path = nullptr) {
        return hard.schedule_by_serverpath(s, caches, into, path ? path : &process->serverpath,
                                           everyone, 0, whatfor, nullptr, nullptr);
    }

    static std::vector<std::string> names(UiList<Machine_Allocation> &list) {
        std::vector<std::string> out;
        UiList<Machine_Allocation>::cursor_t c = nullptr;
        for (Machine_Allocation *a = list.next(c); a != nullptr; a = list.next(c))
            out.push_back(a->cm_machine->name());
        return out;
    }
    // The names come in server-path order, not bit order, and a null vector gives an empty list.
    std::vector<std::string> marked(const BitVector *v) const {
        std::vector<std::string> out;
        for (cmMachine *m : machines)
            if (v != nullptr && v->isSet(m->index_number)) out.push_back(m->name());
        return out;
    }
    static std::string reasons() {
        string out;
        SchedulingReasons::getReport(out);
        return out.c_str();
    }

    std::unique_ptr<cm> process;
    cmTestConfig config;
    Hard hard;
    ClassRec *cls = nullptr;
    std::vector<cmMachine *> machines;  // in server-path order
    std::vector<cmStep *> steps;
    std::vector<Accumulator *> accs;
    int bits = 0;
    BitVector everyone;
};

// The full checks of one walk: each logs this line once on entry.
constexpr const char *CHECK_ENTERED =
    "int Scheduler::check_resources(Node*, Machine_Allocation*, bool): Entered\n";

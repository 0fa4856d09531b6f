// The machines of a step's nodes: processor assignment through the pool,
// the host map, and the tests whether a step uses or shares machines.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "cm/timed/AssignCpuUsagesWorkItem.h"
#include "lib/thread/ThreadPool.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/BitArrays.h"
#include "tests/support/LogCapture.h"

namespace {

// Fixture that keeps one reference on each step and machine it hands out, so a test can drop its
// pointers freely. The virtual spaces are reached through a global function and outlast a test, so
// they are reset both before and after each one.
class CmStepMachinesTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        virtual_spaces().resetForTesting();
    }
    void TearDown() override {
        // Steps go first because their nodes refer to the machines. The pool and the hashtable are
        // deleted by hand while process still exists; process itself goes later, with the fixture.
        for (cmStep *s : steps) s->rel_ref("test");
        for (cmMachine *m : held) m->rel_ref("test");
        delete process->cm_thread_pool;
        delete process->globalCMFairShareHashtable;
        virtual_spaces().resetForTesting();
    }

    // Machines of CPUS cpus each, every one reported since start-up.
    std::vector<cmMachine *> configure(const std::vector<std::string> &names, int cpus = 8) {
        std::string text;
        for (const std::string &n : names)
            text += "machine " + n + " {\n  CPUS = " + std::to_string(cpus) + "\n  MCMS = 2\n}\n";
        // EXPECT is used here because the ASSERT macros return without a value and so cannot stand
        // in a function that returns a vector.
        EXPECT_EQ(cfg.read(text), 0);
        std::vector<cmMachine *> out;
        for (const std::string &n : names) {
            cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine(n.c_str()));
            EXPECT_NE(m, nullptr) << n;
            // A machine that is not found fails the test but is left out, so positions in the
            // result match positions in names only when all were found.
            if (m == nullptr) continue;
            // Without this flag processor assignment would pass the machine over; one test clears
            // it again for just that purpose.
            m->machine_flags |= STARTD_RECOVERED;
            held.push_back(m);
            out.push_back(m);
        }
        return out;
    }
    // The default state is one in which a step gets CPUs, so tests that are not about states need
    // not choose one.
    cmStep *newStep(const char *id, Step::state_code state = STATE_RUNNING) {
        cmStep *s = new cmStep;
        s->id(id);
        s->get_ref("test");
        s->state(state);
        steps.push_back(s);
        return s;
    }
    // A node of tasks parallel tasks per instance, instances instances on
    // each of the machines.
    static Node *addNode(cmStep *s, const std::vector<cmMachine *> &machines, int tasks = 1,
                         int instances = 1, bool migration = false) {
        Node *node = new Node;
        node->addTask(new Task(Task::PARALLEL, tasks));
        for (cmMachine *m : machines) {
            Node::machine_cursor_t link = nullptr;
            // The count multiplies the node's tasks on this machine: 2 tasks with 2 instances make
            // 4 tasks, each needing a CPU.
            node->addMachine(m, link)->count(instances);
        }
        // Migration nodes are kept apart from the normal ones, and assignCpuUsages takes one kind
        // or the other, never both in one call.
        if (migration)
            s->addMigrationNode(node);
        else
            s->addNode(node);
        return node;
    }
    // Finds the usage record of machine m under this node. The cursor that stops at m is also the
    // key to its usage, so the walk must return at once; a machine the node lacks gives null.
    static NodeMachineUsage *usageOf(Node *node, cmMachine *m) {
        Node::machine_cursor_t link = nullptr;
        for (Machine *x = node->getFirstMachine(link); x != nullptr; x = node->getNextMachine(link))
            if (x == m) return node->machineUsage(link);
        return nullptr;
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    std::vector<cmMachine *> held;
    std::vector<cmStep *> steps;
};

// Only a pending, starting, running or resume-pending step gets CPUs; each
// task of a node's instances gets its own, and the machine's CPU manager
// holds them all.
TEST_F(CmStepMachinesTest, ProcessorsAreAssignedOnlyInTheStatesThatRunAStep) {
    process->cm_thread_pool = new ThreadPool(3);
    struct Case {
        Step::state_code state;
        bool assigned;
    };
    const Case cases[] = {
        {STATE_PENDING, true},        {STATE_STARTING, true}, {STATE_RUNNING, true},
        {STATE_RESUME_PENDING, true}, {STATE_IDLE, false},    {STATE_HOLD, false},
        {STATE_COMPLETED, false},
    };
    int k = 0;
    for (const Case &c : cases) {
        // Each case gets a machine of its own. CPUs stay charged to a machine's CPU manager, so on
        // a shared one the second case would find 0 to 3 already taken.
        std::string name = "a" + std::to_string(k++);
        cmMachine *m = configure({name})[0];
        cmStep *s = newStep(("h.1." + std::to_string(k)).c_str(), c.state);
        Node *node = addNode(s, {m}, 2, 2);  // 4 tasks of one CPU
        LogCapture log(DBG_SCHEDULE);
        s->assignCpuUsages(0);
        // The line is expected for the states that assign nothing as well, so it shows that the
        // call was made and not that CPUs were given.
        EXPECT_TRUE(log->contains("Assigning CPU usages for machines of step " +
                                  std::string(s->id()) + ".\n"))
            << c.state;
        NodeMachineUsage *u = usageOf(node, m);
        ASSERT_NE(u, nullptr);
        if (c.assigned) {
            // On an empty machine the four tasks get CPUs 0, 1, 2 and 3 in order, one bit in each
            // usage, and the manager holds the union of them.
            ASSERT_EQ(u->cpuUsages().size(), 4) << c.state;
            for (int i = 0; i < 4; i++)
                EXPECT_EQ(setBits(u->cpuUsages()[i]->cpuBArray), std::vector<int>{i});
            EXPECT_EQ(setBits(m->getCpuManager()->usedCpusBArray()),
                      (std::vector<int>{0, 1, 2, 3}));
            EXPECT_TRUE(log->contains("AssignCpuUsages is looking at mach " + name + "\n"));
        } else {
            EXPECT_EQ(u->cpuUsages().size(), 0) << c.state;
            EXPECT_TRUE(setBits(m->getCpuManager()->usedCpusBArray()).empty()) << c.state;
        }
    }
}

// A machine whose execution daemon has not reported since start-up is
// skipped; usages already assigned are charged again as they are; the
// timeline's last interfering position comes back afterwards.
TEST_F(CmStepMachinesTest, UnreportedMachinesAreSkippedAndKeptUsagesAreCharged) {
    process->cm_thread_pool = new ThreadPool(2);
    std::vector<cmMachine *> m = configure({"r1", "r2", "r3"});
    // Clears the flag on r2 alone, so r1 before it and r3 after it show that skipping one machine
    // does not end the work.
    m[1]->machine_flags &= ~STARTD_RECOVERED;
    cmStep *s = newStep("h.2.0");
    Node *node = addNode(s, m, 1, 1);
    NodeMachineUsage *kept = usageOf(node, m[2]);
    SimpleVector<CpuUsage *> given;
    // One usage with two CPUs, 5 and 6. A new assignment on this empty machine would start at CPU
    // 0, so finding 5 and 6 charged proves that the given usage was kept.
    given.insert(new CpuUsage(bits(8, {5, 6})));
    kept->assignAffinityUsages(given);
    // Any value that the assignment would not leave behind by itself serves here; 4 must still be
    // there after the call.
    virtual_spaces().setLastInterferingVirtualSpace(4);
    LogCapture log(DBG_SCHEDULE);
    s->assignCpuUsages(0);
    EXPECT_EQ(virtual_spaces().getLastInterferingVirtualSpace(), 4);
    EXPECT_EQ(usageOf(node, m[0])->cpuUsages().size(), 1);
    EXPECT_EQ(usageOf(node, m[1])->cpuUsages().size(), 0);
    EXPECT_FALSE(log->contains("AssignCpuUsages is looking at mach r2\n"));
    EXPECT_TRUE(setBits(m[1]->getCpuManager()->usedCpusBArray()).empty());
    EXPECT_EQ(kept->cpuUsages().size(), 1);
    EXPECT_EQ(setBits(m[2]->getCpuManager()->usedCpusBArray()), (std::vector<int>{5, 6}));
}

// A machine under two nodes of the step is reached by two items at once:
// each node's tasks get CPUs of their own and the machine counts them all.
TEST_F(CmStepMachinesTest, AMachineUnderTwoNodesGivesEachNodeItsOwnCpus) {
    process->cm_thread_pool = new ThreadPool(8);
    // A minimum of one machine lets the 32 uses, 16 machines under two nodes, be divided among the
    // threads. Many machines give more chances for two items to meet on one of them.
    process->min_machines_per_thread = 1;
    std::vector<std::string> names;
    for (int i = 0; i < 16; i++) names.push_back("w" + std::to_string(i));
    std::vector<cmMachine *> m = configure(names);
    cmStep *s = newStep("h.9.0");
    Node *first = addNode(s, m, 2, 1);
    Node *second = addNode(s, m, 2, 1);
    s->assignCpuUsages(0);
    for (cmMachine *x : m) {
        // Which node gets which CPUs depends on timing: the first may hold 0 and 1 or 2 and 3.
        // Only the four together are fixed, so they are gathered and sorted. Duplicates are kept,
        // so a CPU given to both nodes would show up as, say, 0, 0, 1, 2.
        std::vector<int> both;
        for (Node *n : {first, second}) {
            SimpleVector<CpuUsage *> &cpus = usageOf(n, x)->cpuUsages();
            ASSERT_EQ(cpus.size(), 2) << x->name();
            for (int i = 0; i < cpus.size(); i++)
                for (int b : setBits(cpus[i]->cpuBArray)) both.push_back(b);
        }
        std::sort(both.begin(), both.end());
        EXPECT_EQ(both, (std::vector<int>{0, 1, 2, 3})) << x->name();
        EXPECT_EQ(setBits(x->getCpuManager()->usedCpusBArray()), (std::vector<int>{0, 1, 2, 3}))
            << x->name();
    }
}

// Whatever the split, every machine of every node is reached once, and
// the migration flag picks the migration nodes alone.
TEST_F(CmStepMachinesTest, EveryMachineOfTheChosenNodesIsAssignedOnceWhateverTheSplit) {
    struct Case {
        int threads;
        int min_per_thread;
        bool migration;
    };
    // The normal nodes have 5 machines and the migration node 2. The cases cover a single thread,
    // more than one thread, a minimum of 3 that 5 machines cannot fill twice, and a minimum of 100
    // that is more than there are machines.
    const Case cases[] = {
        {1, 1, false}, {4, 1, false}, {2, 3, false}, {8, 100, false}, {2, 1, true}};
    int k = 0;
    for (const Case &c : cases) {
        // The previous case's pool is deleted before it is replaced; TearDown deletes the last
        // one.
        delete process->cm_thread_pool;
        process->cm_thread_pool = new ThreadPool(c.threads);
        process->min_machines_per_thread = c.min_per_thread;
        // Names carry the case number, so each case begins with machines that have no CPU in use.
        std::vector<std::string> names;
        for (int i = 0; i < 7; i++)
            names.push_back("s" + std::to_string(k) + "_" + std::to_string(i));
        k++;
        std::vector<cmMachine *> m = configure(names);
        cmStep *s = newStep(("h.3." + std::to_string(k)).c_str());
        Node *a = addNode(s, {m[0], m[1], m[2]}, 1, 1);
        Node *b = addNode(s, {m[3], m[4]}, 1, 1);
        Node *mig = addNode(s, {m[5], m[6]}, 1, 1, true);
        s->assignCpuUsages(c.migration ? 1 : 0);
        // With the migration flag the normal nodes must end with no usages, and without it the
        // migration node must.
        int expected_normal = c.migration ? 0 : 1;
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(usageOf(a, m[i])->cpuUsages().size(), expected_normal) << c.threads;
        for (int i = 3; i < 5; i++)
            EXPECT_EQ(usageOf(b, m[i])->cpuUsages().size(), expected_normal) << c.threads;
        for (int i = 5; i < 7; i++)
            EXPECT_EQ(usageOf(mig, m[i])->cpuUsages().size(), c.migration ? 1 : 0) << c.threads;
        // Each machine has a single task under a single node, so a second CPU in use would mean
        // that it was charged twice. Machines of the nodes not chosen have none.
        for (cmMachine *x : m)
            EXPECT_LE(setBits(x->getCpuManager()->usedCpusBArray()).size(), 1u) << x->name();
    }
}

// Nodes 0 to 3 point at hosts 0, 1, 2 and 0. Host hA is named by nodes 0 and 3 and keeps 3. The
// names hB.example.org and hB count as one host, named by nodes 1 and 2, which keeps 2; so three
// listed hosts give two entries.
TEST_F(CmStepMachinesTest, HostmapKeepsOneEntryPerHostWithTheLaterNode) {
    cmStep *s = newStep("h.4.0", STATE_IDLE);
    s->addHostList("hA");
    s->addHostList("hB.example.org");
    s->addHostList("hB");
    for (int index : {0, 1, 2, 0}) {
        Node *n = new Node;
        n->hostListIndex(index);
        s->addNode(n);
    }
    // An entry put in beforehand must be gone afterwards: the map is built anew and not added to.
    s->seldom().hostmap.insert(string("stale"), 9, 1);
    s->buildHostmap();
    EXPECT_EQ(s->seldomOrNone().hostmap.size(), 2u);
    ASSERT_NE(s->seldomOrNone().hostmap.find(string("hA")), nullptr);
    EXPECT_EQ(*s->seldomOrNone().hostmap.find(string("hA")), 3);
    ASSERT_NE(s->seldomOrNone().hostmap.find(string("hB")), nullptr);
    EXPECT_EQ(*s->seldomOrNone().hostmap.find(string("hB.example.org")), 2);
    EXPECT_EQ(s->seldomOrNone().hostmap.find(string("stale")), nullptr);
}

TEST_F(CmStepMachinesTest, UsesMachineByObjectAndByNames) {
    std::vector<cmMachine *> m = configure({"u1", "u2", "u3"});
    cmStep *s = newStep("h.5.0");
    addNode(s, {m[0]});
    addNode(s, {m[1]});
    // The cast picks the overload that takes a machine pointer. Null counts as a machine the step
    // does not use.
    EXPECT_FALSE(s->usesMachine(static_cast<cmMachine *>(nullptr)));
    EXPECT_TRUE(s->usesMachine(m[1]));
    EXPECT_FALSE(s->usesMachine(m[2]));

    struct Case {
        std::vector<std::string> names;
        bool uses;
        std::vector<std::string> missing;
    };
    // In the second case nope1 is logged and passed over, u3 is known but not used, and u2, under
    // the second node, gives true. An unknown name therefore does not end the search.
    const Case cases[] = {
        {{"nope1", "nope2"}, false, {"nope1", "nope2"}},
        {{"nope1", "u3", "u2"}, true, {"nope1"}},
        {{"u3"}, false, {}},
        {{}, false, {}},
    };
    for (const Case &c : cases) {
        Vector<string> names;
        for (const std::string &n : c.names) names.insert(string(n.c_str()));
        LogCapture log(DBG_ALWAYS);
        EXPECT_EQ(s->usesMachine(names), c.uses);
        for (const std::string &n : c.missing)
            EXPECT_TRUE(log->contains(": Machine " + n + " was not found.\n")) << n;
        // The count also rules out a log line for a machine that is known but not used, such as
        // u3.
        EXPECT_EQ(log->count("was not found"), c.missing.size());
    }
}

// The walk covers the whole index, not just its first machine.
TEST_F(CmStepMachinesTest, UsesMachineOverAnIndexOfMachines) {
    std::vector<cmMachine *> m = configure({"i1", "i2", "i3"});
    cmStep *s = newStep("h.5.1");
    addNode(s, {m[2]});
    BTreeManager<cmMachine, cmMachine> index(machine_prio_compare);
    // An empty index holds nothing the step could use, so the answer is false.
    EXPECT_FALSE(s->usesMachine(index));
    for (int i = 0; i < 2; i++) index.enqueue(m[i], nullptr);
    EXPECT_FALSE(s->usesMachine(index));
    // The step's only machine goes in last, after two that it does not use have given false.
    index.enqueue(m[2], nullptr);
    EXPECT_TRUE(s->usesMachine(index));
    // The index ends with this test while the machines live on until TearDown, so they are taken
    // out of it first.
    for (cmMachine *x : m) index.dequeue(x);
}

// The marks that the test uses are clear on both steps' machines after it.
TEST_F(CmStepMachinesTest, SharedMachinesAreFoundAndTheMarksLeftClear) {
    std::vector<cmMachine *> m = configure({"x1", "x2", "x3", "x4"});
    struct Case {
        std::vector<int> mine;
        std::vector<int> theirs;
        bool shares;
    };
    // In the second case the shared machine x2 is last in both lists, so neither walk may stop at
    // its first machine. A step without machines shares none, whichever side it is on.
    const Case cases[] = {
        {{0, 1}, {2, 3}, false},
        {{0, 1}, {3, 1}, true},
        {{}, {0}, false},
        {{2}, {}, false},
    };
    int k = 0;
    for (const Case &c : cases) {
        // Steps of earlier cases live until TearDown and still refer to the same four machines,
        // but only the two steps compared may affect the answer.
        cmStep *a = newStep(("h.6." + std::to_string(k++)).c_str());
        cmStep *b = newStep(("h.6." + std::to_string(k++)).c_str());
        std::vector<cmMachine *> mine, theirs;
        for (int i : c.mine) mine.push_back(m[i]);
        for (int i : c.theirs) theirs.push_back(m[i]);
        addNode(a, mine);
        addNode(b, theirs);
        // A mark of 1 left by earlier work must not pass for a shared machine. In the first case
        // x3 and x4 begin marked, and the answer must still be false.
        for (cmMachine *x : m) x->requirementsOnResourcesMark = 1;  // stale marks
        EXPECT_EQ(a->sharesMachinesWithStep(b), c.shares);
        // Only the machines of the two steps are checked; one that belongs to neither may keep its
        // old mark.
        for (int i : c.mine) EXPECT_EQ(m[i]->requirementsOnResourcesMark, 0);
        for (int i : c.theirs) EXPECT_EQ(m[i]->requirementsOnResourcesMark, 0);
    }
}

TEST_F(CmStepMachinesTest, MigrationMachinesAndTheNodeCursor) {
    std::vector<cmMachine *> m = configure({"g1", "g2", "g3"});
    cmStep *s = newStep("h.7.0");
    Node *first = addNode(s, {m[0]});
    UiList<Node>::cursor_t c = nullptr;
    // With no migration nodes both calls give null and the cursor stays null, although the step
    // does have a normal node.
    EXPECT_EQ(s->cmGetFirstNode(c, true), nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(s->cmGetNextNode(c, true), nullptr);
    // The vector starts with a normal machine in it, so finding it empty shows that the call
    // clears what it was given.
    std::vector<cmMachine *> out = {m[0]};
    s->getMigrationMachines(out);
    EXPECT_TRUE(out.empty());

    // A migration node without machines adds nothing and does not stop the walk. The next node's
    // machines come out in the order they were added, g3 before g2.
    addNode(s, {}, 1, 1, true);
    addNode(s, {m[2], m[1]}, 1, 1, true);
    s->getMigrationMachines(out);
    EXPECT_EQ(out, (std::vector<cmMachine *>{m[2], m[1]}));
    EXPECT_EQ(s->cmGetFirstNode(c, false), first);
    EXPECT_EQ(s->cmGetNextNode(c, false), nullptr);
    // From a null cursor the call for the next node starts at the first one.
    c = nullptr;
    EXPECT_EQ(s->cmGetNextNode(c, false), first);

    // Only the normal nodes lose their machines: first drops to 0 while the migration nodes still
    // give 2.
    s->removeMachines();
    EXPECT_EQ(first->machineCount(), 0);
    s->getMigrationMachines(out);
    EXPECT_EQ(out.size(), 2u);
}

// A work item made without its step or its list ends the process, naming
// what was missing.
TEST_F(CmStepMachinesTest, AnAssignmentItemWithoutItsStepOrListEndsTheProcess) {
    cmStep *s = newStep("node1.1.0");
    // A real but empty list, so that in the first check the step is the only thing missing.
    // EXPECT_DEATH runs each constructor in a child process and matches its error output, so the
    // test itself goes on to the second check.
    SimpleVector<AssignCpuUsagesWorkItem::MachineUse> none;
    EXPECT_DEATH(AssignCpuUsagesWorkItem(nullptr, &none, nullptr),
                 "AssignCpuUsagesWorkItem received a NULL cmStep pointer\\.");
    EXPECT_DEATH(AssignCpuUsagesWorkItem(s, nullptr, nullptr),
                 "AssignCpuUsagesWorkItem received a NULL mlist pointer\\.");
}

}  // namespace

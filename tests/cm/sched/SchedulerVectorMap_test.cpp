// The task-to-machine vector map: the vectors' width, the code and reason of
// each machine, the bits per node, machine groups tested once, reuse of
// unchanged machines, task geometry, host lists, the cluster-wide bound and
// co-scheduled sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/machine/cmMachineGroup.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/queue/UserRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/fwork/RASModule.h"
#include "lib/job/Node.h"
#include "lib/job/StepScheduleResult.h"
#include "lib/job/Task.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/BitVector.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"

namespace {

constexpr int NO_LIMIT = 2147483647;
// The expected reasons spell this name out, so it cannot be changed here alone.
const char *const CLASS = "vmc";

// A kind whose adapter and affinity checks answer per node as a test sets
// them, and count how often they are asked.
class TestKind : public Scheduler {
public:
    // Starts with a width of one 32-bit word; a build raises NumberOfBits when the machine count
    // needs more.
    TestKind() {
        internal_scheduler = HARD_ALGO;
        NumberOfBits = 32;
    }
    // The tests call create_vector_map themselves, so a dispatching pass has nothing to do.
    void do_dispatching() override {}
    using Scheduler::check_adapter_usage;
    // Counts every call, also those for a node without an entry, so the counter shows how many
    // machine tests were really made. An answer of 0 means that the adapters serve no instance.
    int check_adapter_usage(cmStep *, Node *node, Machine_Allocation *,
                            ZvAdapter::_can_service_when, int) override {
        adapter_checks++;
        auto it = adapter_answer.find(node);
        return it == adapter_answer.end() ? NO_LIMIT : it->second;
    }
    // Only the status can be set, with 0 for a fit; the number of instances is left without a
    // bound so that it never decides.
    int check_rset_usage(Node *node, Machine_Allocation *, ZvAdapter::_can_service_when,
                         int &ins) override {
        auto it = rset_answer.find(node);
        ins = NO_LIMIT;
        return it == rset_answer.end() ? 0 : it->second;
    }
    // A value that differs from the base's 0, so the last test can tell which of the two was
    // reached.
    int checkStartClass(cmStep *, cmMachine *, bool) override { return 5; }

    // The key is the address of a node, so the answers can be set only after the step has been
    // built.
    std::map<Node *, int> adapter_answer;
    std::map<Node *, int> rset_answer;
    int adapter_checks = 0;
};

// A step whose REQUIREMENTS may name VmProbe: each evaluation counts.
class ProbedStep : public cmStep {
public:
    // Answers VmProbe with 1, so that the requirement VmProbe == 1 is met, and counts the
    // question. Other names go to cmStep as usual.
    Element *fetch(const char *name) override {
        if (std::string(name) == "VmProbe") {
            probes++;
            return Element::allocate_int(1);
        }
        return cmStep::fetch(name);
    }
    int probes = 0;
};

// Fixture for one build at a time. machine() puts configured machines on the server list, step()
// makes a step with a given need for each node, and build() makes the map under the locks. The
// result is then read from the step through bit(), entry() and reasons().
class VectorMapTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        std::string text = std::string("class ") + CLASS + " {\n}\nclass other {\n}\n";
        for (int i = 1; i <= 12; i++) text += "machine " + name(i) + " {\n}\n";
        text += "machine vmbatch {\n  MACHINE_MODE = interactive\n}\n";
        text += "machine vmone {\n  MAX_STARTERS = 1\n}\n";
        ASSERT_EQ(cfg.read(text), 0);
    }
    // Steps are released first. Machines follow, together with the run classes that were made from
    // the class records, and the class records themselves go last.
    void TearDown() override {
        for (cmStep *s : steps) s->rel_ref("test");
        releaseMachines();
        deleteClassRecords(*process);
        delete process->globalCMFairShareHashtable;
    }
    // Dissolves the groups and takes the machines off the server list, so
    // that the next case sets them up anew.
    void releaseMachines() {
        for (cmMachineGroup *g : groups) {
            auto it = g->htMachines.begin();
            // The members are collected before the first is removed, because delMachine changes
            // the table that the iterator walks through.
            std::vector<cmMachine *> members;
            for (cmMachine *m = g->getFirstMachine(it); m != nullptr; m = g->getNextMachine(it))
                members.push_back(m);
            for (cmMachine *m : members) g->delMachine(m);
            g->rel_ref("test");
        }
        groups.clear();
        // The server list is changed below, so it is held for writing; a build holds it only for
        // reading.
        ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
        for (cmMachine *m : held) {
            process->serverpath.do_dequeue(m);
            // Without this a machine would keep the run class of an earlier case, and a later
            // machine(name, 0) would still support the class.
            deleteAllRecords(m->runclasspath);
            m->rel_ref("test");
        }
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
        // Both lists end up empty, so a test may call this between its cases and TearDown may call
        // it once more without releasing anything twice.
        held.clear();
    }

    // Pads below 10, so 3 gives vm03 and 12 gives vm12, the names that SetUp has configured.
    static std::string name(int i) { return (i < 10 ? "vm0" : "vm") + std::to_string(i); }

    // A machine on the server list with slots slots of the step's class
    // (none: no run class), unchanged since long ago.
    cmMachine *machine(const std::string &n, int slots = 4) {
        auto *m = dynamic_cast<cmMachine *>(Machine::find_machine(n.c_str()));
        EXPECT_NE(m, nullptr) << n;
        if (m == nullptr) return nullptr;
        held.push_back(m);
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        // A build tests a machine again unless this stamp is older than the map's time. The value
        // 1 is older than the time of any finished map, but newer than the 0 of a map that is
        // still to be made.
        m->domain_changed = 1;
        // With 0 slots the run class is not even asked for, since get_runclass would give the
        // machine one and it would then support the class.
        if (slots > 0) m->get_runclass(process->classpath.do_get(CLASS))->max_count = slots;
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
        process->serverpath.do_enqueue(m, m);
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
        process->lockMachineNumber("test");
        // Vectors and task entries are indexed by index_number, so the count must lie above the
        // highest index: a machine with index 5 needs at least 6. The count is only ever raised
        // here.
        if (process->MachineNumber <= m->index_number) process->MachineNumber = m->index_number + 1;
        process->unlockMachineNumber("test");
        return m;
    }

    // A step of the class with one node per entry of initiators, each of one
    // instance of one task of that many instances.
    ProbedStep *step(const char *id, std::vector<int> initiators, const char *requirements = "") {
        auto *s = new ProbedStep;
        s->get_ref("test");
        steps.push_back(s);
        s->id(id);
        s->class_rec = process->classpath.do_get(CLASS);
        // The list {1, 2} makes two nodes, the first needing one initiator and the second two. All
        // of them share the same requirements text.
        for (int inits : initiators) {
            auto *n = new Node;
            n->addTask(new Task(Task::UNSPECIFIED, inits));
            n->requirements(string(requirements));
            s->addNode(n);
        }
        return s;
    }
    // Counts i nodes on from the first and gives null when the step has fewer.
    Node *nodeOf(cmStep *s, int i) {
        UiList<Node>::cursor_t c = nullptr;
        Node *n = s->getFirstNode(c);
        while (n != nullptr && i-- > 0) n = s->getNextNode(c);
        return n;
    }

    // One build as a backfill pass makes it.
    void build(Scheduler &kind, cmStep *s) {
        // The server list is locked first, then the queues, then the step, and they are released
        // in the opposite order. The build reads the machines from the list and writes its result
        // into the step.
        ZV_LOCK_READ(process->serverpath.lock, "serverpath");
        cm::thecm->lockQueues("test");
        ZV_STEP_LOCK_READ(s->stepLock(), s->id());
        kind.create_vector_map(s, 0);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        cm::thecm->unlockQueues("test");
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
    }
    // A vector that was never made counts as a clear bit, so the helper also works for a step that
    // got no map.
    static bool bit(cmStep *s, int vector, cmMachine *m) {
        return s->step_vector.size() > vector && s->step_vector[vector] != nullptr &&
               s->step_vector[vector]->isSet(m->index_number);
    }
    // A positive entry is the number of tasks the machine can take, 0 a machine that was skipped,
    // and a negative one the code of the refusal. The step must have been built before, or there
    // is no entry to read.
    static int entry(cmStep *s, cmMachine *m) { return s->max_machine_tasks[m->index_number]; }
    static std::string reasons(cmStep *s) { return s->static_reasons.c_str(); }
    // Counts how often part stands in text. The search goes on one character after each hit, so
    // overlapping hits would count as well.
    static size_t count(const std::string &text, const std::string &part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            n++;
        return n;
    }
    // The group is set up after its first member, and then all members are added, the first one
    // included. The list must not be empty, and the machines should be alike, since one is tested
    // for the others.
    cmMachineGroup *group(std::vector<cmMachine *> members) {
        auto *g = new cmMachineGroup;
        g->get_ref("test");
        g->init(*members.front());
        for (cmMachine *m : members) g->addMachine(m);
        groups.push_back(g);
        return g;
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    std::vector<cmMachine *> held;
    std::vector<cmStep *> steps;
    std::vector<cmMachineGroup *> groups;
};

// The width is the next multiple of 32 above the machine count: 31 gives 32, but 32 already gives
// 64. There is thus at least one bit more than there are machines.
TEST_F(VectorMapTest, NewVectorsEndAboveTheMachineCountInWholeWords) {
    const struct { int machines, bits; } cases[] = {{31, 32}, {32, 64}, {63, 64}, {64, 96}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.machines);
        TestKind kind;
        cmStep *s = step(("vm01.1." + std::to_string(c.machines)).c_str(), {1, 1});
        process->lockMachineNumber("test");
        // Only the count is set; the server list is empty, so the build sizes the vectors without
        // testing a machine.
        process->MachineNumber = c.machines;
        process->unlockMachineNumber("test");
        build(kind, s);
        ASSERT_EQ(s->step_vector.size(), 2);
        EXPECT_EQ(s->step_vector[0]->size(), c.bits);
        EXPECT_EQ(s->step_vector[1]->size(), c.bits);
        EXPECT_EQ(kind.NumberOfBits, c.bits);
        EXPECT_EQ(s->MachineNumber, c.machines);
        // The list of task entries has the exact machine count and is not rounded up as the
        // vectors are.
        EXPECT_EQ(s->max_machine_tasks.size(), c.machines);
    }
}

// Growing from 31 to 40 machines widens the vector from 32 to 64 bits. The bit and the entry of
// vm01 must be carried over, because an unchanged machine is not tested again and nothing else
// would restore them.
TEST_F(VectorMapTest, MoreMachinesGrowTheVectorsAndKeepTheMachinesAlreadyMapped) {
    cmMachine *m = machine("vm01");
    TestKind kind;
    cmStep *s = step("vm01.2.0", {1});
    process->lockMachineNumber("test");
    process->MachineNumber = 31;
    process->unlockMachineNumber("test");
    build(kind, s);
    ASSERT_TRUE(bit(s, 0, m));
    ASSERT_EQ(kind.adapter_checks, 1);
    s->map_create_time = 2;  // after the machine's change, so it is kept
    process->lockMachineNumber("test");
    process->MachineNumber = 40;
    process->unlockMachineNumber("test");
    build(kind, s);
    EXPECT_EQ(s->step_vector[0]->size(), 64);
    EXPECT_TRUE(bit(s, 0, m));
    EXPECT_EQ(entry(s, m), 4);
    // Kept, not tested again.
    EXPECT_EQ(kind.adapter_checks, 1);
}

// The reasons name just the first machine without the class and give the number of all of them, so
// the text stays short however many there are. With ten machines there is one line for vm01 and
// one that says 10.
TEST_F(VectorMapTest, MachinesWithoutTheClassAreCountedUnderOneReason) {
    const struct {
        int without;
        const char *count_line;
    } cases[] = {
        {1, "1 machine does not support job class vmc.\n"},
        {10, "10 machines do not support job class vmc.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.without);
        releaseMachines();
        for (int i = 1; i <= c.without; i++) machine(name(i), 0);
        // One machine that has the class, so the map is not empty and the line about usable
        // machines appears with its 2 slots.
        cmMachine *serving = machine("vm12", 2);
        TestKind kind;
        cmStep *s = step("vm12.3.0", {1});
        build(kind, s);
        std::string text = reasons(s);
        EXPECT_EQ(count(text, "Machine vm01 does not support job class vmc.\n"), 1u) << text;
        EXPECT_EQ(count(text, "Machine vm"), 1u) << text;
        EXPECT_EQ(count(text, c.count_line), 1u) << text;
        // Searching backwards from position 0 can match only at the very start, so this asks for
        // the first line of the text.
        EXPECT_EQ(text.rfind("Minimum initiators needed: 1 per machine, 1 total.\n", 0), 0u);
        EXPECT_EQ(count(text, "1 machine can run at least 1 tasks per machine, 2 tasks total.\n"),
                  1u)
            << text;
        for (int i = 1; i <= c.without; i++) {
            // The machines without the class were added first, so machine i stands at position i -
            // 1 in the list.
            cmMachine *m = held[i - 1];
            EXPECT_EQ(entry(s, m), -1) << m->name();
            EXPECT_FALSE(bit(s, 0, m)) << m->name();
        }
        EXPECT_EQ(entry(s, serving), 2);
        EXPECT_TRUE(bit(s, 0, serving));
        EXPECT_EQ(s->machine_usable, 1);
    }
}

// Each case has one machine on the server list and one obstacle, and follows it into the entry,
// the bits and the reasons. The last node decides about the machine: when it does not fit, the
// bits of all nodes are cleared.
TEST_F(VectorMapTest, EachRefusedMachineGetsItsCodeAndItsReason) {
    struct Case {
        const char *what;
        const char *machine;
        int slots;
        std::vector<int> initiators;
        const char *requirements;
        // Adapter and affinity answers by node index.
        std::map<int, int> adapters, rsets;
        int entry;
        // One expected bit for each node of the step, in node order.
        std::vector<bool> bits;
        const char *reason;  // with the machine's name
        const char *count_line;
    };
    // With 1 slot and the needs {1, 2} the first node would fit, but the last does not: the entry
    // is -5 and both bits are clear. With adapters missing for the first of two nodes only, the
    // entry stays 4 and just the first bit is clear.
    const Case cases[] = {
        {"served",
         "vm01",
         4,
         {1, 2},
         "",
         {},
         {},
         4,
         {true, true},
         nullptr,
         "1 machine can run at least 2 tasks per machine, 4 tasks total.\n"},
        {"mode",
         "vmbatch",
         4,
         {1},
         "",
         {},
         {},
         -2,
         {false},
         "Machine vmbatch cannot run a batch job.\n",
         "1 machine cannot run a batch job.\n"},
        {"slots below the last node's initiators",
         "vm01",
         1,
         {1, 2},
         "",
         {},
         {},
         -5,
         {false, false},
         "Machine vm01 cannot be used: not enough class initiators in job class vmc.\n",
         "1 machine does not have enough initiators for class vmc.\n"},
        {"no node within the task limit",
         "vmone",
         4,
         {2},
         "",
         {},
         {},
         -4,
         {false},
         "Machine vmone cannot be used: MAX_STARTERS value is not large enough.\n",
         "1 machine cannot be used: MAX_STARTERS value is not large enough.\n"},
        {"affinity of the last node",
         "vm01",
         4,
         {1, 1},
         "",
         {},
         {{1, -2}},
         -6,
         {false, false},
         "Machine vm01 cannot be used: cannot meet the affinity requirement.\n",
         "1 machine cannot meet the affinity requirement.\n"},
        // The first node fitted, but the machine is of no use: its bit goes.
        {"adapters of the last node",
         "vm01",
         4,
         {1, 1},
         "",
         {{1, 0}},
         {},
         -7,
         {false, false},
         "Machine vm01 cannot be used: cannot meet the adapter requirement.\n",
         "1 machine cannot meet the adapter requirement.\n"},
        {"adapters of a node before the last",
         "vm01",
         4,
         {1, 1},
         "",
         {{0, 0}},
         {},
         4,
         {false, true},
         nullptr,
         "1 machine can run at least 1 tasks per machine"},
        {"requirements not met",
         "vm01",
         4,
         {1},
         "Cpus < 0",
         {},
         {},
         -9,
         {false},
         "Machine vm01 cannot be used: REQUIREMENTS not met.\n",
         "1 machine cannot be used: REQUIREMENTS not met.\n"},
        {"requirements undetermined",
         "vm01",
         4,
         {1},
         "NoSuchName == 1",
         {},
         {},
         -8,
         {false},
         "Machine vm01 cannot be used: REQUIREMENTS cannot be determined.\n",
         "1 machine cannot be used: REQUIREMENTS cannot be evaluated.\n"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cmMachine *m = machine(c.machine, c.slots);
        TestKind kind;
        ProbedStep *s =
            step(("vm01.4." + std::to_string(n++)).c_str(), c.initiators, c.requirements);
        // A step that asks for a resource set is tested for it.
        if (!c.rsets.empty()) s->rsetReq().type = RSET_MCM_AFFINITY;
        // The table names nodes by position because they do not exist until the step is made; here
        // the positions become addresses.
        for (const auto &[node, answer] : c.adapters) kind.adapter_answer[nodeOf(s, node)] = answer;
        for (const auto &[node, answer] : c.rsets) kind.rset_answer[nodeOf(s, node)] = answer;
        build(kind, s);
        EXPECT_EQ(entry(s, m), c.entry);
        for (size_t v = 0; v < c.bits.size(); v++)
            EXPECT_EQ(bit(s, static_cast<int>(v), m), c.bits[v]) << "vector " << v;
        std::string text = reasons(s);
        if (c.reason != nullptr) {
            EXPECT_EQ(count(text, c.reason), 1u) << text;
        }
        EXPECT_EQ(count(text, c.count_line), 1u) << text;
        // The machine is the only one on the list, so a refusal leaves the step with none and adds
        // the closing line.
        if (c.entry <= 0) {
            EXPECT_EQ(s->machine_usable, 0);
            EXPECT_EQ(count(text, "No machine can be used to run this job step.\n"), 1u) << text;
        }
        // Only an undetermined REQUIREMENTS leaves the map to be made anew.
        EXPECT_EQ(s->map_create_time == 0, c.entry == -8);
        // Takes the machine off the list, so that the next case does not count it too and may give
        // it a different number of slots.
        releaseMachines();
    }
}

// The four machines are tested through one of them and the result is copied to the others, but
// REQUIREMENTS are evaluated for each machine, hence 4 probes in both cases. A pending member
// leaves the common test, which makes 1 + 1 = 2 adapter checks and 2 copies.
TEST_F(VectorMapTest, AGroupIsTestedOnceAndEachMemberForItsRequirements) {
    const struct {
        const char *what;
        int pending;  // members marked pending, from the last
        int tests;
    } cases[] = {
        {"no member pending", 0, 1},
        // A pending member is tested on its own.
        {"one member pending", 1, 2},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<cmMachine *> members;
        for (int i = 1; i <= 4; i++) members.push_back(machine(name(i)));
        cmMachineGroup *g = group(members);
        // Marks from the end of the list, so a single pending member is vm04.
        for (int i = 0; i < c.pending; i++) g->setPending(members[3 - i]);
        TestKind kind;
        ProbedStep *s = step(("vm01.5." + std::to_string(n++)).c_str(), {1}, "VmProbe == 1");
        // Must exist before the build, because the copies made to other members show up only in
        // the log.
        LogCapture log(DBG_SCHEDULE);
        build(kind, s);
        EXPECT_EQ(kind.adapter_checks, c.tests);
        EXPECT_EQ(s->probes, 4);
        EXPECT_EQ(log->count("broadcast map result to machine "), 4u - c.tests) << log->text();
        for (cmMachine *m : members) {
            EXPECT_TRUE(bit(s, 0, m)) << m->name();
            EXPECT_EQ(entry(s, m), 4) << m->name();
        }
        EXPECT_EQ(s->machine_usable, 4);
        EXPECT_EQ(count(reasons(s),
                        "4 machines can run at least 1 tasks per machine, 16 tasks "
                        "total.\n"),
                  1u)
            << reasons(s);
        // The mark is taken off before the group is dissolved, as the next case puts the same
        // machines into a new group.
        for (int i = 0; i < c.pending; i++) g->unsetPending(members[3 - i]);
        releaseMachines();
    }
}

// Each machine tested anew, and each member of a group tested once, opens
// its entry in the step's schedule result and records the tasks it can take;
// a machine left as it was keeps its entry out of the pass.
TEST_F(VectorMapTest, EachMachineTestedRecordsItsTasksMet) {
    std::vector<cmMachine *> members{machine("vm01"), machine("vm02"), machine("vm03")};
    group(members);
    cmMachine *small = machine("vm04", 2);
    cmMachine *classless = machine("vm05", 0);
    TestKind kind;
    cmStep *s = step("vm01.9.0", {1});
    StepScheduleResult pass;
    // The current result is a pointer to a local object, so it is set back to null right after the
    // build.
    StepScheduleResult::setCurrent(&pass);
    // An earlier record of the machine does not survive its new test.
    StepScheduleResult::setupMachineScheduleResult(classless->name());
    // Goes into the entry that the line above has opened. If the build did not open it anew, the 7
    // would still be there in place of the expected 0.
    StepScheduleResult::storeMachineTasksMet(7);
    build(kind, s);
    StepScheduleResult::setCurrent(nullptr);
    // One check for the group of three and one for vm04. vm05 has no run class and is refused
    // before its adapters are looked at.
    ASSERT_EQ(kind.adapter_checks, 2);
    const struct {
        cmMachine *m;
        int tasks;
    } cases[] = {{members[0], 4}, {members[1], 4}, {members[2], 4}, {small, 2}, {classless, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.m->name());
        const StepScheduleResult::MachineResult *r = pass.machineResult(c.m->name());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->tasks_met, c.tasks);
        // A refused machine has a negative code in the map but 0 tasks in the result, so the two
        // are compared from 0 upwards.
        EXPECT_EQ(r->tasks_met, std::max(entry(s, c.m), 0));
    }

    StepScheduleResult again;
    StepScheduleResult::setCurrent(&again);
    build(kind, s);
    StepScheduleResult::setCurrent(nullptr);
    EXPECT_EQ(kind.adapter_checks, 2);
    // Nothing has changed since the first build, so no machine is tested and the second pass gets
    // no entries.
    for (const auto &c : cases) EXPECT_EQ(again.machineResult(c.m->name()), nullptr);
}

// The counter tells which machines were tested: 2 at first, still 2 after a repeat, 3 after a
// change of b, 5 after a forced new map, 6 after a change of a, and 8 once the map has lost its
// time.
TEST_F(VectorMapTest, ABuildTestsAgainOnlyChangedMachinesUntilRequirementsAreUndetermined) {
    cmMachine *a = machine("vm01");
    cmMachine *b = machine("vm02");
    TestKind kind;
    cmStep *s = step("vm01.6.0", {1});
    build(kind, s);
    ASSERT_EQ(kind.adapter_checks, 2);
    build(kind, s);
    EXPECT_EQ(kind.adapter_checks, 2);
    EXPECT_TRUE(bit(s, 0, a));
    EXPECT_TRUE(bit(s, 0, b));
    EXPECT_EQ(s->machine_usable, 2);

    // A change stamped at the map's time is newer than the map.
    b->domain_changed = s->map_create_time;
    // The answer now refuses both machines, but only b is tested again. That a keeps its bit shows
    // that its old result was reused.
    kind.adapter_answer[nodeOf(s, 0)] = 0;
    build(kind, s);
    // Back to the old stamp, so b counts as unchanged in the builds that follow.
    b->domain_changed = 1;
    EXPECT_EQ(kind.adapter_checks, 3);
    EXPECT_TRUE(bit(s, 0, a));
    EXPECT_FALSE(bit(s, 0, b));
    EXPECT_EQ(entry(s, b), -7);
    EXPECT_EQ(s->machine_usable, 1);

    // A map set to be made anew tests every machine, whatever the stamps.
    s->recreate_step_vector = 1;
    kind.adapter_answer.clear();
    build(kind, s);
    EXPECT_EQ(kind.adapter_checks, 5);
    // The build takes the mark back itself; if it stayed set, every later build would test all
    // machines.
    EXPECT_EQ(s->recreate_step_vector, 0);
    EXPECT_TRUE(bit(s, 0, b));

    // Undetermined REQUIREMENTS: the next build tests every machine again.
    nodeOf(s, 0)->requirements(string("NoSuchName == 1"));
    // Only a is made to look changed. One machine with undetermined requirements is enough to set
    // the time of the whole map to 0.
    a->domain_changed = s->map_create_time;
    build(kind, s);
    a->domain_changed = 1;
    EXPECT_EQ(kind.adapter_checks, 6);
    EXPECT_EQ(s->map_create_time, 0);
    // With the map's time at 0 both stamps of 1 are newer, so both machines are tested: 6 + 2 = 8.
    build(kind, s);
    EXPECT_EQ(kind.adapter_checks, 8);
}

// With task geometry the nodes share one vector, and node_qualified holds for each machine the
// first position in task_ordering whose node fits, or -1. The nodes need 2 and 1 initiators, so
// one slot fits position 1 only and two slots fit position 0 already.
TEST_F(VectorMapTest, TaskGeometryKeepsOneVectorAndTheFirstFittingPosition) {
    cmMachine *small = machine("vm01", 1);
    cmMachine *large = machine("vm02", 2);
    cmMachine *none = machine("vm03", 0);
    TestKind kind;
    cmStep *s = step("vm01.7.0", {2, 1});
    s->taskGeometry("{(0,1) (2)}");
    // Position 0 is the node of two initiators and position 1 the node of one. The positions
    // checked below refer to this order.
    s->task_ordering.insert(0);
    s->task_ordering.insert(1);
    build(kind, s);
    ASSERT_EQ(s->step_vector.size(), 1);
    EXPECT_TRUE(bit(s, 0, small));
    EXPECT_TRUE(bit(s, 0, large));
    EXPECT_FALSE(bit(s, 0, none));
    // The node of two initiators needs two slots: the small machine takes
    // only the second position.
    EXPECT_EQ(s->node_qualified[small->index_number], 1);
    EXPECT_EQ(s->node_qualified[large->index_number], 0);
    EXPECT_EQ(s->node_qualified[none->index_number], -1);
}

// With a host list each machine is tried only for the node it is named for, so vm01 gets the bit
// of node 0 and vm03 that of node 2. vm05 is named too but is not on the server list and plays no
// part.
TEST_F(VectorMapTest, AHostListSkipsMachinesItDoesNotNameOrPlacesPastTheNodes) {
    cmMachine *first = machine("vm01");
    cmMachine *third = machine("vm03");
    cmMachine *unnamed = machine("vm02");
    cmMachine *beyond = machine("vm04");
    TestKind kind;
    cmStep *s = step("vm01.8.0", {1, 1, 1});
    s->addHostList("vm01");
    s->addHostList("vm05");
    s->addHostList("vm03");
    for (int i = 0; i < 3; i++) nodeOf(s, i)->hostListIndex(i);
    // Called after all names and node positions are set, since the map is made from them.
    s->buildHostmap();
    // A fourth name maps vm04 to node 3 of three.
    s->seldom().hostmap.insert(string("vm04"), 3, 1);
    LogCapture log(DBG_SCHEDULE);
    build(kind, s);
    EXPECT_TRUE(bit(s, 0, first));
    EXPECT_FALSE(bit(s, 1, first));
    EXPECT_TRUE(bit(s, 2, third));
    EXPECT_FALSE(bit(s, 0, third));
    for (cmMachine *m : {unnamed, beyond}) {
        // Skipped machines get 0 and not a negative code: they were left out, not tested and
        // refused.
        EXPECT_EQ(entry(s, m), 0) << m->name();
        for (int v = 0; v < 3; v++) EXPECT_FALSE(bit(s, v, m)) << m->name();
    }
    EXPECT_EQ(log->count("Machine vm02 is not in the host list for step vm01.8.0.\n"), 1u);
    EXPECT_EQ(log->count("There are only 3 nodes in step vm01.8.0. Skipping this machine.\n"), 1u)
        << log->text();
    EXPECT_EQ(s->machine_usable, 2);
}

// A user limit of 0 steps ends the build before any machine is tested, and the step keeps the
// reason. The map still gets its time, so it counts as made.
TEST_F(VectorMapTest, AUserAllowedNoStepGetsNoMap) {
    cmMachine *m = machine("vm01");
    // A local record, so the step's pointer to it is cleared after the build and does not reach
    // TearDown.
    UserRec user("vmuser");
    user.max_steps_running = 0;
    TestKind kind;
    cmStep *s = step("vm01.9.0", {1});
    s->user_rec = &user;
    build(kind, s);
    s->user_rec = nullptr;
    std::string text = reasons(s);
    EXPECT_EQ(s->max_cluster_tasks, 0);
    EXPECT_EQ(count(text, "maxjob = 0 for user vmuser\n"), 1u) << text;
    EXPECT_EQ(count(text, "The total resources in the cluster is not enough to run this step.\n"),
              1u);
    EXPECT_FALSE(bit(s, 0, m));
    EXPECT_EQ(kind.adapter_checks, 0);
    EXPECT_NE(s->map_create_time, 0);
    string messages;
    EXPECT_EQ(std::string(s->getMessages(messages).c_str()).find("maxjob = 0 for user vmuser\n") !=
                  std::string::npos,
              true);
}

// A build for one step of a co-scheduled set also makes the maps of the others, while build()
// locks only the step it is given. Starting from the second step shows that the order in the set
// does not matter.
TEST_F(VectorMapTest, ACoScheduledSetIsBuiltWholeUnderTheSecondStepLock) {
    cmMachine *m = machine("vm01");
    cmJob *job = dynamic_cast<cmJob *>(Job::createNew());
    ASSERT_NE(job, nullptr);
    job->get_ref("test");
    std::vector<cmStep *> set;
    for (int i = 0; i < 3; i++) {
        // The steps need 1, 2 and 3 initiators, so the minimum in the reasons tells whose map it
        // is.
        cmStep *s = step(("vm01.11." + std::to_string(i)).c_str(), {i + 1});
        s->insertState(STATE_IDLE);
        // The last step is not of the set.
        if (i < 2)
            s->stepVars().insert(
                ZV_VarStepVarsFlags,
                Element::allocate_int(s->stepVars().flags() | STEPVARS_FLAG_COSCHEDULE));
        job->addStep(s);
        // One reference for each step that points to the job; the loop at the end gives them back.
        job->get_ref("test");
        s->cm_job = job;
        set.push_back(s);
    }
    TestKind kind;
    // Through the second step: the first is another step of its set.
    build(kind, set[1]);
    // One machine, tested once for each of the two steps in the set. The third step belongs to the
    // job but not to the set and gets no vectors.
    EXPECT_EQ(kind.adapter_checks, 2);
    EXPECT_EQ(entry(set[0], m), 4);
    EXPECT_EQ(entry(set[1], m), 4);
    EXPECT_TRUE(bit(set[0], 0, m));
    EXPECT_EQ(count(reasons(set[0]), "Minimum initiators needed: 1 per machine"), 1u);
    EXPECT_EQ(count(reasons(set[1]), "Minimum initiators needed: 2 per machine"), 1u);
    EXPECT_EQ(set[2]->step_vector.size(), 0);
    for (cmStep *s : set) {
        // The pointer is cleared before the reference is given back, so a step released later in
        // TearDown does not reach a job that is gone.
        s->cm_job = nullptr;
        job->rel_ref("test");
    }
    job->rel_ref("test");
}

TEST_F(VectorMapTest, WithDispatchingDetailTheCheckWritesItsRecord) {
    // An array that can be written to, because mkdtemp replaces the six X in place with the name
    // it has chosen.
    char folder[] = "/tmp/zv-vmap-ras-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string path = std::string(folder) + "/CM.RAS";
    auto *ras = new RASModule(path.c_str(), 10, 1000, "/bin/true", "sh", "w");
    // The record is written only while this trace flag is on; it is turned off again after the
    // build.
    ras->processTraceFlags(DISPATCHING_CYCLE);
    RASModule::setDefRASModule(ras);
    cmMachine *served = machine("vm01");
    machine("vm02", 0);
    TestKind kind;
    cmStep *s = step("vm01.12.0", {1});
    build(kind, s);
    ras->processTraceFlags(0);
    // Closes the module before the file is read, so the comparison sees the whole record.
    ras->finalize();
    EXPECT_EQ(s->preRASMsg, nullptr);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string record = text.str();
    EXPECT_NE(record.find("cycle 0 step vm01.12.0 resource check in ideal spaces"),
              std::string::npos)
        << record;
    // The record lists machines by their index_number and not by name, so the expected text takes
    // the number from the machine.
    EXPECT_NE(record.find(">:Node 0 Machines " + std::to_string(served->index_number)),
              std::string::npos)
        << record;
    // The same reasons as in the step's own text, but joined by a separator in place of line ends.
    // vm02 without the class gives both the refusal and its count.
    EXPECT_NE(record.find(">:Minimum initiators needed: 1 per machine, 1 total.>:Machine vm02 "
                          "does not support job class vmc.>:1 machine does not support job class "
                          "vmc.>:1 machine can run at least 1 tasks per machine, 4 tasks total."),
              std::string::npos)
        << record;
    std::string cmd = std::string("rm -rf '") + folder + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

TEST_F(VectorMapTest, StartClassFormsOfTheBaseAnswerNothingAndAKindsOwnIsReached) {
    cmMachine *m = machine("vm01");
    cmStep *s = step("vm01.10.0", {1});
    HoldandDefer hold;
    Hard hard;
    TestKind kind;
    // The casts give both objects the same pointer type, which the braced list needs, and make the
    // calls go through the base class.
    for (Scheduler *k : {static_cast<Scheduler *>(&hold), static_cast<Scheduler *>(&hard)}) {
        EXPECT_EQ(k->checkStartClass(s, true), 0);
        EXPECT_EQ(k->checkStartClass(s, m, false), 0);
    }
    // TestKind overrides the form with a machine, and that hides the other form in its own scope.
    // Through a Scheduler reference both can be called: the first reaches the override and gives
    // 5, the second stays with the base and gives 0.
    Scheduler &base = kind;
    EXPECT_EQ(base.checkStartClass(s, m, true), 5);
    EXPECT_EQ(base.checkStartClass(s, false), 0);
}

}  // namespace

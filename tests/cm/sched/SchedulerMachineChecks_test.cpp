// Whether a machine may take a step, can take one more instance of a node,
// and how many tasks it has room for.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/backfill/ResourceAllocation.h"
#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/SchedStructs.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/Scheduler.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "cm/timed/RejectedStepMach.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvConfig.h"
#include "lib/job/AdapterReq.h"
#include "lib/job/Node.h"
#include "lib/job/RSetReq.h"
#include "lib/job/Task.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/thread/Thread.h"
#include "lib/util/Expression.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/support/TestConfig.h"

namespace {

// Fixture around one cm and five small machines. A test makes a step with step(), changes a
// machine through machine(), runs a check of sched and compares the return code and the text of
// reasons(). The machines are found by name and keep their state between tests, so configure()
// resets them before each one.
class MachineChecks : public ::testing::Test {
protected:
    // The caller's lines are put before the class and machine sections. A failed ASSERT leaves
    // only this function, not the caller, so a test that calls it directly goes on to its next
    // line.
    void configure(const std::string &cluster_lines) {
        Thread::setup();
        process = std::make_unique<cm>();
        ASSERT_EQ(readTestConfiguration(cluster_lines + "class default {\n}\n" +
                                        "machine ex {\n  MACHINE_MODE = exclusive\n}\n"
                                        "machine sw {\n  ADAPTERS = sw0:switch:8\n}\n"
                                        "machine plain {\n}\n"
                                        "machine nostart {\n  START = NoSuchName > 1\n}\n"
                                        "machine swoff {\n  ADAPTERS = sw0:switch:8\n"
                                        "  START = NoSuchName > 1\n}\n"),
                  0);
        // The machine index outlives a test: each starts from idle machines.
        for (const char *name : {"ex", "sw", "plain", "nostart", "swoff"}) idle(machine(name));
        // Reading the report also empties it, which the exact comparisons in the tests count on.
        // This read drops whatever an earlier test or the configuration left behind.
        string ignored;
        SchedulingReasons::getReport(ignored);
    }
    // Takes away from each half of the amount what it holds at that moment, so a virtual 5 is
    // decreased by 5. The amounts are changed by differences here, not assigned.
    static void zero(ResourceAmount<int> &amount) {
        amount.decreaseVirtual(amount.getVirtual());
        amount.decreaseReal(amount.getReal());
    }
    // Undoes what the tests do to a machine: the flag, the use counts, memory and disk, resources,
    // top dogs and adapter readiness. A field that is not in this list, such as dstg_max_starters,
    // has to be put back by the test that changes it.
    static void idle(cmMachine *m) {
        m->machine_flags &= ~SERVERPATH_CHANGE;
        for (ResourceAmount<int> *a :
             {&m->exclusive_use, &m->runningStepCount(), &m->tasks_running, &m->dstg_tasks_running})
            zero(*a);
        m->set_swap_space(0);
        m->set_free_real_memory(0);
        m->set_disk(0);
        m->set_large_page_size(0);
        m->set_large_page_free(0);
        m->getResourceList().clear();
        // The entries are unlinked and not deleted, because the test that adds one puts a local
        // object into the list.
        while (m->top_dogs.delete_first() != nullptr) {
        }
        int cursor = 0;
        // Only switch adapters have the ready state that a test switches off. The cast gives null
        // for other kinds, and they are passed over.
        for (ZvAdapter *a = m->getFirstAdapter(cursor); a != nullptr; a = m->getNextAdapter(cursor))
            if (auto *sw = dynamic_cast<ZvSwitchAdapter *>(a)) sw->setReady(true);
    }
    void SetUp() override { configure(""); }
    // Steps go first, while the class records that their class_rec may point to still exist. The
    // process object itself lives on until the fixture is destroyed, since the class records are
    // reached through it. The list of steps is not cleared here.
    void TearDown() override {
        for (cmStep *s : steps) s->rel_ref("test");
        deleteClassRecords(*process);
        delete process->globalCMFairShareHashtable;
    }
    // Makes an idle step with one node that holds one parallel task of the given number of
    // instances. The fixture keeps one reference to it, which TearDown gives back.
    cmStep *step(int tasks = 1) {
        auto *s = new cmStep;
        s->get_ref("test");
        steps.push_back(s);
        // The step is already in the list, so the first one gets 1 - 1 = 0 and is named plain.1.0,
        // the second plain.1.1. The expected reasons quote these names.
        s->id(("plain.1." + std::to_string(steps.size() - 1)).c_str());
        s->insertState(STATE_IDLE);
        auto *n = new Node;
        n->addTask(new Task(Task::PARALLEL, tasks));
        s->addNode(n);
        return s;
    }
    static Node *node(cmStep *s) {
        UiList<Node>::cursor_t c;
        return s->getFirstNode(c);
    }
    // Gives null when the name is unknown or the machine is not a cmMachine; callers use the names
    // that configure() has defined.
    static cmMachine *machine(const char *name) {
        return dynamic_cast<cmMachine *>(Machine::find_machine(name));
    }
    // Each call makes a new allocation, so nothing that one check notes in it reaches the next.
    // The list holds pointers, and the returned reference stays valid when the list grows.
    Machine_Allocation &candidate(const char *name) {
        allocs.push_back(std::make_unique<Machine_Allocation>());
        allocs.back()->cm_machine = machine(name);
        return *allocs.back();
    }
    // Because a read empties the report, a test calls this once after each check and gets the
    // reasons of that check alone.
    static std::string reasons() {
        string out;
        SchedulingReasons::getReport(out);
        return out.c_str();
    }
    // Adds a requirement for the named network to the step. Nothing is matched here: whether an
    // adapter serves the network comes out when a machine is checked.
    static void addReq(cmStep *s, const char *network) {
        auto *req = new AdapterReq;
        req->name = network;
        req->subsystem = AdapterReq::US;
        s->addAdapterReq(req);
    }

    std::unique_ptr<cm> process;
    HoldandDefer sched;
    std::vector<cmStep *> steps;
    std::vector<std::unique_ptr<Machine_Allocation>> allocs;
};

// Every case spoils one thing on an otherwise idle machine, so the code and the reason can come
// from that test alone. The same machine is then checked for its adapters only, which has to pass
// whatever was spoiled.
TEST_F(MachineChecks, EachTestOfTheMachineRefusesWithItsReason) {
    struct Case {
        const char *what;
        const char *machine;
        // A plain function pointer, so the lambdas cannot capture anything: a case changes only
        // the step and the machine it is given.
        void (*prepare)(cmStep *, cmMachine *);
        int rc;
        const char *reason;  // or null: none recorded
    };
    const Case cases[] = {
        {"an idle shared machine", "plain", [](cmStep *, cmMachine *) {}, 0, nullptr},
        {"an exclusive machine busy in an interfering space", "ex",
         [](cmStep *, cmMachine *m) { m->runningStepCount().increaseVirtual(1); }, -1,
         "Machine ex is running steps. It could not run more because of its exclusive mode.\n"},
        {"a shared machine with a step, for a step that does not share", "plain",
         [](cmStep *s, cmMachine *m) {
             // A virtual count alone makes the machine busy; the real count stays 0. The next case
             // has the same count but keeps the step's default node usage, and passes.
             m->runningStepCount().increaseVirtual(1);
             s->nodeUsage(Step::SLICE_NOT_SHARED);
         },
         -1, "Machine plain is running steps. This step asks for not shared nodes.\n"},
        {"a shared machine with a step, for a shared step", "plain",
         [](cmStep *, cmMachine *m) { m->runningStepCount().increaseVirtual(1); }, 0, nullptr},
        {"a machine off the server path", "plain",
         [](cmStep *, cmMachine *m) { m->machine_flags |= SERVERPATH_CHANGE; }, -1,
         "Machine plain is no longer available.\n"},
        {"a machine used exclusively", "plain",
         [](cmStep *, cmMachine *m) { m->exclusive_use.increaseVirtual(1); }, -1,
         "Machine plain is being used exclusively by another step.\n"},
        {"a START expression that cannot be evaluated", "nostart", [](cmStep *, cmMachine *) {}, -1,
         "The START expression of machine nostart could not be evaluated or evaluated to "
         "FALSE.\n"},
        {"too little disk", "plain",
         [](cmStep *s, cmMachine *m) {
             // One unit short, 10 against 11, so the case sits right at the limit.
             m->set_disk(10);
             s->disk_needed = 11;
         },
         -1, "\tdisk space 10 does not meet required value 11\n"},
        {"a machine that rejected the step", "plain",
         [](cmStep *s, cmMachine *m) { s->rejectList.insert_last(new RejectedStepMach(s, m)); }, -1,
         "\tStep plain.1.0 was recently rejected by machine plain\n"},
        {"a raw negative swap fails any image", "plain",
         [](cmStep *s, cmMachine *m) {
             // The 100 of free real memory would cover an image of 1, but under the default
             // algorithm swap space is judged by itself and the reason names only swap.
             m->set_swap_space(-5);
             m->set_free_real_memory(100);
             s->stepVars().imageSize(1);
         },
         -1,
         "Swap space (-5 KB) of plain does not meet image_size requirement (1 KB) of Step "
         "plain.1.0.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new step for each case, so that a disk need, node usage or image size set by one case
        // does not reach the next.
        cmStep *s = step();
        // step() would number the later ones plain.1.1, plain.1.2 and so on, while the expected
        // reasons name plain.1.0 in every case.
        s->id("plain.1.0");
        cmMachine *m = machine(c.machine);
        // Several cases use the machine plain; without this reset the counts and flags of the
        // earlier ones would add up and a different test would refuse first.
        idle(m);
        c.prepare(s, m);
        EXPECT_EQ(sched.check_machine(s, m, false), c.rc);
        EXPECT_EQ(reasons(), c.reason != nullptr ? c.reason : "");
        // The adapters alone: none asked, so every machine passes.
        EXPECT_EQ(sched.check_machine(s, m, true), 0);
        while (RejectedStepMach *r = s->rejectList.delete_first()) delete r;
    }
}

// With this algorithm swap and free real memory are added, and a swap below zero counts as 0. So 0
// + 1024 KB holds an image of 1024 but not one of 1025; adding the raw -5000 would refuse both.
TEST_F(MachineChecks, ASummedImageAlgorithmCountsANegativeSwapAsNothing) {
    // SetUp has already configured once, so that process is taken down first. This must come
    // before step(): TearDown leaves the list of steps as it is, and a step made earlier would be
    // released a second time at the end.
    TearDown();
    configure("VM_IMAGE_ALGORITHM = free_paging_space_plus_free_real_memory\n");
    cmStep *s = step();
    cmMachine *m = machine("plain");
    m->set_swap_space(-5000);
    m->set_free_real_memory(1);  // 1024 KB
    s->stepVars().imageSize(1024);
    EXPECT_EQ(sched.check_machine(s, m, false), 0);
    s->stepVars().imageSize(1025);
    EXPECT_EQ(sched.check_machine(s, m, false), -1);
    // The reason prints the swap as the machine holds it, -5000, although the sum took it as 0.
    EXPECT_EQ(reasons(),
              "Sum of swap space (-5000 KB), and free real memory (1024 KB) of machine plain is "
              "less than image_size requirement (1025 KB) of Step plain.1.0.\n");
}

// Each failing requirement overwrites the code of the one before. A switch network gives 1 while
// its adapter is not ready, and a network without any adapter gives -1. The order 1, -1, 1 ends as
// 1; with the adapter ready only the -1 is left.
TEST_F(MachineChecks, TheLastFailingAdapterRequirementDecides) {
    cmStep *s = step();
    ZvSwitchAdapter *sw0 = nullptr;
    int cursor = 0;
    sw0 = dynamic_cast<ZvSwitchAdapter *>(machine("sw")->getFirstAdapter(cursor));
    ASSERT_NE(sw0, nullptr);
    // The adapter belongs to the shared machine; idle() makes it ready again before the next test.
    sw0->setReady(false);
    addReq(s, "sn_all");     // a switch network: the adapter is not ready
    addReq(s, "ethernet0");  // no ethernet adapter
    addReq(s, "sn_single");  // not ready either
    EXPECT_EQ(sched.check_machine(s, machine("sw"), false), 1);
    // Three requirements fail but the report has two lines: the text about sw0 appears once,
    // although two requirements ran into it.
    EXPECT_EQ(reasons(),
              "Machine sw cannot be used: adapter sw0 is not ready\n"
              "Machine sw cannot be used: cannot meet the adapter requirement.\n");
    // A ready adapter serves the switch networks; the ethernet one decides.
    sw0->setReady(true);
    EXPECT_EQ(sched.check_machine(s, machine("sw"), false), -1);
    // The adapter-only check skips the rest, not the adapters.
    machine("sw")->machine_flags |= SERVERPATH_CHANGE;
    EXPECT_EQ(sched.check_machine(s, machine("sw"), true), -1);
}

// A kind whose start-class rule for a machine answers as a test sets it, and
// notes what it was asked.
class StartClassKind : public HoldandDefer {
public:
    // Notes the arguments before it answers, so a test can tell a rule that allowed the step from
    // one that was not reached. Overriding this form hides the base's other overloads, which the
    // using line below brings back.
    int checkStartClass(cmStep *step, cmMachine *machine, bool flag) override {
        asked.push_back({step, machine, flag});
        return answer;
    }
    using HoldandDefer::checkStartClass;
    struct Asked {
        cmStep *step;
        cmMachine *machine;
        bool flag;
    };
    // 0 lets the step start; a value other than 0, of either sign, refuses.
    int answer = 0;
    std::vector<Asked> asked;
};

// Fixes the order of three tests: START, then the kind's rule, then memory. Each case can fail two
// of them at most, and the reason, or its absence, together with the noted calls shows which one
// decided.
TEST_F(MachineChecks, TheKindsStartClassRuleRefusesAfterTheStartTestWithoutAReason) {
    StartClassKind kind;
    cmStep *s = step();
    cmMachine *m = machine("plain");
    struct Case {
        const char *what;
        int answer;
        const char *machine;
        long long image;  // above the machine's swap: the memory test would refuse
        int rc;
        const char *reason;
        // Whether the rule is reached at all. It is false only where START has refused before it.
        bool asked;
    };
    const Case cases[] = {
        {"a rule that lets the step start", 0, "plain", 0, 0, "", true},
        {"a refusing rule", 3, "plain", 0, -1, "", true},
        {"any non-zero answer", -4, "plain", 0, -1, "", true},
        {"a refusal comes before the memory test", 1, "plain", 1, -1, "", true},
        {"the memory test follows a rule that lets it start", 0, "plain", 1, -1,
         "Swap space (0 KB) of plain does not meet image_size requirement (1 KB) of Step "
         "plain.1.0.\n",
         true},
        {"a false START is refused first", 1, "nostart", 0, -1,
         "The START expression of machine nostart could not be evaluated or evaluated to "
         "FALSE.\n",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kind.answer = c.answer;
        // The kind and the step are shared by all cases, so the notes are emptied and the image
        // size is set anew each time.
        kind.asked.clear();
        s->stepVars().imageSize(c.image);
        EXPECT_EQ(kind.check_machine(s, machine(c.machine), false), c.rc);
        EXPECT_EQ(reasons(), c.reason);
        // Has to stop the test on a mismatch, because the lines below read the first entry.
        ASSERT_EQ(kind.asked.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(kind.asked[0].step, s);
            EXPECT_EQ(kind.asked[0].machine, machine(c.machine));
            EXPECT_FALSE(kind.asked[0].flag);
        }
    }
    // The adapters alone never ask the rule.
    kind.answer = 2;
    kind.asked.clear();
    s->stepVars().imageSize(0);
    // With the adapters-only flag the check passes although the rule would answer 2, and the next
    // line shows that it was not even called.
    EXPECT_EQ(kind.check_machine(s, m, true), 0);
    EXPECT_TRUE(kind.asked.empty());
}

// A rule is two parallel lists in which the name at a position belongs to the value at the same
// position, so both must be filled in step. Here batch stands twice, with 2 and then 3, and the
// later 3 wins; AZAVAZUDES gives the limit that goes to all.
TEST_F(MachineChecks, StartClassRulesTakeTheLaterEntry) {
    StartClassRec rule;
    ClassRec own("batch");
    rule.startclass_constraint_name.insert(string("batch"));
    rule.startclass_constraint_val.insert(2);
    rule.startclass_constraint_name.insert(string("AZAVAZUDES"));
    rule.startclass_constraint_val.insert(4);
    rule.startclass_constraint_name.insert(string("batch"));
    rule.startclass_constraint_val.insert(3);
    int all = 0, cls = 0;
    EXPECT_TRUE(Scheduler::getStartClassConstraints(&rule, &own, all, cls));
    EXPECT_EQ(all, 4);
    EXPECT_EQ(cls, 3);
    // A rule that names neither this class nor all classes sets no limit: the result is false and
    // both outputs become the largest int. The old 4 and 3 are overwritten, not kept.
    ClassRec other("other");
    StartClassRec only_batch;
    only_batch.startclass_constraint_name.insert(string("batch"));
    only_batch.startclass_constraint_val.insert(1);
    EXPECT_FALSE(Scheduler::getStartClassConstraints(&only_batch, &other, all, cls));
    EXPECT_EQ(all, 2147483647);
    EXPECT_EQ(cls, 2147483647);
    EXPECT_FALSE(Scheduler::getStartClassConstraints(nullptr, &own, all, cls));
}

// A class record that outlives every machine that refers to it.
ClassRec *batchClass() {
    // Built by the first call and never deleted, so every call returns the same record and run
    // classes made from it stay valid across tests.
    static ClassRec *cls = new ClassRec("batch");
    return cls;
}

// Fixture with known room on sw and plain: 8 starters with 5 tasks running, 4 class slots with 1
// in use, and 100 units of memory at 10 for each task of the step. The tests then make one of
// these limits short at a time.
class MachineRoom : public MachineChecks {
protected:
    // Calls configure() directly and not the base's SetUp, so that the cluster is configured once,
    // with the resource lines included.
    void SetUp() override {
        configure(
            "SCHEDULE_BY_RESOURCES = ConsumableMemory licenses\nFLOATING_RESOURCES = "
            "licenses(1)\n");
        // plain comes last on purpose: m and run keep the values of the final round, and the tests
        // use them as the machine plain and its run class.
        for (const char *name : {"sw", "plain"}) {
            m = machine(name);
            m->getResourceList().addResource("ConsumableMemory", 100);
            run = m->get_runclass(batchClass());
            run->max_count = 4;
            // idle() does not touch the run class, so its count is brought to 0 here before the
            // one slot in use is set.
            zero(run->_count);
            run->_count.increaseVirtual(1);
            m->max_starters = 8;
            m->tasks_running.increaseVirtual(5);
        }
        s = step();
        s->class_rec = batchClass();
        s->stepVars().jobClass("batch");
        UiList<Task>::cursor_t tc;
        node(s)->getFirstTask(tc)->addResourceReq(new ZvResourceReq("ConsumableMemory", 10));
    }
    cmMachine *m = nullptr;
    RunClassRec *run = nullptr;
    cmStep *s = nullptr;
};

// The answer is the minimum of 8 - 5 = 3 starters, 4 - 1 = 3 class slots and 100 / 10 = 10 tasks
// by memory. After that each limit is used up in turn and undone before the next, so each refusal
// has one cause.
TEST_F(MachineRoom, TheFreeSlotsAreTheSmallestRoomLeft) {
    // A value no case expects, so a call that did not write its result would show.
    int slots = -7;
    // Starters 8 - 5, class 4 - 1, memory for 10 tasks.
    EXPECT_EQ(sched.get_free_machine_slots(s, node(s), &candidate("plain"), slots, false), 0);
    EXPECT_EQ(slots, 3);
    EXPECT_EQ(reasons(), "");
    // 1 + 3 fills all 4 class slots.
    run->_count.increaseVirtual(3);
    EXPECT_EQ(sched.get_free_machine_slots(s, node(s), &candidate("plain"), slots, false), -1);
    // The tests raise virtual amounts, which the report prints as reserved; the part in use is the
    // real amount and stays 0.
    EXPECT_EQ(reasons(),
              "Machine plain cannot be used: class initiators = 4 for class batch, 0 is in use, 4 "
              "is reserved.\n");
    run->_count.decreaseVirtual(3);
    m->tasks_running.increaseVirtual(3);
    EXPECT_EQ(sched.get_free_machine_slots(s, node(s), &candidate("plain"), slots, false), -1);
    EXPECT_EQ(reasons(),
              "Machine plain cannot be used: MAX_STARTERS = 8, 0 is in use, 8 is reserved\n");
    m->tasks_running.decreaseVirtual(3);
    // Leaves 5 of 100 units, less than the 10 that one task needs.
    m->getResourceList().getResource("ConsumableMemory", 0)->consume(95);
    EXPECT_EQ(sched.get_free_machine_slots(s, node(s), &candidate("plain"), slots, false), -1);
    EXPECT_EQ(reasons(), "Machine plain does not have enough consumable resources.\n");
}

// A rule on the class of a planned step limits the tasks of all classes to 4 while that step is
// top dog. Its 1 instance and 3 running tasks reach the limit, and the machine is busy; with 2
// running the sum is 3 and there is room.
TEST_F(MachineRoom, AnAllClassesTopDogLimitMakesTheMachineBusy) {
    cmStep *planned = step();
    // The rule's holder, kept for the program's life as the fixture's class is.
    static ClassRec *dog_class = [] {
        ClassRec *c = new ClassRec("big");
        c->start_class = new StartClassRec;
        c->start_class->startclass_constraint_name.insert(string("azavazudes"));
        c->start_class->startclass_constraint_val.insert(4);
        return c;
    }();
    planned->class_rec = dog_class;
    TopDog dog(planned);
    dog.virtual_space = 0;
    dog.instances.increaseVirtual(1);
    // The list gets the address of a local object, so the entry has to be taken out before the
    // test ends.
    m->top_dogs.insert_last(&dog);
    m->tasks_running.decreaseVirtual(2);  // 3 counted from the top dog's space

    EXPECT_EQ(sched.check_resources(node(s), &candidate("plain"), false), -1);
    // The limit shown is 3 and not the machine's 8: it is what the rule's 4 leaves beside the one
    // instance of the top dog.
    EXPECT_EQ(reasons(),
              "Machine plain cannot be used due to START_CLASS azavazudes constraints.\n"
              "Machine plain cannot be used: MAX_STARTERS = 3, 0 is in use, 3 is reserved, 1 is "
              "needed\n");
    m->tasks_running.decreaseVirtual(1);  // 2 + 1 stays below 4
    EXPECT_EQ(sched.check_resources(node(s), &candidate("plain"), false), 0);
    EXPECT_EQ(reasons(), "");

    // A requirement no adapter of the machine serves is the machine check's.
    addReq(s, "ethernet0");
    // -2 keeps a requirement the machine cannot serve apart from the -1 of a machine that is
    // merely busy.
    EXPECT_EQ(sched.check_resources(node(s), &candidate("plain"), false), -2);
    m->top_dogs.delete_first();
    planned->class_rec = nullptr;
}

// A busy machine's report names the starters of the step's kind: a plain
// class's once, a data-staging class's after the plain refusal, and a
// data-staging step, refused by its own starters, gets the plain text.
TEST_F(MachineRoom, ABusyMachineNamesTheStartersOfTheStepsKind) {
    m->tasks_running.increaseVirtual(3);  // 8 of 8 starters
    // Kept by hand because idle() does not restore this limit and the machine is used again by
    // later tests.
    const int dstg_starters = m->dstg_max_starters;
    m->dstg_max_starters = 0;
    // A local record: the step must be given another class before the test returns, since the step
    // lives until TearDown.
    ClassRec staging("staging");
    staging.data_stage = true;
    const char *const plain =
        "Machine plain cannot be used: MAX_STARTERS = 8, 0 is in use, 8 is reserved, 1 is "
        "needed\n";
    const struct {
        const char *kind;
        ClassRec *cls;
        bool dstg_step;
        std::string text;
    } cases[] = {
        {"plain class", batchClass(), false, plain},
        {"data-staging class", &staging, false,
         std::string(plain) +
             "Machine plain cannot be used: MAX_STARTERS = 0, 0 is in use, 0 is reserved, 1 is "
             "needed\n"},
        {"data-staging step", batchClass(), true, plain},
    };
    for (const auto &c : cases) {
        s->class_rec = c.cls;
        // Written in every case, also when false, because the step is shared and the flag would
        // otherwise stay on.
        s->stepVars().flag(STEPVARS_FLAG_STAGE_IN_STEP, c.dstg_step);
        EXPECT_EQ(sched.check_resources(node(s), &candidate("plain"), false), -1) << c.kind;
        EXPECT_EQ(reasons(), c.text) << c.kind;
    }
    s->class_rec = batchClass();
    s->stepVars().flag(STEPVARS_FLAG_STAGE_IN_STEP, false);
    m->dstg_max_starters = dstg_starters;
}

// The machine fails two tests, the server path and START, yet the adapters-only check accepts it
// because its ready switch adapter serves sn_all. Clearing the first obstacle uncovers the second,
// which shows the order of the two tests.
TEST_F(MachineChecks, AdaptersAloneAcceptAMachineTheOtherTestsWouldRefuse) {
    cmStep *s = step();
    cmMachine *m = machine("swoff");
    m->machine_flags |= SERVERPATH_CHANGE;
    addReq(s, "sn_all");
    EXPECT_EQ(sched.check_machine(s, m, true), 0);
    EXPECT_EQ(reasons(), "");
    EXPECT_EQ(sched.check_machine(s, m, false), -1);
    EXPECT_EQ(reasons(), "Machine swoff is no longer available.\n");
    m->machine_flags &= ~SERVERPATH_CHANGE;
    EXPECT_EQ(sched.check_machine(s, m, false), -1);
    EXPECT_EQ(reasons(),
              "The START expression of machine swoff could not be evaluated or evaluated to "
              "FALSE.\n");
    // The adapters are still tested.
    addReq(s, "ethernet0");
    EXPECT_EQ(sched.check_machine(s, m, true), -1);
}

// A START that cannot be evaluated leaves its value as it was, not 0: the
// status alone must refuse.
TEST_F(MachineChecks, AStartThatFailsOnlyByItsStatusRefuses) {
    cmStep *s = step();
    cmMachine *m = machine("nostart");
    int value = -1;
    // Makes sure of the situation the test needs: the evaluation reports failure by a status below
    // 0 and leaves the -1 in value. A check that looked at the value alone would take it for true
    // and let the step start.
    ASSERT_LT(evaluate_bool(m->getCurrentRunpolicy()->get_start_expression(), s, m, nullptr, value),
              0);
    ASSERT_NE(value, 0);
    EXPECT_EQ(sched.check_machine(s, m, false), -1);
    EXPECT_EQ(reasons(),
              "The START expression of machine nostart could not be evaluated or evaluated to "
              "FALSE.\n");
}

// A kind whose affinity and adapter checks answer as a test sets them.
class AnsweringKind : public HoldandDefer {
public:
    // The answer has two parts, the status as return value and the number of instances in ins,
    // because the caller has to weigh both.
    int check_rset_usage(Node *, Machine_Allocation *, ZvAdapter::_can_service_when,
                         int &ins) override {
        rset_asked++;
        ins = rset_instances;
        return rset_status;
    }
    using HoldandDefer::check_adapter_usage;
    // Returns the set number of instances the adapters can serve; 0 means none. The default is the
    // largest int, which bounds nothing.
    int check_adapter_usage(cmStep *, Node *, Machine_Allocation *, ZvAdapter::_can_service_when,
                            int) override {
        adapter_asked++;
        return adapter_answer;
    }
    int rset_status = 0;
    int rset_instances = 2147483647;
    int adapter_answer = 2147483647;
    int rset_asked = 0;
    int adapter_asked = 0;
};

// Machine sw has room for 3 tasks by starters and class, so an answer of 9 changes nothing and 2
// resource-set instances lower the slots to 2. Missing adapters give 1 and leave the slots at 3,
// while a required affinity that fails gives a negative code and 0 slots. A preferred affinity is
// passed over.
TEST_F(MachineRoom, AffinityAndAdaptersDecideAfterTheStartersAndClasses) {
    const char *const AFFINITY =
        "Machine sw cannot be used: cannot meet the affinity requirement.\n";
    struct Case {
        const char *what;
        RSetSupportType rset;  // the step's request
        AffinityOption_t memory;
        int rset_status;
        int rset_instances;
        int adapters;
        int resources;  // check_resources
        const char *reason;
        int slots_rc;  // get_free_machine_slots
        int slots;
    };
    const Case cases[] = {
        {"everything fits", RSET_NONE, MCM_MEM_NONE, 0, 9, 9, 0, "", 0, 3},
        {"all but adapters fit", RSET_NONE, MCM_MEM_NONE, 0, 9, 0, 1,
         "Machine sw cannot be used: cannot meet the adapter requirement.\n", 1, 3},
        {"two resource-set instances", RSET_MCM_AFFINITY, MCM_MEM_REQ, 0, 2, 9, 0, "", 0, 2},
        {"no instance, the affinity only preferred", RSET_MCM_AFFINITY, MCM_MEM_PREF, 0, 0, 9, 0,
         "", 0, 3},
        {"no instance, the affinity required", RSET_MCM_AFFINITY, MCM_MEM_REQ, -1, 0, 9, -1,
         AFFINITY, -1, 0},
        {"the machine cannot serve the request", RSET_MCM_AFFINITY, MCM_MEM_REQ, -2, 0, 9, -2,
         AFFINITY, -2, 0},
        // No instance is a refusal even when the status says it fits.
        {"no instance with a fitting status", RSET_MCM_AFFINITY, MCM_MEM_REQ, 0, 0, 9, -1, AFFINITY,
         -1, 0},
    };
    cmMachine *sw = machine("sw");
    addReq(s, "sn_all");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AnsweringKind kind;
        kind.rset_status = c.rset_status;
        kind.rset_instances = c.rset_instances;
        kind.adapter_answer = c.adapters;
        s->rsetReq().type = c.rset;
        s->rsetReq().mcmReq.memAffinity = c.memory;
        EXPECT_EQ(kind.check_resources(node(s), &candidate("sw"), false), c.resources);
        EXPECT_EQ(reasons(), c.reason);
        // Read before the slot count below, which may ask again. A step without a resource-set
        // request never reaches this check.
        EXPECT_EQ(kind.rset_asked, c.rset != RSET_NONE ? 1 : 0);
        int slots = -7;
        EXPECT_EQ(kind.get_free_machine_slots(s, node(s), &candidate("sw"), slots, false),
                  c.slots_rc);
        EXPECT_EQ(slots, c.slots);
        EXPECT_EQ(reasons().empty(), c.slots_rc == 0);
        // Adapters alone: the starters no longer count.
        const int starters = sw->max_starters;
        sw->max_starters = 0;
        EXPECT_EQ(kind.check_resources(node(s), &candidate("sw"), true),
                  c.resources == 1 ? 1 : c.resources);
        // Put back at once, since the next case needs the 8 starters of the same machine again.
        sw->max_starters = starters;
        reasons();
    }
}

// A step in a reservation takes its licenses, 2 for each task, from the reservation. With 4
// licenses 4 / 2 = 2 tasks fit, fewer than the 3 allowed by starters and class; with 1 none does
// and the machine is refused. Memory still comes from the machine itself.
TEST_F(MachineRoom, AReservationWithTooFewFloatingResourcesMakesTheMachineBusy) {
    UiList<Task>::cursor_t tc;
    node(s)->getFirstTask(tc)->addResourceReq(new ZvResourceReq("licenses", 2));
    struct Case {
        const char *id;
        int licenses;
        int memory_used;
        int resources;
        const char *reason;
        int slots_rc;
        // In the refused cases the count stays at 3, the room by starters and class that was found
        // before the resources failed, so the return code has to be looked at first.
        int slots;
        const char *slots_reason;
    };
    const Case cases[] = {
        {"rfr.1", 1, 0, -1, "Reservation rfr.1 does not have enough floating resources (plain).\n",
         -1, 3, "Machine plain does not have enough consumable resources.\n"},
        {"rfr.2", 4, 0, 0, "", 0, 2, ""},
        // The machine's own resources still count beside the reservation's.
        {"rfr.3", 4, 95, -1, "Machine plain does not have enough consumable resources.\n", -1, 3,
         "Machine plain does not have enough consumable resources.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        auto *res = new cmReservation(string(c.id));
        res->addResource(string("licenses"), c.licenses);
        string key(c.id);
        ASSERT_EQ(process->global_reservation_path.enqueue(res, &key), 1);
        s->reservationId(c.id);
        ZvResource *memory = m->getResourceList().getResource("ConsumableMemory", 0);
        // The amount is not given back afterwards. This works because the one case that uses
        // memory is the last; a case after it would start with 5 units left.
        if (c.memory_used > 0) memory->consume(c.memory_used);
        // The count first: the check sets one instance's amounts aside.
        int slots = 0;
        EXPECT_EQ(sched.get_free_machine_slots(s, node(s), &candidate("plain"), slots, false),
                  c.slots_rc);
        EXPECT_EQ(slots, c.slots);
        EXPECT_EQ(reasons(), c.slots_reason);
        EXPECT_EQ(sched.check_resources(node(s), &candidate("plain"), false), c.resources);
        EXPECT_EQ(reasons(), c.reason);
        // The step lets go of the id first, so it does not name a reservation that is no longer in
        // the path.
        s->reservationId("");
        process->global_reservation_path.dequeue(&key);
    }
}

}  // namespace

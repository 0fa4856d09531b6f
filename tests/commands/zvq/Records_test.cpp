// The job queue tool's records, made from library jobs and steps built
// here: what each field is copied from, the rules applied on the way, and
// that releasing the records gives every reference back.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "commands/zvq/ZvqRecords.h"
#include "lib/config/CpuUsage.h"
#include "lib/config/ZvMachine.h"
#include "lib/job/AdapterReq.h"
#include "lib/job/Job.h"
#include "lib/job/Node.h"
#include "lib/job/Step.h"
#include "lib/job/StepVars.h"
#include "lib/job/Task.h"
#include "lib/job/TaskInstance.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/sdo/Element.h"
#include "lib/thread/Thread.h"

namespace {

// Holds one job and the steps added to it, each with a reference named "test" that TearDown gives
// back. Tests compare reference counts before and after making records, so every record has to be
// released before the final count is read.
class Records : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        job = new Job;
        job->get_ref("test");
        job->scheddHost("node1.example.com");
        job->number(12);
        // The identifier is made after host and number are set; the step records are later
        // expected to show node1.example.com and 12 in their id.
        job->createId();
    }
    void TearDown() override {
        for (Step *s : steps) s->rel_ref("test");
        job->rel_ref("test");
    }

    // Adds a step that the fixture also references, so a test may use the pointer until TearDown.
    // The number is the count of steps so far, which makes the first one 0.
    Step *addStep(Step::parallel_mode mode = Step::SERIAL) {
        Step *s = new Step;
        s->get_ref("test");
        s->number(static_cast<int>(steps.size()));
        s->mode(mode);
        job->addStep(s);
        steps.push_back(s);
        return s;
    }
    static void setVar(Step *s, ZV_Specification spec, Element *el) {
        // A failing assertion here leaves only this helper, and the calling test runs on.
        ASSERT_EQ(s->stepVars().insert(spec, el), 1);
    }
    // Builds the records, checks them, and releases them.
    template <class Check>
    void withRecord(int no_lists, Check check) {
        ZVQ_JOB *r = Create_ZVQ_JOB(job, no_lists);
        ASSERT_NE(r, nullptr);
        check(*r);
        // Releasing and deleting are two steps: Free_ZVQ_JOB gives back what the record holds and
        // clears job_obj, but the record itself remains and can still be read until the delete.
        Free_ZVQ_JOB(r);
        EXPECT_EQ(r->job_obj, nullptr);
        delete r;
    }

    Job *job = nullptr;
    std::vector<Step *> steps;
};

TEST_F(Records, JobAndStepCopyTheirObjectsAndGiveTheirReferencesBack) {
    Step *s = addStep();
    s->stepName("first");
    s->prio(7);
    s->state(STATE_RUNNING);
    s->requestedReservationId("r.1");
    std::vector<std::string> names = {"m1.example.com", "m2"};
    Vector<string> on;
    for (const auto &n : names) on.insert(string(n.c_str()));
    s->runningOn(on);
    setVar(s, ZV_VarStepVarsJobClass, Element::allocate_string("small"));
    // The record drops the trailing slash, giving "/ckpt", and turns the negative image size of
    // the next lines into 0.
    setVar(s, ZV_VarStepVarsCkptDir, Element::allocate_string("/ckpt/"));
    setVar(s, ZV_VarStepVarsImageSize, Element::allocate_int64(-5));
    job->credentialUser("alice");
    // Counted once the setup is done, so any difference seen later comes from the record alone.
    int job_refs = job->display_ref(), step_refs = s->display_ref();

    withRecord(0, [&](ZVQ_JOB &r) {
        EXPECT_EQ(r.version, 10);
        EXPECT_EQ(r.number, 12);
        EXPECT_STREQ(r.schedd_host, "node1.example.com");
        EXPECT_STREQ(r.uname, "alice");
        EXPECT_EQ(r.job_obj, job);
        EXPECT_EQ(job->display_ref(), job_refs + 1);
        ASSERT_EQ(r.step_count, 1);
        // The step array is closed by a null pointer after its step_count entries, and the machine
        // array below follows the same rule.
        ASSERT_EQ(r.step[1], nullptr);
        const ZVQ_STEP &st = *r.step[0];
        EXPECT_EQ(st.p_job, &r);
        EXPECT_EQ(st.step_obj, s);
        EXPECT_EQ(s->display_ref(), step_refs + 1);
        EXPECT_EQ(st.id.cluster, 12);
        EXPECT_EQ(st.id.proc, 0);
        // The dotted host of the job's identifier, without the number.
        EXPECT_STREQ(st.id.from_host, "node1.example.com");
        EXPECT_STREQ(st.name, "first");
        EXPECT_EQ(st.status, STATE_RUNNING);
        EXPECT_EQ(st.prio, 7);
        EXPECT_STREQ(st.jobclass, "small");
        EXPECT_STREQ(st.ckpt_dir, "/ckpt");
        EXPECT_EQ(st.image_size, 0);
        EXPECT_STREQ(st.requested_reservation_id, "r.1");
        EXPECT_EQ(st.reservation_id, nullptr);  // empty gives none
        ASSERT_EQ(st.machine_count, 2);
        EXPECT_STREQ(st.machine[0]->name, "m1.example.com");
        EXPECT_EQ(st.machine[0]->status, nullptr);  // name only
        EXPECT_STREQ(st.machine[1]->name, "m2");
        EXPECT_EQ(st.machine[2], nullptr);
        ASSERT_NE(st.usage, nullptr);
        // The usage record takes its host from the first machine in the list.
        EXPECT_STREQ(st.usage->running_host, "m1.example.com");
        ASSERT_NE(st.limits, nullptr);
        EXPECT_STREQ(st.recurring, "False");
        EXPECT_STREQ(st.striping_with_min_networks, "False");
        EXPECT_EQ(st.soft, nullptr);
    });
    EXPECT_EQ(job->display_ref(), job_refs);
    EXPECT_EQ(s->display_ref(), step_refs);
}

// A record for the standard listing holds what the listing reads as a whole
// record does, its first machine alone, and gives its references back.
TEST_F(Records, AStandardRecordHoldsTheListedFieldsAsAWholeOne) {
    // Makes a whole and a brief record from the same step and compares them field by field, so a
    // field the standard listing needs cannot be filled differently in the brief one.
    Step *s = addStep(Step::HALVEX);
    s->prio(9);
    s->state(STATE_PREEMPTED);
    s->queueSysprio(-41);
    s->flags(Step::FLAG_USER_HOLD | Step::FLAG_SYSTEM_HOLD);
    s->preemptingStepId("node2.example.com.3.1");
    Vector<string> on;
    // Two machines are named, so a brief record that copied the full list would fail the count of
    // 1 further down.
    for (const char *n : {"m1.example.com", "m2"}) on.insert(string(n));
    s->runningOn(on);
    s->stepName("brief");
    setVar(s, ZV_VarStepVarsJobClass, Element::allocate_string("large"));
    s->stepVars().clusterOption("scale_across");
    job->credentialUser("bob");
    const int job_refs = job->display_ref(), step_refs = s->display_ref();
    ZVQ_JOB *whole = Create_ZVQ_JOB(job, 0);
    ZVQ_JOB *brief = Create_ZVQ_JOB(job, 0, ZvqFill::STANDARD);
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(brief, nullptr);
    EXPECT_STREQ(brief->uname, "bob");
    EXPECT_EQ(brief->q_date, whole->q_date);
    ASSERT_EQ(brief->step_count, 1);
    const ZVQ_STEP &w = *whole->step[0];
    const ZVQ_STEP &b = *brief->step[0];
    EXPECT_EQ(b.p_job, brief);
    EXPECT_EQ(b.step_obj, s);
    EXPECT_STREQ(b.id.from_host, w.id.from_host);
    EXPECT_EQ(b.id.cluster, w.id.cluster);
    EXPECT_EQ(b.id.proc, w.id.proc);
    EXPECT_EQ(b.status, STATE_PREEMPTED);
    EXPECT_EQ(b.prio, 9);
    EXPECT_EQ(b.queue_sysprio, -41);
    EXPECT_EQ(b.flags, w.flags);
    EXPECT_NE(b.flags & ZVQS_USER_HOLD, 0);
    EXPECT_NE(b.flags & ZVQS_SYSTEM_HOLD, 0);
    EXPECT_EQ(b.step_mode, Step::HALVEX);
    EXPECT_EQ(b.psid, w.psid);
    EXPECT_STREQ(b.psid.c_str(), "node2.example.com.3.1");
    EXPECT_STREQ(b.jobclass, "large");
    EXPECT_STREQ(b.cluster_option, "scale_across");
    ASSERT_EQ(b.machine_count, 1);
    EXPECT_STREQ(b.machine[0]->name, "m1.example.com");
    EXPECT_EQ(b.machine[1], nullptr);
    // What the listing does not read stays empty.
    EXPECT_EQ(b.name, nullptr);
    EXPECT_EQ(b.usage, nullptr);
    EXPECT_EQ(b.limits, nullptr);
    // Both records are alive here, and each holds one reference to the job and one to the step.
    EXPECT_EQ(job->display_ref(), job_refs + 2);
    EXPECT_EQ(s->display_ref(), step_refs + 2);
    for (ZVQ_JOB *r : {whole, brief}) {
        Free_ZVQ_JOB(r);
        delete r;
    }
    EXPECT_EQ(job->display_ref(), job_refs);
    EXPECT_EQ(s->display_ref(), step_refs);
}

// Texts made for the record, not read from the step, and empty texts are
// the record's own: each still reads right once the record is made.
TEST_F(Records, TextsMadeForTheRecordAreKept) {
    Step *s = addStep();
    // With this blocking type the text has to be built from the number set on the next line, so
    // there is no string in the step that the record could point to.
    setVar(s, ZV_VarStepVarsBlockingType, Element::allocate_int(Bound<int>::VALUE));
    setVar(s, ZV_VarStepVarsBlockingValue, Element::allocate_int(40000123));
    // Core type 1 with a count of 6 becomes "core(6)".
    s->pcoreReq().coreType = 1;
    s->pcoreReq().pcoreCnt = 6;
    withRecord(0, [](ZVQ_JOB &r) {
        const ZVQ_STEP &st = *r.step[0];
        EXPECT_STREQ(st.blocking, "40000123");
        EXPECT_STREQ(st.mcm_affinity_options, "MCM_MEM_NONE MCM_SNI_NONE MCM_NOT_SET");
        EXPECT_STREQ(st.task_affinity, "core(6)");
        EXPECT_STREQ(st.account, "");
        EXPECT_STREQ(st.comment, "");
        // This compares addresses, not characters: two empty texts must not share one piece of
        // storage.
        EXPECT_NE(st.account, st.comment);
    });
}

TEST_F(Records, SingleSlashCheckpointDirectoryStays) {
    Step *s = addStep();
    // Removing the trailing slash, as is done for "/ckpt/", would leave nothing of this path.
    setVar(s, ZV_VarStepVarsCkptDir, Element::allocate_string("/"));
    withRecord(0, [](ZVQ_JOB &r) { EXPECT_STREQ(r.step[0]->ckpt_dir, "/"); });
}

TEST_F(Records, JobTypeIsTheFirstParallelOrPvmStep) {
    // Steps are looked at in order and the first PARALLEL or PVM one decides, so PVM before
    // PARALLEL gives ZVQJ_PVM. Other modes are passed over, and a job of only NQS and MPICH steps
    // counts as serial.
    const struct {
        std::vector<Step::parallel_mode> modes;
        int type;
    } cases[] = {
        {{Step::SERIAL, Step::PARALLEL}, ZVQJ_PARALLEL},
        {{Step::PVM, Step::PARALLEL}, ZVQJ_PVM},
        {{Step::NQS, Step::MPICH}, ZVQJ_SERIAL},
    };
    for (const auto &c : cases) {
        // The previous case's steps must leave the job, or they would still come first and decide
        // the type.
        for (Step *s : steps) {
            job->removeStep(s);
            s->rel_ref("test");
        }
        // Their references are already given back, so TearDown must not find them here again.
        steps.clear();
        for (Step::parallel_mode m : c.modes) addStep(m);
        withRecord(0, [&](ZVQ_JOB &r) { EXPECT_EQ(r.job_type, c.type); });
    }
}

TEST_F(Records, FlagsFollowTheStepItsModeAndItsVariables) {
    // The bits a step shows when nothing is set on it. The cases add to them, except the restart
    // case, where ZVQS_RESTART takes the place of ZVQS_NO_RESTART.
    const int always = ZVQS_BATCH | ZVQS_NO_RESTART | ZVQS_SHARED | ZVQS_CHECKPOINT_NO;
    // Two kinds of hold also raise the system hold bit: the move-job hold adds it to its own bit,
    // and the modify hold shows as a system hold alone. When the variables ask for both stage-in
    // and stage-out, only the stage-in bit is expected.
    const struct {
        const char *what;
        Step::parallel_mode mode;
        int step_flags;
        int var_flags;
        int expected;
    } cases[] = {
        {"serial", Step::SERIAL, 0, 0, always | ZVQS_SERIAL},
        {"MPICH has no mode bit", Step::MPICH, 0, 0, always},
        {"favoured, user held", Step::PARALLEL, Step::FLAG_ORDERED | Step::FLAG_USER_HOLD, 0,
         always | ZVQS_PARALLEL | ZVQS_FAVOREDJOB | ZVQS_USER_HOLD},
        {"move-job hold", Step::SERIAL, Step::FLAG_MOVE_JOB_HOLD, 0,
         always | ZVQS_SERIAL | ZVQS_SYSTEM_HOLD | ZVQS_MOVE_JOB_HOLD},
        {"modify hold", Step::SERIAL, Step::FLAG_MODIFY_HOLD, 0,
         always | ZVQS_SERIAL | ZVQS_SYSTEM_HOLD},
        {"restart, stage-in", Step::HALVEX, 0,
         STEPVARS_FLAG_RESTART | STEPVARS_FLAG_STAGE_IN_STEP | STEPVARS_FLAG_STAGE_OUT_STEP,
         (always & ~ZVQS_NO_RESTART) | ZVQS_HALVEX | ZVQS_RESTART | ZVQS_STAGE_IN_STEP},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Step *s = addStep(c.mode);
        s->flags(c.step_flags);
        setVar(s, ZV_VarStepVarsFlags, Element::allocate_int(c.var_flags));
        // The record is made for the step alone, without a job record as its parent.
        ZVQ_STEP *r = Create_ZVQ_STEP(s, nullptr, 0);
        EXPECT_EQ(r->flags, c.expected);
        Free_ZVQ_STEP(r);
        delete r;
    }
    // Sharing and checkpoint bits replace each other: NOT_SHARED stands instead of SHARED, and the
    // interval bit instead of ZVQS_CHECKPOINT_NO. ZVQS_CHECKPOINTING comes on top of them.
    Step *s = addStep();
    s->nodeUsage(Step::NOT_SHARED);
    s->checkpointing(1);
    setVar(s, ZV_VarStepVarsCheckpoint, Element::allocate_int(CHECKPOINT_INTERVAL));
    ZVQ_STEP *r = Create_ZVQ_STEP(s, nullptr, 0);
    EXPECT_EQ(r->flags, ZVQS_BATCH | ZVQS_NO_RESTART | ZVQS_SERIAL | ZVQS_NOT_SHARED |
                            ZVQS_CHECKPOINT_INTERVAL | ZVQS_CHECKPOINTING);
    EXPECT_EQ(r->sharing, 3);
    EXPECT_EQ(r->energy_on, 0);
    // A step without machines has no usage.
    EXPECT_EQ(r->machine_count, 0);
    EXPECT_EQ(r->usage, nullptr);
    Free_ZVQ_STEP(r);
    delete r;
}

TEST_F(Records, AUserHoldInForceCountsUpToNow) {
    Step *s = addStep();
    s->userHoldTime(100);
    // The hold began 600 seconds ago and 100 seconds are already on the books, so the record
    // should show about 700.
    const time_t began = time(nullptr) - 600;
    s->lastHoldTime(began);
    // The clock may tick while the record is made, so its value is checked against the times read
    // just before and just after instead of against one number.
    const time_t before = time(nullptr);
    s->flags(Step::FLAG_USER_HOLD);
    ZVQ_STEP *r = Create_ZVQ_STEP(s, nullptr, 0);
    const time_t after = time(nullptr);
    EXPECT_GE(r->user_hold_time, 100 + (before - began));
    EXPECT_LE(r->user_hold_time, 100 + (after - began));
    Free_ZVQ_STEP(r);
    delete r;
    // The start time of the last hold is still set, but without the hold flag it no longer counts
    // and the stored 100 comes out alone.
    s->flags(0);
    r = Create_ZVQ_STEP(s, nullptr, 0);
    EXPECT_EQ(r->user_hold_time, 100);
    Free_ZVQ_STEP(r);
    delete r;
}

// A standard record's one machine is the first a whole record lists: its
// nodes' machines, then its migration nodes', else the names it was told.
TEST_F(Records, AStandardRecordsMachineIsTheFirstOfAWholeOnes) {
    // Each case fills the sources in their order of preference. In the first one an empty node
    // comes before a node with m2, so the search has to go past the empty node and still prefer m2
    // to the migration node's m4 and to the told name.
    const struct {
        const char *what;
        std::vector<std::vector<const char *>> nodes;  // machines of each node
        std::vector<const char *> migration;           // of one migration node
        std::vector<const char *> told;
        const char *first;  // null: no machine
    } cases[] = {
        {"the first node holds none", {{}, {"m2", "m3"}}, {"m4"}, {"told"}, "m2"},
        {"only the migration node holds one", {{}}, {"m4", "m5"}, {"told"}, "m4"},
        {"no node holds one", {{}}, {}, {"told1", "told2"}, "told1"},
        {"nothing at all", {}, {}, {}, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Step *s = addStep();
        // Builds a node that holds machines of these names, or none for an empty list.
        auto nodeOf = [](const std::vector<const char *> &names) {
            Node *n = new Node;
            for (const char *name : names) {
                ZvMachine *m = new ZvMachine;
                m->get_ref("test");
                m->init(string(name));
                Node::machine_cursor_t link = nullptr;
                n->addMachine(m, link);
                m->rel_ref("test");  // the node holds it
            }
            return n;
        };
        for (const auto &names : c.nodes) s->addNode(nodeOf(names));
        // A case without migration machines gets no migration node at all, not an empty one.
        if (!c.migration.empty()) s->addMigrationNode(nodeOf(c.migration));
        Vector<string> told;
        for (const char *name : c.told) told.insert(string(name));
        s->runningOn(told);
        // Leaving out the lists removes the machine array but not the count. The brief record
        // still says 1 when there is a machine and 0 when there is none.
        for (int no_lists : {0, 1}) {
            ZVQ_STEP *whole = Create_ZVQ_STEP(s, nullptr, no_lists);
            ZVQ_STEP *brief = Create_ZVQ_STEP(s, nullptr, no_lists, ZvqFill::STANDARD);
            EXPECT_EQ(brief->machine_count, c.first != nullptr ? 1 : 0);
            EXPECT_EQ(whole->machine_count > 0, c.first != nullptr);
            if (no_lists != 0 || c.first == nullptr) {
                EXPECT_EQ(brief->machine, nullptr);
            } else {
                ASSERT_NE(brief->machine, nullptr);
                EXPECT_STREQ(brief->machine[0]->name, c.first);
                EXPECT_STREQ(whole->machine[0]->name, c.first);
                EXPECT_EQ(brief->machine[1], nullptr);
            }
            for (ZVQ_STEP *r : {whole, brief}) {
                Free_ZVQ_STEP(r);
                delete r;
            }
        }
    }
}

TEST_F(Records, MigrationStatesAreKept) {
    for (int state : {STATE_MIGRATE_PENDING, STATE_MIGRATE_RUNNING, STATE_MIGRATE_PAUSED,
                      STATE_MIGRATE_TERMINATING}) {
        Step *s = addStep();
        // Sets the state by its variable number, the way a value arrives from outside, and not
        // through state(). The record must show that same state, not a more general one.
        ASSERT_EQ(s->insert(ZV_VarStepState, Element::allocate_int(state)), 1);
        ZVQ_STEP *r = Create_ZVQ_STEP(s, nullptr, 0);
        EXPECT_EQ(r->status, state);
        Free_ZVQ_STEP(r);
        delete r;
    }
}

// A node with one machine, two tasks and requirements; the machine held by
// the test and the node.
class RecordsNode : public Records {
protected:
    void SetUp() override {
        // The base must run first, because addStep needs the job that it creates.
        Records::SetUp();
        step = addStep();
        machine = new ZvMachine;
        // This reference lasts until TearDown, so tests can read the machine's count after their
        // records are gone.
        machine->get_ref("test");
        machine->init(string("m1"));
        node = new Node;
        // The record's max_instances comes from the second of these numbers.
        node->instances(1, 2);
        node->requirements(string("(Arch == \"x86\")"));
        Node::machine_cursor_t link = nullptr;
        SimpleVector<CpuUsage *> cpus(0, 5);
        // Two CPU usages of eight bits each, one with bit 0 set and the other with bit 4. The
        // machine record test builds the same pattern from i * 4, so a change here has to be made
        // there too.
        for (int first : {0, 4}) {
            BitArray bits(8, 0);
            bits.set(first);
            cpus.insert(new CpuUsage(bits));
        }
        node->addMachine(machine, link)->assignAffinityUsages(cpus);
        Task *t = new Task(Task::PARALLEL, 1);
        // The memory amount of 2048 appears as 2kb in the task's text, and the CPU requirement
        // added twice appears once.
        t->addResourceReq(new ZvResourceReq("consumablememory", 2048));
        t->addResourceReq(new ZvResourceReq("ConsumableCpus", 2));
        t->addResourceReq(new ZvResourceReq("ConsumableCpus", 2));
        node->addTask(t);
        node->addTask(new Task(Task::MASTER, 1));
        step->addNode(node);
        AdapterReq *a = new AdapterReq;
        a->name = "net0";
        a->comm = "MPI";
        a->subsystem = AdapterReq::US;
        step->addAdapterReq(a);
    }
    void TearDown() override {
        // The job and its steps go first, and the machine they use is given back after them.
        Records::TearDown();
        machine->rel_ref("test");
    }
    Step *step = nullptr;
    Node *node = nullptr;
    ZvMachine *machine = nullptr;
};

TEST_F(RecordsNode, NodeTaskAndMachineRecordsCarryTheirParts) {
    // This has the same amount as the task's requirement, which shows the difference in form: the
    // node's text says 2048 where the task's says 2kb.
    node->addResourceReq(new ZvResourceReq("ConsumableMemory", 2048));
    // Taken after the setup, when the node is already using the machine.
    int machine_refs = machine->display_ref();
    withRecord(0, [&](ZVQ_JOB &r) {
        const ZVQ_STEP &st = *r.step[0];
        ASSERT_EQ(st.node_count, 1);
        const ZVQ_NODE &n = *st.node[0];
        EXPECT_EQ(n.p_step, &st);
        EXPECT_EQ(n.node_obj, node);
        EXPECT_EQ(n.max_instances, 2);
        EXPECT_STREQ(n.requirements, "(Arch == \"x86\")");
        // A node's memory requirement keeps its plain number.
        EXPECT_STREQ(n.consumable_res_req, "ConsumableMemory(2048)");
        ASSERT_EQ(n.machine_count, 1);
        const ZVQ_MACH &m = *n.machine[0];
        EXPECT_STREQ(m.name, "m1");
        EXPECT_STREQ(m.status, "IDLE");
        ASSERT_EQ(m.task_cpu_count, 2);
        for (int i : {0, 1}) {
            BitArray bits(8, 0);
            bits.set(i * 4);
            EXPECT_STREQ(m.task_cpu[i]->cpu_usage_string, string(bits).c_str());
        }
        EXPECT_EQ(m.task_cpu[2], nullptr);
        ASSERT_EQ(n.task_count, 2);
        const ZVQ_TASK &t = *n.task[0];
        EXPECT_EQ(t.p_node, &n);
        EXPECT_EQ(t.parallel_type, Task::PARALLEL);
        // A task's memory in the abbreviated byte form, equal entries once.
        EXPECT_STREQ(t.consumable_res_req, "consumablememory(2kb) ConsumableCpus(2)");
        EXPECT_EQ(n.task[1]->parallel_type, Task::MASTER);
        ASSERT_EQ(st.adapter_req_count, 1);
        EXPECT_STREQ(st.adapter_req[0]->name, "net0");
        EXPECT_STREQ(st.adapter_req[0]->comm, "MPI");
        EXPECT_EQ(st.adapter_req[0]->subsystem, AdapterReq::US);
        // The record points to the step's own requirement object, so it is valid only as long as
        // that object.
        EXPECT_EQ(st.adapter_req[0]->req, step->adapterReq(0));
        // The step runs on its nodes' machines.
        ASSERT_EQ(st.machine_count, 1);
        EXPECT_STREQ(st.machine[0]->name, "m1");
        ASSERT_NE(st.usage, nullptr);
        EXPECT_STREQ(st.usage->running_host, "m1");
        EXPECT_EQ(st.usage->machine_speed, machine->get_machine_speed());
    });
    // Machine records inside the node and step records have given back whatever references they
    // took.
    EXPECT_EQ(machine->display_ref(), machine_refs);
}

// The setting leaves out the node and machine arrays, so code that walks them must test the
// pointer and not rely on the count.
TEST_F(RecordsNode, WithoutListsTheCountsStay) {
    withRecord(1, [](ZVQ_JOB &r) {
        const ZVQ_STEP &st = *r.step[0];
        EXPECT_EQ(st.node_count, 1);
        EXPECT_EQ(st.node, nullptr);
        EXPECT_EQ(st.machine, nullptr);
        // Adapter requirements are built whatever the setting.
        EXPECT_EQ(st.adapter_req_count, 1);
        EXPECT_NE(st.adapter_req, nullptr);
    });
}

// The order of the entries matters. "A(1)" can be found inside "LicenseA(1)" and is dropped when
// it comes second; when it comes first, "LicenseA(1)" is not part of "A(1)" and both are kept.
TEST_F(RecordsNode, ANodeEntryInsideTheCollectedTextIsLeftOut) {
    const struct {
        std::vector<const char *> names;
        const char *text;
    } cases[] = {
        {{"LicenseA", "A"}, "LicenseA(1)"},
        {{"A", "LicenseA"}, "A(1) LicenseA(1)"},
    };
    for (const auto &c : cases) {
        Node *n = new Node;
        // This node belongs to no step, so the test's reference is the one that keeps it until the
        // end of the case.
        n->get_ref("test");
        for (const char *name : c.names) n->addResourceReq(new ZvResourceReq(name, 1));
        ZVQ_NODE *r = Create_ZVQ_NODE(n, nullptr, step);
        EXPECT_STREQ(r->consumable_res_req, c.text);
        Free_ZVQ_NODE(r);
        delete r;
        n->rel_ref("test");
    }
}

TEST_F(RecordsNode, AStepWithoutTheMachineInItsSetShowsItIdleAndAMachineAloneNoState) {
    // CPU usages belong to a machine's place in a node. No node is given here, so task_cpu stays
    // null although the machine has two usages in the fixture's node.
    ZVQ_MACH *with_step = Create_ZVQ_MACH(machine, step, nullptr);
    EXPECT_STREQ(with_step->status, "IDLE");
    EXPECT_EQ(with_step->task_cpu, nullptr);
    ZVQ_MACH *alone = Create_ZVQ_MACH(machine, nullptr, nullptr);
    EXPECT_EQ(alone->status, nullptr);
    for (ZVQ_MACH *m : {with_step, alone}) {
        Free_ZVQ_MACH(m);
        delete m;
    }
    // Without a machine there is no record, even when step and node are given.
    EXPECT_EQ(Create_ZVQ_MACH(nullptr, step, node), nullptr);
    // A machine the node does not use has no CPU usages there.
    ZvMachine *other = new ZvMachine;
    other->get_ref("test");
    other->init(string("m9"));
    ZVQ_MACH *elsewhere = Create_ZVQ_MACH(other, nullptr, node);
    EXPECT_EQ(elsewhere->task_cpu_count, 0);
    EXPECT_EQ(elsewhere->task_cpu, nullptr);
    Free_ZVQ_MACH(elsewhere);
    delete elsewhere;
    other->rel_ref("test");
}

TEST_F(RecordsNode, ATaskInstanceHasOneCpuEntryAlsoWhenItUsesNone) {
    int machine_refs = machine->display_ref();
    {
        // The instance lives in its own block so that it is gone, with whatever hold it has on the
        // machine, before the count is compared below.
        TaskInstance inst(3, "RUNNING");
        inst.machine(machine);
        ZVQ_TASK_INST *r = Create_ZVQ_TASK_INST(&inst, nullptr);
        EXPECT_EQ(r->id, 3);
        EXPECT_STREQ(r->state_name, "RUNNING");
        ASSERT_NE(r->machine, nullptr);
        EXPECT_STREQ(r->machine->name, "m1");
        EXPECT_EQ(r->machine->status, nullptr);
        ASSERT_EQ(r->task_cpu_count, 1);
        ASSERT_NE(r->task_cpu[0], nullptr);
        // No CPU usage was given to the instance, so its one entry shows the text of a default
        // CpuUsage. Readers can therefore rely on entry 0 being there.
        EXPECT_STREQ(r->task_cpu[0]->cpu_usage_string, string(CpuUsage().cpuBArray).c_str());
        EXPECT_EQ(r->task_cpu[1], nullptr);
        Free_ZVQ_TASK_INST(r);
        delete r;
    }
    EXPECT_EQ(machine->display_ref(), machine_refs);
}

TEST_F(Records, LimitsSettleTheSoftValueAgainstTheHardOne) {
    Step *s = addStep();
    // A soft limit above the hard one is lowered to it, so 200 against 100 gives 100. A soft limit
    // of -1 takes the hard value, and a hard limit of -1 caps nothing, so 70 stays 70.
    const struct {
        int64_t hard, soft, expected_soft;
    } cases[] = {{100, 50, 50}, {100, 200, 100}, {100, -1, 100}, {-1, 70, 70}};
    for (const auto &c : cases) {
        // This is a reference to the step's own limit, so each case overwrites the values of the
        // one before.
        ZvLimit &cpu = s->stepVars().cpuLimit();
        cpu.hard(c.hard);
        cpu.soft(c.soft);
        ZVQ_LIMITS *l = Create_ZVQ_LIMITS(&s->stepVars());
        EXPECT_EQ(l->cpu_hard_limit, c.hard);
        EXPECT_EQ(l->cpu_soft_limit, c.expected_soft);
        delete l;
    }
    EXPECT_EQ(Create_ZVQ_LIMITS(nullptr), nullptr);
}

// Cleanup code may call these on records that were never made. The matching Create calls answer a
// null source with null, so the result of such a call can go straight to its Free function.
TEST(RecordsNull, ReleasingNothingDoesNothing) {
    Free_ZVQ_JOB(nullptr);
    Free_ZVQ_STEP(nullptr);
    Free_ZVQ_NODE(nullptr);
    Free_ZVQ_TASK(nullptr);
    Free_ZVQ_TASK_INST(nullptr);
    Free_ZVQ_MACH(nullptr);
    Free_ZVQ_TASK_CPU(nullptr);
    Free_ZVQ_USAGE(nullptr);
    Free_ZVQ_ADAPTER_REQ(nullptr);
    EXPECT_EQ(Create_ZVQ_JOB(nullptr, 0), nullptr);
    EXPECT_EQ(Create_ZVQ_STEP(nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(Create_ZVQ_USAGE(nullptr), nullptr);
    EXPECT_EQ(Create_ZVQ_SWITCH(nullptr), nullptr);
}

}  // namespace

// The search of a class's waiting steps for one machine: the tests in
// their order, which of them defer the class, the limit marks, and the
// choice between classes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/SchedStructs.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/queue/UserRec.h"
#include "cm/step/cmStep.h"
#include "cm/timed/RejectedStepMach.h"
#include "lib/config/Machine.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/job/AdapterReq.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

// The marks a search sets or clears on a step. Tests mask with this, so the step's other flags do
// not disturb the comparison.
constexpr int LIMIT_MARKS =
    Step::FLAG_MAX_STEPS_SCHEDULED | Step::FLAG_USER_MAXJOBS | Step::FLAG_GROUP_MAXJOBS;

// Builds two machines and files steps by hand, so that one search can be run without a whole cycle
// around it.
class NegotiateSteps : public ::testing::Test {
public:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        // The cases lean on these values: one licence in the cluster, 4 CPUs on node1, and a START
        // on node2 that is false.
        ASSERT_EQ(readTestConfiguration("FLOATING_RESOURCES = licence(1)\n"
                                        "SCHEDULE_BY_RESOURCES = licence\n"
                                        "user default {\n}\ngroup default {\n}\n"
                                        "class default {\n  user default {\n  }\n}\n"
                                        "class batch {\n  user default {\n  }\n}\n"
                                        "class small {\n  user default {\n  }\n}\n"
                                        "machine node1 {\n  CPUS = 4\n}\n"
                                        "machine node2 {\n  START = 0\n}\n"),
                  0);
        node1 = machine("node1");
        node2 = machine("node2");
        for (cmMachine *m : {node1, node2}) {
            // As the configuration step leaves them.
            m->max_steps_scheduled = m->get_max_jobs_scheduled();
            // A machine with this mark takes only the masters of parallel jobs and would refuse
            // the serial steps made here; one case sets it again.
            m->machine_flags &= ~CONFIG_MARK;
            // 1000 KB of swap and 1000 of disk; the cases that ask too much ask for 1001.
            m->set_swap_space(1000);
            m->set_disk(1000);
            // Orders to the daemon are refused at once: a machine's own
            // queue would send them from a thread of its own, logging into
            // a test's capture after the test has let it go.
            m->setScheddQueue(&parked);
        }
        parked.stop();
    }
    // Undone from the steps outwards: off the queues, rejections unlinked, references dropped, and
    // only then the user, group and class records that the steps point to.
    void TearDown() override {
        cm::thecm->lockQueues("test");
        for (cmStep *s : steps) {
            ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
            // Leaving the queues needs the queue lock and the step's write lock, just as joining
            // them did.
            cm::thecm->dequeue_step(s);
            ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        }
        cm::thecm->unlockQueues("test");
        for (RejectedStepMach *r : rejections) {
            // A case adds at most one rejection to a step, so the first entry is the one deleted
            // next; left linked, it would be a dangling entry in the step's list.
            r->cm_step->rejectList.delete_first();
            delete r;
        }
        // Gives back the reference that step() took under the same name.
        for (cmStep *s : steps) s->rel_ref("test");
        deleteAllRecords(cm::userpath);
        deleteAllRecords(cm::grouppath);
        deleteClassRecords(*process);
        delete process->globalCMFairShareHashtable;
        // The machines outlive this test's queue.
        for (cmMachine *m : {node1, node2}) {
            m->setScheddQueue(nullptr);
            m->rel_ref(nullptr);
        }
    }

    // The caller owns the reference that comes with the machine: TearDown gives back those of
    // node1 and node2, and a step keeps the one it asks for.
    static cmMachine *machine(const char *name) {
        return dynamic_cast<cmMachine *>(Machine::find_machine(name));
    }

    // An idle serial step of the class, with one node of one task, filed in
    // the class's wait queue; older steps sort first.
    cmStep *step(const char *cls, const char *user = "ann") {
        auto *s = new cmStep;
        // Held for the fixture, so that the pointers in steps stay valid until TearDown.
        s->get_ref("test");
        steps.push_back(s);
        // The step is already in the vector, hence the minus one: the first step is node1.1.0, the
        // name the expected log lines use.
        s->id(("node1.1." + std::to_string(steps.size() - 1)).c_str());
        s->insertState(STATE_IDLE);
        auto *node = new Node;
        node->addTask(new Task(Task::MASTER, 1));
        s->addNode(node);
        // The parentheses zero the array, so both slots start as null pointers.
        s->run_mach = new cmMachine *[2]();
        s->run_mach_slots = 2;
        // Held from the record lookups to the filing, so the step joins its user and its queue in
        // one go.
        cm::thecm->lockQueues("test");
        s->user_rec = cm::do_get_user(user);
        s->group_rec = cm::do_get_group("staff");
        s->class_rec = process->classpath.do_get(cls);
        s->uclass_rec = s->user_rec->get_uclass(s->class_rec);
        s->gclass_rec = s->group_rec->get_gclass(s->class_rec);
        s->user_rec->steps_total++;
        s->group_rec->steps_total++;
        // The size has already grown, so the first step gets 1700000001 and the second 1700000002:
        // steps sort in the order in which a test makes them.
        s->q_date = s->adj_q_date = 1700000000 + static_cast<int>(steps.size());
        s->StepCnt = static_cast<unsigned>(steps.size());
        // The step holds a reference of its own on its job-queue machine.
        s->cm_machine = machine("node1");
        // Below the run_stamp of 2.0 that one test sets to have the step passed over.
        s->step_stamp = 1.0;
        ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
        cm::thecm->add_to_user(s);
        // The records, dates and stamp are all set by now; the dates decide the step's place in
        // the queue, so they cannot wait until after this.
        cm::thecm->enqueue_step(s);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        cm::thecm->unlockQueues("test");
        return s;
    }
    static Node *firstNode(cmStep *s) {
        UiList<Node>::cursor_t c;
        return s->getFirstNode(c);
    }

    // One search of the class on the machine, as the cycle makes it.
    int negotiate(cmMachine *m, const char *cls, cmStep *&chosen, int pass = 1) {
        ClassRec *rec = process->classpath.do_get(cls);
        Machine_Allocation alloc;
        alloc.cm_machine = m;
        cm::thecm->lockQueues("test");
        int rc = cm::negotiate_steps(&alloc, &run_rec(rec), &rec->waitpath, chosen, pass);
        cm::thecm->unlockQueues("test");
        return rc;
    }
    // One record for each class, made on first use and kept, so a run_stamp that a test sets is
    // still there when negotiate asks for the same class.
    RunClassRec &run_rec(ClassRec *rec) {
        for (auto &r : run_recs)
            if (r->class_rec == rec) return *r;
        // Held by pointer, so references given out earlier stay good when the vector grows.
        run_recs.push_back(std::make_unique<RunClassRec>(rec));
        return *run_recs.back();
    }

    std::unique_ptr<cm> process;
    cmMachine *node1 = nullptr;
    MachineQueue parked{nullptr, ZV_XactSchedd, "127.0.0.1", 1};
    cmMachine *node2 = nullptr;
    std::vector<cmStep *> steps;
    // Entries made by a case, kept here for TearDown to unlink and delete.
    std::vector<RejectedStepMach *> rejections;
    std::vector<std::unique_ptr<RunClassRec>> run_recs;
};

// One row for each outcome of a search: a change to a step that would otherwise fit, and what the
// search must then return, mark and log.
struct Case {
    const char *what;
    // A plain function pointer, so the lambdas capture nothing and reach the fixture through their
    // argument.
    void (*prepare)(NegotiateSteps &, cmStep *);
    // A pointer to member, because the table is built before any fixture exists; the test resolves
    // it once SetUp has found the machines.
    cmMachine *NegotiateSteps::*on;
    // 1 for a step chosen, 0 for a refusal, -1 for a refusal that defers the class.
    int result;
    int marks;        // the limit marks afterwards
    const char *log;  // what the refusal writes (a split line's first part)
};
// Rows with a result of 1 or 0 and no marks also show that a stale user mark is cleared, since
// EachTest sets one before every search.
const Case CASES[] = {
    {"a step that fits", [](NegotiateSteps &, cmStep *) {}, &NegotiateSteps::node1, 1, 0,
     "Machine node1 looking at step node1.1.0:\n"},
    {"job-queue daemon at its limit",
     [](NegotiateSteps &t, cmStep *) { t.node1->max_steps_scheduled = 0; }, &NegotiateSteps::node1,
     0, Step::FLAG_MAX_STEPS_SCHEDULED, "\tSchedd on machine node1 running 0 steps with maximum"},
    {"user at its maximum of running steps",
     [](NegotiateSteps &, cmStep *s) { s->user_rec->max_steps_running = 0; },
     &NegotiateSteps::node1, 0, Step::FLAG_USER_MAXJOBS,
     "\tUser ann running 0 real steps, 0 virtual steps with maximum of 0;"},
    {"group at its maximum of running steps",
     [](NegotiateSteps &, cmStep *s) { s->group_rec->max_steps_running = 0; },
     &NegotiateSteps::node1, 0, Step::FLAG_GROUP_MAXJOBS,
     "\tGroup staff running 0 real steps, 0 virtual steps with maximum of 0;"},
    {"START false", [](NegotiateSteps &, cmStep *) {}, &NegotiateSteps::node2, -1, 0,
     "\tStart expression could not be evaluated or evaluated to FALSE\n"},
    {"recently rejected",
     [](NegotiateSteps &t, cmStep *s) {
         // This refusal leaves the limit marks as they were, so the row expects the mark that
         // EachTest set, although the user is at no limit.
         auto *r = new RejectedStepMach(s, t.node1);
         s->rejectList.insert_last(r);
         t.rejections.push_back(r);
     },
     &NegotiateSteps::node1, 0, Step::FLAG_USER_MAXJOBS,
     "\tStep node1.1.0 was recently rejected by machine node1"},
    {"already one of its machines",
     [](NegotiateSteps &t, cmStep *s) {
         // Both are needed to look assigned: the machine in its slot and num_nodes counting that
         // slot.
         s->run_mach[0] = t.node1;
         s->num_nodes = 1;
     },
     &NegotiateSteps::node1, 0, 0, "\tMachine node1 already assigned to step node1.1.0;"},
    {"a serial step on a master-only machine",
     [](NegotiateSteps &t, cmStep *) { t.node1->machine_flags |= CONFIG_MARK; },
     &NegotiateSteps::node1, 0, 0, "\tThis machine can only be used as a parallel job master\n"},
    {"a class that needs a master",
     [](NegotiateSteps &, cmStep *s) { s->class_rec->flags |= ClassRec::CLASS_MASTER_NODE; },
     &NegotiateSteps::node1, -1, 0,
     "\tThis machine is not reserved for master use only, and job requires a master\n"},
    {"no adapter for its network",
     [](NegotiateSteps &, cmStep *s) {
         // The configuration gives node1 no adapter, so a user space request cannot be met there.
         auto *req = new AdapterReq;
         req->name = "sn_single";
         req->subsystem = AdapterReq::US;
         s->addAdapterReq(req);
     },
     &NegotiateSteps::node1, -1, 0,
     "\tUser space step cannot be assigned, adapter not available.\n"},
    {"more licences than the cluster has",
     [](NegotiateSteps &, cmStep *s) {
         // Two licences against the cluster's single one can never be met, and the class is
         // deferred.
         UiList<Task>::cursor_t c;
         NegotiateSteps::firstNode(s)->getFirstTask(c)->addResourceReq(
             new ZvResourceReq("licence", 2));
     },
     &NegotiateSteps::node1, -1, 0, "Looking at cluster resources \n"},
    {"image beyond the swap space",
     [](NegotiateSteps &, cmStep *s) {
         // One KB more than node1's swap space. This refuses the step without deferring its class.
         s->stepVars().insert(ZV_VarStepVarsImageSize, Element::allocate_int64(1001));
     },
     &NegotiateSteps::node1, 0, 0,
     "Swap space (1000 KB) of node1 does not meet image_size requirement (1001 KB) of Step "
     "node1.1.0.\n"},
    {"more disk than is free", [](NegotiateSteps &, cmStep *s) { s->disk_needed = 1001; },
     &NegotiateSteps::node1, 0, 0, "\tdisk space 1000 does not meet required value 1001\n"},
    {"requirements false",
     [](NegotiateSteps &, cmStep *s) { NegotiateSteps::firstNode(s)->requirements("Cpus > 4"); },
     &NegotiateSteps::node1, 0, 0, "\tRequirements FALSE; step skipped\n"},
    {"requirements that cannot be evaluated",
     [](NegotiateSteps &, cmStep *s) {
         // An unknown name leaves the expression without a value, which defers; "Cpus > 4" on 4
         // CPUs has a value, false, and merely refuses.
         NegotiateSteps::firstNode(s)->requirements("NoSuchName > 4");
     },
     &NegotiateSteps::node1, -1, 0, "\tRequirements cannot yet be determined for step node1.1.0\n"},
    {"requirements that are not one expression",
     [](NegotiateSteps &, cmStep *s) { NegotiateSteps::firstNode(s)->requirements("1) || (1"); },
     &NegotiateSteps::node1, -1, 0, "\tRequirements cannot yet be determined for step node1.1.0\n"},
    {"preferences false in the preference pass",
     [](NegotiateSteps &, cmStep *s) { NegotiateSteps::firstNode(s)->preferences("Cpus > 4"); },
     &NegotiateSteps::node1, 0, 0, "\tRequirements FALSE; step skipped\n"},
};
// Adds the table row as a parameter to the fixture, so each row runs with its own SetUp and
// TearDown.
class EachTest : public NegotiateSteps, public ::testing::WithParamInterface<Case> {};

// Runs one search of the batch class for a row and checks the result, the chosen step, the marks
// and the log.
TEST_P(EachTest, RefusesOrDefersAsItShould) {
    const Case &c = GetParam();
    cmStep *s = step("batch");
    // A mark a former search left, which this one must settle.
    s->flags(s->flags() | Step::FLAG_USER_MAXJOBS);
    // Runs after the step is filed and marked, so a row changes a step that is already waiting.
    c.prepare(*this, s);
    LogCapture log(DBG_NEGOTIATE | DBG_SCHEDULE | DBG_CONSUMABLE);
    cmStep *chosen = nullptr;
    EXPECT_EQ(negotiate(this->*c.on, "batch", chosen), c.result) << c.what;
    // A refused or deferred step must not be left in chosen.
    EXPECT_EQ(chosen, c.result == 1 ? s : nullptr) << c.what;
    // The whole set is compared, so a wrong extra mark fails as surely as a missing one.
    EXPECT_EQ(s->flags() & LIMIT_MARKS, c.marks) << c.what;
    EXPECT_TRUE(log->contains(c.log)) << c.what << "\n" << log->text();
}

INSTANTIATE_TEST_SUITE_P(NegotiateSteps, EachTest, ::testing::ValuesIn(CASES));

// The stamps are compared before the limits are tested.
TEST_F(NegotiateSteps, AStepOlderThanTheClassStampIsPassedOverUntested) {
    cmStep *s = step("batch");
    // Had the step been tested, this limit would have marked it; no mark afterwards shows that it
    // was not.
    s->user_rec->max_steps_running = 0;
    // 2.0 is later than the step's 1.0, so the class counts as searched since the step last
    // changed.
    run_rec(s->class_rec).run_stamp = 2.0;
    LogCapture log(DBG_NEGOTIATE);
    cmStep *chosen = nullptr;
    EXPECT_EQ(negotiate(node1, "batch", chosen), 0);
    EXPECT_EQ(s->flags() & LIMIT_MARKS, 0);
    EXPECT_TRUE(log->contains(
        "Step node1.1.0 bypassed by machine node1, run_stamp=2.000000,step_stamp=1.000000.\n"));
    EXPECT_FALSE(log->contains("looking at step"));
}

TEST_F(NegotiateSteps, ADeferringStepDoesNotHideALaterOneThatFits) {
    cmStep *first = step("batch");
    // Alone, this step would make the search return -1; the second step behind it fits, so the
    // result must be 1.
    firstNode(first)->requirements("NoSuchName > 4");
    cmStep *second = step("batch");
    cmStep *chosen = nullptr;
    EXPECT_EQ(negotiate(node1, "batch", chosen), 1);
    EXPECT_EQ(chosen, second);

    // Refusals that do not defer leave the class undeferred.
    first->disk_needed = 5000;
    // Now each step fails on an amount, 5000 against 1000: the first on disk, the second on swap
    // space.
    second->stepVars().insert(ZV_VarStepVarsImageSize, Element::allocate_int64(5000));
    // Without this the first step's requirements would still be impossible to evaluate and the
    // class would be deferred again.
    firstNode(first)->requirements("");
    chosen = nullptr;
    EXPECT_EQ(negotiate(node1, "batch", chosen), 0);
    EXPECT_EQ(chosen, nullptr);
}

TEST_F(NegotiateSteps, PreferencesCountOnlyInThePreferencePass) {
    cmStep *s = step("batch");
    firstNode(s)->preferences("Cpus > 4");
    cmStep *chosen = nullptr;
    // "Cpus > 4" is false on node1's 4 CPUs, so the step is refused in pass 1.
    EXPECT_EQ(negotiate(node1, "batch", chosen, 1), 0);
    // The same step with the same preference is taken in pass 0, where preferences are not looked
    // at.
    EXPECT_EQ(negotiate(node1, "batch", chosen, 0), 1);
    EXPECT_EQ(chosen, s);
    // A preference that holds lets the step through in the preference pass too.
    firstNode(s)->preferences("Cpus == 4");
    chosen = nullptr;
    EXPECT_EQ(negotiate(node1, "batch", chosen, 1), 1);
    EXPECT_EQ(chosen, s);
}

// Searches both classes in either order with one chosen carried through; the older step must win
// both times.
TEST_F(NegotiateSteps, TheStepThatSortsFirstWinsAcrossClasses) {
    cmStep *older = step("batch");
    cmStep *newer = step("small");
    cmStep *chosen = nullptr;
    EXPECT_EQ(negotiate(node1, "batch", chosen), 1);
    // The newer step fits as well, but chosen already holds one that sorts before it and must keep
    // it; the call still returns 1.
    EXPECT_EQ(negotiate(node1, "small", chosen), 1);
    EXPECT_EQ(chosen, older);

    // Cleared to start afresh. This time the newer step is found first and the batch search has to
    // replace it.
    chosen = nullptr;
    EXPECT_EQ(negotiate(node1, "small", chosen), 1);
    EXPECT_EQ(negotiate(node1, "batch", chosen), 1);
    EXPECT_EQ(chosen, older);
    EXPECT_NE(chosen, newer);
}

}  // namespace

// A machine's step trees, its run-class records, the starters it derives
// from its run policy and the check that its initiators are accounted for.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/step/cmStep.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/support/LogCapture.h"

namespace {

// Entry numbers used in the tests follow the CLASS order here: in m1, m2 and m4 small is entry 0,
// with big or data_stage as entry 1. In m3 data_stage is entry 0 and small entry 1, since bad(x)
// leaves no entry. Reordering a CLASS line breaks the tests that set entries by number.
const char *const CONFIG =
    "class default {\n}\n"
    "machine m1 {\n  CLASS = small(4) big(2)\n}\n"
    "machine m2 {\n  CLASS = small(4) big(2)\n  MAX_STARTERS = 5\n}\n"
    "machine m3 {\n  CLASS = data_stage(3) small(1) bad(x)\n  MAX_DSTG_STARTERS = 2\n}\n"
    "machine m4 {\n  CLASS = small(4) data_stage(2)\n}\n";

class CmMachineStepsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        ASSERT_EQ(cfg.read(CONFIG), 0);
    }
    // Machines outlive the test, class records do not: the machines' records
    // go with them.
    void TearDown() override {
        // Looks up all four machines again, so records on a machine the test itself never fetched
        // are deleted too. A machine the test did fetch is then in held twice, which is fine: its
        // second pass finds the tree already emptied and gives back the second reference.
        for (const char *name : {"m1", "m2", "m3", "m4"}) machine(name);
        for (cmMachine *m : held) {
            deleteAllRecords(m->runclasspath);
            m->rel_ref("test");
        }
        // Must come after the loop above, because a run-class record points to its class record
        // through class_rec. The process object is still alive here, as its unique_ptr goes only
        // with the fixture, after TearDown.
        deleteClassRecords(*process);
        delete process->globalCMFairShareHashtable;
    }

    // The registry keeps its machines from test to test: each test starts
    // from a machine as the startd's first update finds it.
    cmMachine *machine(const char *name) {
        // The lookup hands over a reference. It is kept in held, one entry per call, and TearDown
        // releases one per entry.
        cmMachine *m = dynamic_cast<cmMachine *>(Machine::find_machine(name));
        if (m == nullptr) return nullptr;
        held.push_back(m);
        m->machine_flags = INITIATORS_UNVERIFIED;
        m->preempted_initiators = m->recovery_initiators = 0;
        m->dstg_preempted_initiators = m->dstg_recovery_initiators = 0;
        // SetUp's read of the configuration does not clear these: a class that stays in the stanza
        // keeps its in-use count and state. Without this loop the numbers of one test would leak
        // into the next.
        ZvRunpolicy *p = m->getCurrentRunpolicy();
        for (int i = 0; i < p->runclassCount(); i++) {
            p->runclassAt(i).set_inuse(0);
            p->runclassAt(i).set_state(0);
        }
        return m;
    }
    ClassRec *cls(const char *name) { return process->classpath.do_get(name); }
    RunClassRec *record(cmMachine *m, const char *class_name) {
        // Only looks, and gives null when the machine has no record of the class. get_runclass, by
        // contrast, makes the missing record, so tests that check for deletion must use this one.
        return m->runclasspath.locate_value(class_name, nullptr);
    }
    static ZvRunclass &entry(cmMachine *m, int i) {
        return m->getCurrentRunpolicy()->runclassAt(i);
    }

    std::unique_ptr<cm> process;
    cmTestConfig cfg;
    std::vector<cmMachine *> held;
};

TEST_F(CmMachineStepsTest, StanzaGivesThePolicysLimitsAndClassEntries) {
    LogCapture log(DBG_ALWAYS);
    // SetUp has already read the same text, but before the log was captured. The second read is
    // there to catch the line about bad(x).
    ASSERT_EQ(cfg.read(CONFIG), 0);
    EXPECT_EQ(1u, log->count("CLASS: \"bad(x)\" is not of the form name(count); it is ignored.\n"));
    cmMachine *m3 = machine("m3");
    ASSERT_NE(m3, nullptr);
    ZvRunpolicy *p = m3->getCurrentRunpolicy();
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->get_name().c_str(), "m3");
    // m3 names no MAX_STARTERS, and -1 stands for no limit. MAX_DSTG_STARTERS sets only the two
    // data staging limits.
    EXPECT_EQ(p->get_max_starters(), -1);
    EXPECT_EQ(p->get_dstg_max_starters(), 2);
    EXPECT_EQ(p->get_dstg_max_tasks_per_machine(), 2);
    ASSERT_EQ(p->runclassCount(), 2);
    EXPECT_STREQ(p->runclassAt(0).get_name().c_str(), "data_stage");
    EXPECT_EQ(p->runclassAt(0).get_max(), 3);
    EXPECT_EQ(p->runclassAt(1).get_max(), 1);

    // A re-read keeps what the startd reported of a class that stays.
    p->runclassAt(1).set_inuse(1);
    p->runclassAt(1).set_state(0x2);
    // The new stanza moves small from entry 1 to entry 0 and puts other in its old place. The
    // values must therefore be carried over by class name: small keeps its 1 in use at entry 0,
    // and other starts at 0 although it now sits where the 1 was.
    ASSERT_EQ(cfg.read("class default {\n}\nmachine m3 {\n  CLASS = small(7) other(1)\n"
                       "  MAX_STARTERS = 9\n}\n"),
              0);
    p = m3->getCurrentRunpolicy();
    ASSERT_EQ(p->runclassCount(), 2);
    EXPECT_EQ(p->get_max_tasks_per_machine(), 9);
    EXPECT_EQ(p->runclassAt(0).get_max(), 7);
    EXPECT_EQ(p->runclassAt(0).get_inuse(), 1);
    EXPECT_EQ(p->runclassAt(0).get_state(), 0x2);
    EXPECT_EQ(p->runclassAt(1).get_inuse(), 0);
}

TEST_F(CmMachineStepsTest, SetInitiatorsDrainsCapsAndCountsStarters) {
    struct Case {
        const char *machine;
        int small_state;
        int small_max, small_avail, max_starters;
        const char *class_line;
        const char *draining_line;
    };
    // The starters are the open count plus the draining ones, summed over the classes, then
    // capped. Closed small on m1 gives 0 + 6, and big adds 2, so 8; on m2 MAX_STARTERS cuts the
    // same 8 to 5. Open small gives 4 + 0 + 2 = 6, and open but draining gives 4 + 2 + 2 = 8.
    const Case cases[] = {
        // 6 in use against 4: closed, the 6 drain; no cap by default.
        {"m1", 0x4, 0, 0, 8, "machine m1,  class small, count = 0, inuse = 6, draining = 6\n",
         "Draining starters is 6\n"},
        {"m2", 0x4, 0, 0, 5, "machine m2,  class small, count = 0, inuse = 6, draining = 6\n",
         "Draining starters is 6\n"},
        // Open: no starter free, nothing drains.
        {"m1", 0, 4, 0, 6, "machine m1,  class small, count = 4, inuse = 6, draining = 0\n",
         "Draining starters is 0\n"},
        // Open but draining: the excess drains.
        {"m1", 0x8, 4, 0, 8, "machine m1,  class small, count = 4, inuse = 6, draining = 2\n",
         "Draining starters is 2\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.machine) + " state " + std::to_string(c.small_state));
        cmMachine *m = machine(c.machine);
        ASSERT_NE(m, nullptr);
        entry(m, 0).set_state(c.small_state);
        entry(m, 0).set_inuse(6);
        // Six steps of the class run there, so its record stays.
        m->get_runclass(cls("small"))->_count.setReal(6);
        // A stamp other than zero, so that the 0.0 expected below shows set_initiators cleared it.
        m->get_runclass(cls("small"))->run_stamp = 3.0;
        LogCapture log(DBG_ALWAYS | DBG_MACHINE);
        m->set_initiators();
        RunClassRec *small = record(m, "small");
        ASSERT_NE(small, nullptr);
        EXPECT_EQ(small->max_count, c.small_max);
        // With 4 offered and 6 in use the difference is -2, yet the available count stops at 0.
        EXPECT_EQ(small->avail_count, c.small_avail);
        EXPECT_EQ(small->run_stamp, 0.0);
        EXPECT_EQ(record(m, "big")->avail_count, 2);
        EXPECT_EQ(m->max_starters, c.max_starters);
        // Neither m1 nor m2 has a data_stage class, so this count is 0 and its log line is left
        // out.
        EXPECT_EQ(m->dstg_max_starters, 0);
        EXPECT_EQ(1u, log->count(c.class_line));
        EXPECT_EQ(1u, log->count(c.draining_line));
        EXPECT_EQ(1u, log->count("Updating initiators for " + std::string(c.machine) + "\n"));
        EXPECT_EQ(0u, log->count("Max data staging starters is"));
    }
}

TEST_F(CmMachineStepsTest, DataStagingStartersAreCountedApartAndCapped) {
    cmMachine *m = machine("m3");
    LogCapture log(DBG_MACHINE);
    m->set_initiators();
    // data_stage(3) is cut to 2 by MAX_DSTG_STARTERS, while small(1) alone makes up the ordinary
    // count, so staging starters take nothing from it.
    EXPECT_EQ(m->dstg_max_starters, 2);
    EXPECT_EQ(m->max_starters, 1);
    EXPECT_EQ(1u, log->count("Max data staging starters is 2\n"));
    EXPECT_EQ(1u, log->count("Max starters is 1\n"));
}

TEST_F(CmMachineStepsTest, RecordsThatOfferAndHoldNothingAreDeleted) {
    cmMachine *m = machine("m1");
    // The record is made here with no maximum, no running step and no preempted one. The next two
    // differ from it in one count each, and that is enough to keep them although m1's stanza names
    // neither class.
    m->get_runclass(cls("gone"));
    m->get_runclass(cls("running"))->_count.setReal(1);
    m->get_runclass(cls("preempted"))->preempt_count = 1;
    m->set_initiators();
    EXPECT_EQ(record(m, "gone"), nullptr);
    ASSERT_NE(record(m, "running"), nullptr);
    EXPECT_EQ(record(m, "running")->max_count, 0);
    EXPECT_NE(record(m, "preempted"), nullptr);
    EXPECT_NE(record(m, "small"), nullptr);
    // The order of the index is the class names'.
    std::vector<std::string> names;
    for (RunClassRec *r = m->runclasspath.locate_first(); r != nullptr;
         r = m->runclasspath.locate_next())
        names.push_back(r->class_rec->name);
    // The records of small and big were not asked for beforehand; set_initiators made them from
    // the policy's entries.
    EXPECT_EQ(names, (std::vector<std::string>{"big", "preempted", "running", "small"}));
    EXPECT_EQ(m->get_runclass(cls("small")), record(m, "small"));
}

TEST_F(CmMachineStepsTest, CheckInitiatorsOffersTheMachineOnlyWhenBothKindsAreAccountedFor) {
    struct Case {
        const char *what;
        int small_inuse, small_running, dstg_inuse, dstg_running;
        int preempted, dstg_preempted;
        unsigned before;  // besides INITIATORS_UNVERIFIED | VERIFY_AT_NEXT_MONITOR
        unsigned after;   // of the four initiator and job bits
        const char *line;
    };
    const unsigned U = INITIATORS_UNVERIFIED, M = INITIATORS_MISMATCH, V = VERIFY_AT_NEXT_MONITOR,
                   J = JOBS_UNVERIFIED;
    // A kind is accounted for when its running and preempted steps add up to its in-use count. In
    // the third case small has 1 + 1 = 2 against 3, so it is short; in the fourth data_stage has 0
    // + 1 = 1 against 2. One short kind keeps the machine unverified even if the other matches. In
    // the last two both kinds match, and only the jobs bit decides whether the machine is offered.
    const Case cases[] = {
        {"3 in use, 2 known running", 3, 2, 0, 0, 0, 0, 0, U | M | V,
         "All initiators NOT accounted for; machine m4\n"},
        {"everything accounted for", 2, 2, 1, 1, 0, 0, 0, 0,
         "All initiators accounted for; machine m4\n"},
        {"staging accounted for, ordinary short", 3, 1, 1, 1, 1, 0, 0, U | M | V,
         "All initiators NOT accounted for; machine m4\n"},
        {"ordinary accounted for, staging short", 2, 2, 2, 0, 0, 1, 0, U | M | V,
         "All data stage initiators NOT accounted for; machine m4\n"},
        {"jobs not verified after being down", 2, 2, 0, 0, 0, 0, J, U | J,
         "Machine m4 has not yet verified all jobs after being down, not yet added to server "
         "path\n"},
        {"jobs verified by preempted initiators", 2, 0, 0, 0, 2, 0, J, 0,
         "All initiators accounted for; machine m4\n"},
    };
    cmMachine *m = machine("m4");
    // The same machine serves all cases and its records live on between them, so a case has to
    // write all the counts it depends on, zeros included.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        entry(m, 0).set_inuse(c.small_inuse);
        entry(m, 1).set_inuse(c.dstg_inuse);
        m->get_runclass(cls("small"))->_count.setReal(c.small_running);
        m->get_runclass(cls("data_stage"))->_count.setReal(c.dstg_running);
        m->get_runclass(cls("small"))->max_count = 4;
        m->preempted_initiators = c.preempted;
        m->dstg_preempted_initiators = c.dstg_preempted;
        // The mismatch bit is never set beforehand, so where it is expected afterwards
        // check_initiators must have raised it.
        m->machine_flags = U | V | c.before;
        LogCapture log(DBG_ALWAYS | DBG_MACHINE);
        m->check_initiators();
        EXPECT_EQ(m->machine_flags & (U | M | V | J), c.after);
        EXPECT_EQ(1u, log->count(c.line));
        EXPECT_EQ(record(m, "small")->avail_count, 0);
    }
}

TEST_F(CmMachineStepsTest, UnknownStepsAreNamedPerClass) {
    cmMachine *m = machine("m4");
    // Three in use and no step known for them, so small is named. data_stage has 0 in use and 0
    // known, which matches, so it is not.
    entry(m, 0).set_inuse(3);
    entry(m, 0).set_state(0x2);
    // Set to 4 so that the max=0 expected in the log can come only from the closed state.
    m->get_runclass(cls("small"))->max_count = 4;
    LogCapture log(DBG_MACHINE);
    m->check_initiators();
    EXPECT_EQ(1u, log->count("Class small initiators not accounted for.\n"));
    EXPECT_EQ(0u, log->count("Class data_stage dstg initiators not accounted for.\n"));
    // A closed class offers nothing.
    EXPECT_EQ(1u, log->count("\t\tclass small   max=0 count=0 avail=0\n"));
    EXPECT_NE(m->machine_flags & INITIATORS_UNVERIFIED, 0u);
}

TEST_F(CmMachineStepsTest, StepTreesOfTheMachineAndOfEachOfTheStepsMachines) {
    cmMachine *m1 = machine("m1");
    cmMachine *m2 = machine("m2");
    cmStep *step = new cmStep;
    step->get_ref("test");
    step->id("h.1.0");
    step->run_mach = new cmMachine *[2] { m1, m2 };
    step->run_mach_slots = 2;
    step->num_nodes = 2;
    // In m1's run tree and running-steps tree already, not yet in m2's.
    m1->runpath.locate_value(step, nullptr);
    // The tree inserts at the place the preceding locate_value found, so the two calls go in
    // pairs; delete_element at the end of the test works the same way.
    m1->runpath.insert_element(step);
    m1->runningstepspath.locate_value(step, nullptr);
    m1->runningstepspath.insert_element(step);

    // The 0 says the step was in m1's run tree already. The step's machines are still gone
    // through: m2 gains it among its running steps, and m1, which had it, does not get it twice.
    EXPECT_EQ(m1->enqueue_running(step), 0);
    EXPECT_EQ(m1->runningstepspath.size(), 1);
    EXPECT_EQ(m2->runningstepspath.locate_value(step, nullptr), step);
    // m1 has the step in its own run tree and does not list it; m2 has it only among its running
    // steps and does.
    EXPECT_EQ(m1->get_step_list().size(), 0);
    ASSERT_EQ(m2->get_step_list().size(), 1);
    EXPECT_STREQ(m2->get_step_list()[0].c_str(), "h.1.0");

    // The queue calls return 1 when they changed the tree and 0 when there was nothing to do, so
    // repeating one is harmless.
    EXPECT_EQ(m2->enqueue_pending(step), 1);
    EXPECT_EQ(m2->enqueue_pending(step), 0);
    EXPECT_EQ(m2->get_step_list().size(), 1);
    EXPECT_EQ(m2->dequeue_pending(step), 1);
    EXPECT_EQ(m2->dequeue_pending(step), 0);
    EXPECT_EQ(m1->dequeue_running(step), 1);
    EXPECT_EQ(m1->dequeue_running(step), 0);
    EXPECT_EQ(m1->runpath.size(), 0);
    // Leaving the queues does not take it off its machines.
    EXPECT_EQ(m2->runningstepspath.size(), 1);

    // The machines outlive the test, so the step has to be taken out of both running-steps trees
    // by hand before its reference is given up.
    m1->runningstepspath.locate_value(step, nullptr);
    m1->runningstepspath.delete_element();
    m2->runningstepspath.locate_value(step, nullptr);
    m2->runningstepspath.delete_element();
    step->rel_ref("test");
}

TEST_F(CmMachineStepsTest, RescanForgetsEveryDeferral) {
    cmMachine *m = machine("m1");
    for (const char *name : {"small", "big"}) {
        RunClassRec *r = m->get_runclass(cls(name));
        // A second bit is set beside the deferral, to show that the rescan clears only the
        // deferral and leaves other flags alone.
        r->flags = RunClassRec::RUNCLASS_DEFERRED | 0x1;
        r->run_stamp = 2.5;
        r->defer_stamp = 1700000000;
    }
    m->rescan_machine();
    for (const char *name : {"small", "big"}) {
        RunClassRec *r = record(m, name);
        EXPECT_EQ(r->flags, 0x1) << name;
        EXPECT_EQ(r->run_stamp, 0.0) << name;
        EXPECT_EQ(r->defer_stamp, 0) << name;
    }
}

}  // namespace

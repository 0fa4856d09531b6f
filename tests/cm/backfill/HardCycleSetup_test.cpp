// The cycle's set-up: free initiators of machines and classes, idle
// machines, and which waiting steps a later step's class may preempt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cm/backfill/TopDogFixture.h"

namespace {

class HardCycleSetupTest : public TopDogTest {
protected:
    void TearDown() override {
        for (cmStep *s : steps) process->globalwaitpath.dequeue(s);
        for (ClassRec *c : {small, process->classpath.do_get("default")}) {
            delete c->preempt_class;
            c->preempt_class = nullptr;
        }
        TopDogTest::TearDown();
    }
    static void running(cmMachine *m, int tasks) {
        m->tasks_running = ResourceAmount<int>(USED_CONNOTATION);
        m->tasks_running.increaseReal(tasks, -1);
        m->tasks_running.resetVirtual(0);
    }
    RunClassRec *smallOn(cmMachine *m) { return m->get_runclass(small); }
    // A waiting step of the class, behind those made before it.
    cmStep *waiting(const char *id, const char *cls) {
        cmStep *s = makeStep(id, {});
        s->class_rec = process->classpath.do_get(cls);
        s->StepCnt = static_cast<unsigned>(steps.size());
        process->globalwaitpath.enqueue(s, nullptr);
        return s;
    }
    static void rule(ClassRec *c, const char *preemptable, ClassRec *named) {
        c->preempt_class = new PreemptClassRec;
        c->preempt_class->preemptable_classname.insert(string(preemptable));
        c->preempt_class->preemptable_classrec.insert(named);
    }
};

TEST_F(HardCycleSetupTest, AMachineCountsAsAvailableOnlyWithAFreeStarterAndAClassOnlyWithRoom) {
    struct Case {
        int m1_tasks;       // of its 4 starters
        int m1_class_full;  // small's run-class record on m1 at its maximum
        int avail, idle, small_nodes, small_inits;
    } cases[] = {
        {4, 0, 2, 2, 2, 8},
        {3, 0, 3, 2, 3, 9},
        {0, 1, 3, 3, 2, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.m1_tasks * 10 + c.m1_class_full);
        for (cmMachine *m : machines) {
            running(m, m == machines[0] ? c.m1_tasks : 0);
            RunClassRec *rec = smallOn(m);
            rec->max_count = 4;
            rec->_count = ResourceAmount<int>(USED_CONNOTATION);
            if (m == machines[0] && c.m1_class_full) rec->_count.increaseReal(4, -1);
            rec->_count.resetVirtual(0);
        }
        startCycle();
        EXPECT_EQ(hard->machines_avail, c.avail);
        EXPECT_EQ(hard->num_idle_machines_avail.getReal(), c.idle);
        EXPECT_EQ(hard->num_idle_machines_avail.getVirtual(0), c.idle);
        EXPECT_EQ(small->num_node_avail.getReal(), c.small_nodes);
        EXPECT_EQ(small->num_node_avail.getVirtual(0), c.small_nodes);
        EXPECT_EQ(small->num_init_avail.getReal(), c.small_inits);
        EXPECT_EQ(small->num_init_avail.getVirtual(0), c.small_inits);
        EXPECT_EQ(hard->dstg_machines_avail, 0);
    }
}

TEST_F(HardCycleSetupTest, ALateStepThatMayPreemptEveryClassMarksEveryEarlierStep) {
    cmStep *first = waiting("w.1.0", "default");
    cmStep *staging = waiting("w.2.0", "default");
    staging->stepVars().insert(
        ZV_VarStepVarsFlags,
        Element::allocate_int(staging->stepVars().flags() | STEPVARS_FLAG_STAGE_IN_STEP));
    cmStep *named = waiting("w.3.0", "small");
    cmStep *late = waiting("w.4.0", "default");
    cmStep *last = waiting("w.5.0", "small");
    rule(process->classpath.do_get("default"), "azavazudes", nullptr);
    startCycle();
    for (cmStep *s : {first, staging, named}) EXPECT_TRUE(s->mightBePreempted()) << s->id();
    EXPECT_FALSE(last->mightBePreempted());
    EXPECT_TRUE(staging->isDstgStep());

    // A rule naming a class marks only that class's earlier steps.
    delete process->classpath.do_get("default")->preempt_class;
    process->classpath.do_get("default")->preempt_class = nullptr;
    rule(process->classpath.do_get("default"), "small", small);
    startCycle();
    EXPECT_EQ(small->lowest_preemptor_class_index, 4);
    EXPECT_TRUE(named->mightBePreempted());
    for (cmStep *s : {first, staging, late, last}) EXPECT_FALSE(s->mightBePreempted()) << s->id();
}

}  // namespace

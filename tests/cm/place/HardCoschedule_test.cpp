// The placement driver over a coscheduled set of real steps on real
// machines: all or nothing, each step seeing what the earlier ones took,
// every charge given back; and the strategy a step's kind asks for.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/step/cmJob.h"
#include "lib/sdo/Element.h"
#include "lib/util/VirtualSpaces.h"
#include "tests/cm/PassLocks.h"
#include "tests/cm/StepRecords.h"
#include "tests/cm/place/PlacementFixture_nodes.h"
#include "tests/support/LogCapture.h"

namespace {

constexpr int SPACES = 4;

class CoscheduleTest : public NodesPlacementFixture {
protected:
    void SetUp() override {
        NodesPlacementFixture::SetUp();
        if (HasFatalFailure()) return;
        VirtualSpaces &vs = virtual_spaces();
        vs.resetForTesting();
        vs.setNumberVirtualSpaces(SPACES);
        for (int i = 0; i < SPACES; i++) vs.setTimeAtVirtualSpace(i, 1000 + 100 * i);
        vs.setCurrentVirtualSpace(0);
        vs.setLastInterferingVirtualSpace(SPACES - 1);
        cls = process->classpath.do_get(CLASS);
        process->the_scheduler = hard.get();
    }
    void TearDown() override {
        if (job != nullptr) {
            for (cmStep *s : steps) {
                s->cm_job = nullptr;
                job->rel_ref("test");
            }
            job->rel_ref("test");
        }
        for (cmStep *s : steps) s->rel_ref("test");
        steps.clear();
        deleteAllRecords(cm::userpath);
        deleteAllRecords(cm::grouppath);
        process->the_scheduler = nullptr;
        virtual_spaces().resetForTesting();
        NodesPlacementFixture::TearDown();
    }

    // Machines pn01 .. pn<count>, idle with one starter each; the class
    // counts them available, as a cycle's start would, and so do the idle
    // machines.
    void cluster(int count) {
        for (int i = 1; i <= count; i++) {
            cmMachine *m = idleMachine(i, 1);
            ASSERT_NE(m, nullptr);
            // The registry keeps machines from test to test.
            for (ResourceAmount<int> *a : {&m->tasks_running, &m->dstg_tasks_running,
                                           &m->exclusive_use, &m->runningStepCount()})
                *a = ResourceAmount<int>(USED_CONNOTATION);
            m->decreaseVirtuallyPreemptedStepCount(m->virtually_preempted_step_count);
            indices.push_back(m->index_number);
        }
        cls->num_node_avail.setReal(count);
        cls->num_init_avail.setReal(count);
        hard->num_idle_machines_avail.setReal(count);
    }

    // A job whose steps form one coscheduled set; step k needs machines[k]
    // machines of one task each, every machine in its vector.
    void coscheduledJob(const std::vector<int> &machines) {
        job = dynamic_cast<cmJob *>(Job::createNew());
        ASSERT_NE(job, nullptr);
        job->get_ref("test");
        for (size_t k = 0; k < machines.size(); k++) {
            const std::string id = "pn01.5." + std::to_string(k);
            cmStep *s = step(id.c_str(), {{machines[k], machines[k], 1}});
            s->insertState(STATE_IDLE);
            s->stepVars().insert(
                ZV_VarStepVarsFlags,
                Element::allocate_int(s->stepVars().flags() | STEPVARS_FLAG_COSCHEDULE));
            s->stepVars().wallClockLimit().hard(3600);
            s->max_cluster_tasks = 1000;
            vector(s, 0, indices);
            giveStepRecords(*process, s, "ann", "staff", CLASS);
            job->addStep(s);
            job->get_ref("test");
            s->cm_job = job;
        }
    }

    // Every amount the tracker charges, at every space.
    std::vector<int> amounts() {
        std::vector<int> out;
        auto add = [&](const ResourceAmount<int> &a) {
            for (int v = 0; v < SPACES; v++) out.push_back(a.getVirtual(v));
        };
        for (cmMachine *m : on_path) {
            for (const ResourceAmount<int> *a : {&m->tasks_running, &m->dstg_tasks_running,
                                                 &m->exclusive_use, &m->runningStepCount()})
                add(*a);
            add(m->get_runclass(cls)->_count);
            out.push_back(m->virtually_preempted_step_count);
        }
        cmStep *s = steps.front();
        for (const ResourceAmount<int> *a :
             {&s->user_rec->steps_running, &s->user_rec->cur_total_tasks,
              &s->group_rec->steps_running, &s->group_rec->cur_total_tasks,
              &s->uclass_rec->steps_running, &s->uclass_rec->cur_total_tasks, &cls->steps_running,
              &cls->cur_total_tasks, &cls->num_node_avail, &cls->num_init_avail,
              &hard->num_idle_machines_avail})
            add(*a);
        return out;
    }

    // The placement as the dispatch pass asks it, through one step of the
    // set: the step's lock promotable, the server list and the queues
    // locked. The lock-order check of the build ends the process if the
    // driver takes a second step's lock while holding one.
    Accumulator *place(cmStep *s) { return placeAsAPass(*hard, s); }

    static std::string allReasons() {
        string all;
        SchedulingReasons::getAllReason(all);
        return all.c_str();
    }

    ClassRec *cls = nullptr;
    cmJob *job = nullptr;
    std::vector<int> indices;
};

// Five machines for steps of 1, 3 and 2: the first two fit only together
// with what the earlier took, the third finds one machine left.
void forgetReasons() {
    string ignored;
    SchedulingReasons::getReport(ignored);
}

size_t reasonCount() {
    SchedulingReasons::reasons_lock.lock();
    const size_t n = SchedulingReasons::reasons.size();
    SchedulingReasons::reasons_lock.unlock();
    return n;
}

TEST_F(CoscheduleTest, ASetWhoseLastStepDoesNotFitGetsNothingAndLeavesNoCharge) {
    cluster(5);
    coscheduledJob({1, 3, 2});
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<int> before = amounts();
    forgetReasons();
    LogCapture log(DBG_SCHEDULE);

    EXPECT_EQ(place(steps[0]), nullptr);
    EXPECT_EQ(allReasons(),
              ">:Not enough resources to start all job steps in the set of coscheduled job "
              "steps.");
    EXPECT_EQ(reasonCount(), 1u);
    // The first two were placed and charged before the third was tried.
    EXPECT_EQ(log->count("BF PR: VR -V0..3(pn01.5.0 by TERMINATE)"), 1u) << log->text();
    EXPECT_EQ(log->count("BF PR: VR -V0..3(pn01.5.1 by TERMINATE)"), 1u);
    EXPECT_EQ(log->count("coschedule step pn01.5.2 can not be scheduled"), 1u);
    EXPECT_EQ(amounts(), before);
    for (cmStep *s : steps) EXPECT_EQ(nodeOf(s, 0)->machineCount(), 0) << s->id();
    EXPECT_EQ(virtual_spaces().getLastInterferingVirtualSpace(), SPACES - 1);
}

// Six machines fit the set. Asked through its middle step, the driver
// still answers in the set's order, each step on machines the earlier
// ones left.
TEST_F(CoscheduleTest, ASetThatFitsGetsOneSolutionPerStepInTheSetsOrder) {
    cluster(6);
    coscheduledJob({1, 3, 2});
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<int> before = amounts();
    LogCapture log(DBG_SCHEDULE);

    Accumulator *head = place(steps[1]);
    ASSERT_NE(head, nullptr) << allReasons() << log->text();
    std::vector<int> sizes;
    std::set<std::string> used;
    size_t allocations = 0;
    for (Accumulator *a = head; a != nullptr; a = a->nextAccumulator()) {
        const std::vector<std::string> on = names(a->run_list[0]);
        sizes.push_back(static_cast<int>(on.size()));
        used.insert(on.begin(), on.end());
        allocations += on.size();
        EXPECT_EQ(a->taskCount(), static_cast<int>(on.size()));
    }
    EXPECT_EQ(sizes, (std::vector<int>{1, 3, 2}));
    EXPECT_EQ(used.size(), allocations) << "a machine was given twice";
    EXPECT_EQ(amounts(), before);
    for (cmStep *s : steps) EXPECT_EQ(nodeOf(s, 0)->machineCount(), 0) << s->id();
    // The caller's one reference frees the whole chain.
    EXPECT_EQ(head->rel_ref("test"), 0);
}

// The strategy follows the step's kind: blocking first, then a host list
// (even with a task geometry), then the geometry. The log shows the one
// chosen: its entry, or the refusal of a strategy still in its least form.
TEST_F(CoscheduleTest, TheStepsKindChoosesItsStrategy) {
    const struct {
        const char *what;
        int blocking_type;
        int blocking;
        bool host_list;
        bool geometry;
        const char *strategy;
    } cases[] = {
        {"host list and geometry", Bound<int>::UNSPECIFIED, 0, true, true, "schedule_by_hostlist"},
        {"geometry alone", Bound<int>::UNSPECIFIED, 0, false, true, "schedule_by_task_geometry"},
        {"blocking 4 with a host list", Bound<int>::VALUE, 4, true, false, "schedule_by_blocking"},
        {"unlimited blocking with a geometry", Bound<int>::UNLIMITED, 0, false, true,
         "schedule_by_packing"},
    };
    cluster(2);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "pn02.9." + std::to_string(steps.size());
        cmStep *s = step(id.c_str(), {{1, 1, 1}});
        s->max_cluster_tasks = 1000;
        s->stepVars().wallClockLimit().hard(3600);
        vector(s, 0, indices);
        s->stepVars().insert(ZV_VarStepVarsBlockingType, Element::allocate_int(c.blocking_type));
        s->stepVars().insert(ZV_VarStepVarsBlockingValue, Element::allocate_int(c.blocking));
        if (c.host_list) s->addHostList("pn01");
        if (c.geometry) s->taskGeometry("{(0)}");
        forgetReasons();
        LogCapture log(DBG_ALWAYS | DBG_SCHEDULE | DBG_TRACE);

        Accumulator *acc = place(s);
        if (acc != nullptr) acc->rel_ref("test");
        const std::string strategy(c.strategy);
        EXPECT_EQ(log->count(strategy + ": Entered\n") +
                      log->count("Hard::" + strategy + ": step " + id +
                                 ": this placement is not built yet.\n"),
                  1u)
            << log->text();
        EXPECT_EQ(log->count("schedule_by_nodes"), 0u);
    }
}

// A blocking factor below 1 would hand out empty or negative blocks
// forever: the step is refused with its reason, and no fabric is tried
// again.
TEST_F(CoscheduleTest, ABlockingFactorBelowOneIsRefused) {
    cluster(2);
    for (int factor : {-4, 0}) {
        SCOPED_TRACE(factor);
        const std::string id = "pn02.10." + std::to_string(steps.size());
        cmStep *s = step(id.c_str(), {{2, 2, 1}});
        s->max_cluster_tasks = 1000;
        s->stepVars().wallClockLimit().hard(3600);
        vector(s, 0, indices);
        s->stepVars().insert(ZV_VarStepVarsBlockingType, Element::allocate_int(Bound<int>::VALUE));
        s->stepVars().insert(ZV_VarStepVarsBlockingValue, Element::allocate_int(factor));
        forgetReasons();
        LogCapture log(DBG_SCHEDULE | DBG_TRACE);

        EXPECT_EQ(place(s), nullptr);
        EXPECT_EQ(allReasons(), ">:Step " + id + " has a blocking factor of " +
                                    std::to_string(factor) +
                                    ", but a blocking factor must be 1 or more.");
        EXPECT_EQ(log->count("schedule_by_blocking: Entered"), 0u) << log->text();
    }
}

}  // namespace

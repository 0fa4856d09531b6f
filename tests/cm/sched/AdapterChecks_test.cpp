// Whether a machine's adapters and CPU sets can serve a step, by the
// scheduler's checks and the classic cycle's own adapter check, and what
// they leave in the candidate allocation.
#include "cm/sched/AdapterChecks.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/SchedStructs.h"
#include "cm/sched/Scheduler.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/job/AdapterReq.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmRecordCleanup.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestConfig.h"

namespace {

// Configures two machines, sw with two switch adapters of eight windows each and bare with none,
// and gives the tests steps and candidate allocations to check against them. A test builds a step,
// takes a candidate, calls one form of the check, then reads the returned instance count, the
// candidate, the log and the collected reasons.
class AdapterChecks : public ::testing::Test {
protected:
    void SetUp() override {
        Thread::setup();
        process = std::make_unique<cm>();
        ASSERT_EQ(readTestConfiguration("class default {\n}\n"
                                        "machine sw {\n  ADAPTERS = sw0:switch:8 sw1:switch:8\n"
                                        "  CPUS = 4\n}\n"
                                        "machine bare {\n}\n"),
                  0);
        string ignored;
        SchedulingReasons::getReport(ignored);
    }
    void TearDown() override {
        // Gives back the references taken in step(). The manager still exists here, as it is
        // destroyed only with the fixture, after TearDown.
        for (cmStep *s : steps) s->rel_ref("test");
        deleteClassRecords(*process);
        delete process->globalCMFairShareHashtable;
    }

    // A step of one node of tasks tasks, with a requirement per network.
    cmStep *step(std::vector<const char *> networks, int tasks = 1) {
        auto *s = new cmStep;
        s->get_ref("test");
        steps.push_back(s);
        // The id ends in the step's position, counted after the push: the first step of a test is
        // sw.1.0, the name the expected log texts contain.
        s->id(("sw.1." + std::to_string(steps.size() - 1)).c_str());
        s->insertState(STATE_IDLE);
        auto *node = new Node;
        // The task count decides the windows needed: each requirement takes one per task, so 2
        // tasks with 2 networks need 4 windows for one node instance.
        node->addTask(new Task(Task::PARALLEL, tasks));
        s->addNode(node);
        for (const char *n : networks) {
            auto *req = new AdapterReq;
            req->name = n;
            req->subsystem = AdapterReq::US;
            s->addAdapterReq(req);
        }
        return s;
    }
    static Node *node(cmStep *s) {
        UiList<Node>::cursor_t c;
        return s->getFirstNode(c);
    }
    // Makes a fresh allocation on each call, so two calls for one machine share no results. The
    // vector holds pointers, so an earlier reference stays valid when a later call makes the
    // vector grow. The name must be one from the configuration in SetUp.
    Machine_Allocation &candidate(const char *machine) {
        allocs.push_back(std::make_unique<Machine_Allocation>());
        allocs.back()->cm_machine = dynamic_cast<cmMachine *>(Machine::find_machine(machine));
        return *allocs.back();
    }
    // Counts i in the machine's own adapter order, 0 being sw0 and 1 being sw1 on machine sw. The
    // cursor carries the position from the first call to the next ones, and i must stay below the
    // number of adapters.
    static ZvAdapter_Allocation *adapterAlloc(Machine_Allocation &a, int i) {
        int cursor = 0;
        ZvAdapter *ad = a.cm_machine->getFirstAdapter(cursor);
        while (i-- > 0) ad = a.cm_machine->getNextAdapter(cursor);
        return a.getAdapterAllocation(ad);
    }
    static std::string reasons() {
        string out;
        SchedulingReasons::getAllReason(out);
        return out.c_str();
    }

    // As the first member it is destroyed last, after the allocations and the scheduler below.
    std::unique_ptr<cm> process;
    HoldandDefer sched;
    std::vector<cmStep *> steps;
    std::vector<std::unique_ptr<Machine_Allocation>> allocs;
};

// INT_MAX stands for "no limit from adapters". The three calls cover the step's own requirements,
// a list handed in, and the classic cycle's check.
TEST_F(AdapterChecks, NothingToCheckOnAMachineWithoutAdapters) {
    cmStep *s = step({});
    std::vector<AdapterReq *> none;
    EXPECT_EQ(sched.check_adapter_usage(s, node(s), &candidate("bare"), ZvAdapter::NOW, 0),
              INT_MAX);
    EXPECT_EQ(sched.check_adapter_usage(s, node(s), &candidate("bare"), none, ZvAdapter::NOW, 0),
              INT_MAX);
    EXPECT_EQ(cm::check_adapter_usage(s, node(s), &candidate("bare"), ZvAdapter::NOW, 0), INT_MAX);
}

TEST_F(AdapterChecks, AFirstAdapterThatServesAllLeavesTheOthersUnasked) {
    cmStep *s = step({"sn_single", "sn_all"}, 2);
    LogCapture log(DBG_SCHEDULE);
    Machine_Allocation &alloc = candidate("sw");
    // 8 windows, 2 tasks a requirement: 4 for each, 2 node instances.
    EXPECT_EQ(sched.check_adapter_usage(s, node(s), &alloc, ZvAdapter::NOW, 0), 2);
    ZvAdapter_Allocation *first = adapterAlloc(alloc, 0);
    EXPECT_EQ(first->satisfiedReqs(),
              (std::vector<AdapterReq *>{s->adapterReq(0), s->adapterReq(1)}));
    // The windows are those of one node instance, 2 tasks times 2 requirements, and not the 8 that
    // both possible instances would take.
    EXPECT_EQ(first->windows().size(), 4u);
    EXPECT_TRUE(adapterAlloc(alloc, 1)->satisfiedReqs().empty());
    EXPECT_TRUE(
        log->contains("calling canService for step sw.1.0 on  adapter sw0  with mpl 0  \n"));
    EXPECT_FALSE(log->contains("adapter sw1"));
    EXPECT_TRUE(log->contains("check_adapter_usage PASSES \n"));
    // The step's own requirements are only read.
    EXPECT_EQ(s->adapterReq(0)->satisfied, 0);
}

TEST_F(AdapterChecks, TheGivenListIsAskedAndCounted) {
    // The step has no requirements of its own, so whatever is counted must come from the list. Its
    // 4 tasks times 2 requirements use all 8 windows of one adapter, hence one instance.
    cmStep *s = step({}, 4);
    AdapterReq a, b;
    a.name = b.name = "sn_single";
    a.subsystem = b.subsystem = AdapterReq::US;
    a.satisfied = 3;  // an earlier check's count, which this one starts over
    std::vector<AdapterReq *> reqs{&a, &b};
    Machine_Allocation &alloc = candidate("sw");
    EXPECT_EQ(sched.check_adapter_usage(s, node(s), &alloc, reqs, ZvAdapter::NOW, 0), 1);
    EXPECT_EQ(a.satisfied, 1);
    EXPECT_EQ(b.satisfied, 1);
    EXPECT_EQ(adapterAlloc(alloc, 0)->satisfiedReqs(), (std::vector<AdapterReq *>{&a, &b}));
}

TEST_F(AdapterChecks, HeldAdapterResourcesAndStartedStepsByForm) {
    struct Case {
        const char *what;
        StepState state;
        bool migrating;
        bool holds;
        ZvAdapter::_can_service_when when;
        // The instance counts expected from the check of the step's own requirements and from the
        // one given a list. The first also picks the machine: 1 means sw, anything else bare.
        int own_form, list_form;
    };
    // On bare, a requirement that is really checked gives 0, so INT_MAX there shows that it was
    // skipped. The migrating row is where the two forms differ: the own form still checks, the
    // list form does not.
    const Case cases[] = {
        {"idle holding them", STATE_IDLE, false, true, ZvAdapter::NOW, INT_MAX, INT_MAX},
        {"migrating holding them", STATE_RUNNING, true, true, ZvAdapter::NOW, 0, INT_MAX},
        {"running, not holding, resumed", STATE_RUNNING, false, false, ZvAdapter::RESUME, 0, 0},
        {"running, not holding, in the future", STATE_RUNNING, false, false, ZvAdapter::FUTURE, 1,
         1},
    };
    for (const Case &c : cases) {
        // The bare machine serves no network; the switch one serves one instance.
        cmStep *s = step({"sn_single"}, 8);
        s->insertState(c.state);
        s->holds_adapter_resources = c.holds;
        // The queues stay locked from before the step is enqueued as migrating until it is
        // dequeued, so both checks see the same state.
        cm::thecm->lockQueues("test");
        if (c.migrating) cm::thecm->enqueue_migrating_step(s);
        const char *on = c.own_form == 1 ? "sw" : "bare";
        std::vector<AdapterReq *> reqs{s->adapterReq(0)};
        EXPECT_EQ(sched.check_adapter_usage(s, node(s), &candidate(on), c.when, 0), c.own_form)
            << c.what;
        EXPECT_EQ(sched.check_adapter_usage(s, node(s), &candidate(on), reqs, c.when, 0),
                  c.list_form)
            << c.what;
        // Taken off again before the next case, so no migrating entry outlives its step.
        if (c.migrating) cm::thecm->dequeue_migrating_step(s);
        cm::thecm->unlockQueues("test");
    }
    EXPECT_NE(reasons().find("Machine bare cannot be used: cannot meet the adapter requirement."),
              std::string::npos);
}

TEST_F(AdapterChecks, TheCycleCheckExplainsEveryAdaptersRefusalNewestFirst) {
    // One requirement with 9 tasks needs 9 windows where each adapter has 8, so both refuse and no
    // instance fits.
    cmStep *s = step({"sn_single"}, 9);
    LogCapture log(DBG_SCHEDULE);
    EXPECT_EQ(cm::check_adapter_usage(s, node(s), &candidate("sw"), ZvAdapter::NOW, 0), 0);
    const std::string text = log->text().c_str();
    const std::string head =
        "sw.1.0: adapters on machine sw cannot service adapter requirements for step.\n";
    const std::string sw1 = "Adapter sw1 has 8 windows for network sn_single over US; 9 needed.\n";
    const std::string sw0 = "Adapter sw0 has 8 windows for network sn_single over US; 9 needed.\n";
    // These must stop the test on a miss: npos is the largest position, and the order comparisons
    // below would mislead with it.
    ASSERT_NE(text.find(head), std::string::npos) << text;
    ASSERT_NE(text.find(sw1), std::string::npos) << text;
    ASSERT_NE(text.find(sw0), std::string::npos) << text;
    EXPECT_LT(text.find(head), text.find(sw1));
    EXPECT_LT(text.find(sw1), text.find(sw0));
    // The canService trace belongs to the scheduler's form of the check; the cycle's check does
    // not write it.
    EXPECT_EQ(text.find("calling canService"), std::string::npos);
    EXPECT_NE(reasons().find("Machine sw cannot be used: cannot meet the adapter requirement."),
              std::string::npos);
}

TEST_F(AdapterChecks, OnlyANowCheckHandsCpuSetsToTheCandidate) {
    cmStep *s = step({}, 2);
    Machine_Allocation &later = candidate("sw");
    int fit = 0;
    sched.check_rset_usage(node(s), &later, ZvAdapter::FUTURE, fit);
    EXPECT_TRUE(later.cpuUsages().empty());

    Machine_Allocation &now = candidate("sw");
    fit = 0;
    // The return value is not the instance count, which comes back through fit. It is also 0 when
    // the check is skipped.
    EXPECT_EQ(sched.check_rset_usage(node(s), &now, ZvAdapter::NOW, fit), 0);
    EXPECT_GE(fit, 2);
    EXPECT_FALSE(now.cpuUsages().empty());
    // The candidate keeps the same count that the caller receives.
    EXPECT_EQ(now._init_cnt, fit);
}

// A step whose resource-set switch is off is not checked: every instance
// fits and the candidate gets no CPU set.
TEST_F(AdapterChecks, AResourceSetSwitchOtherThanTwoSkipsTheCheck) {
    cmStep *s = step({}, 2);
    s->stepVars().rsetSwitch(0);
    Machine_Allocation &now = candidate("sw");
    LogCapture log(DBG_SCHEDULE);
    // Starts at 0, so the INT_MAX expected below can only have been written by the call.
    int fit = 0;
    EXPECT_EQ(sched.check_rset_usage(node(s), &now, ZvAdapter::NOW, fit), 0);
    EXPECT_EQ(fit, INT_MAX);
    EXPECT_TRUE(now.cpuUsages().empty());
    EXPECT_FALSE(log->contains("check_rset_usages"));
}

}  // namespace

// New steps that the scheduler in use cannot serve end not run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/job/AdapterReq.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/sdo/Element.h"
#include "tests/cm/IntakeFixture.h"
#include "tests/peers/JobStreams.h"
#include "tests/support/LogCapture.h"

namespace {

class StepRefusalsTest : public IntakeFixture {
protected:
    // One new idle step, merged with no scheduler so that nothing is tested
    // yet; the test shapes it and then checks it under kind.
    cmStep *newStep(int number, bool interactive = false) {
        Scheduler *kept = process->the_scheduler;
        process->the_scheduler = nullptr;
        EXPECT_EQ(receive(jobListBytes({job("node1", number)}, ListEnd::INTEGER)), 1);
        if (interactive) received[0]->step_type(Job::INTERACTIVE);
        merge();
        process->the_scheduler = kept;
        return heldStep(("node1." + std::to_string(number) + ".0").c_str());
    }
    void check(cmStep *step, algo_type kind) {
        process->the_scheduler->internal_scheduler = kind;
        SimpleVector<string> ids(0, 5);
        ids.insert(string(step->id()));
        cm::thecm->lockQueues("test");
        cm::check_new_steps(&ids);
        cm::thecm->unlockQueues("test");
    }
    static std::string messages(cmStep *step) {
        string text;
        return step->getMessages(text).c_str();
    }
    static void addNode(cmStep *step, Task::task_type type, int instances) {
        Node *node = new Node;
        Task *task = new Task(type, instances);
        node->addTask(task);
        step->addNode(node);
    }
};

TEST_F(StepRefusalsTest, TheDefaultSchedulerRefusesWhatItCannotServeInTableOrder) {
    struct Case {
        const char *what;
        void (*shape)(cmStep *);
        bool interactive;
        std::vector<std::string> numbers;  // in the step's messages, in order
    };
    const Case cases[] = {
        {"two nodes and interactive",
         [](cmStep *s) {
             addNode(s, Task::MASTER, 1);
             addNode(s, Task::PARALLEL, 1);
         },
         true,
         {"7347-852", "7347-854"}},
        {"tasks per node", [](cmStep *s) { addNode(s, Task::PARALLEL, 2); }, false, {"7347-852"}},
        {"a master task alone", [](cmStep *s) { addNode(s, Task::MASTER, 4); }, false, {}},
        {"two adapters and geometry",
         [](cmStep *s) {
             s->addAdapterReq(new AdapterReq);
             s->addAdapterReq(new AdapterReq);
             s->taskGeometry("{(0,1)}");
         },
         false,
         {"7347-853", "7347-871"}},
        {"a user-space adapter of two instances",
         [](cmStep *s) {
             auto *a = new AdapterReq;
             a->subsystem = AdapterReq::US;
             a->instances = 2;
             s->addAdapterReq(a);
         },
         false,
         {"7347-878"}},
        {"restart on the same nodes alone",
         [](cmStep *s) {
             s->stepVars().insert(ZV_VarStepVarsFlags,
                                  Element::allocate_int(s->stepVars().flags() |
                                                        STEPVARS_FLAG_RESTART_ON_SAME_NODES));
         },
         false,
         {"7347-876"}},
        {"nothing asked", [](cmStep *) {}, false, {}},
    };
    int number = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OrderRecorder orders(schedd);
        LogCapture log(DBG_ALWAYS);
        cmStep *s = newStep(number++, c.interactive);
        ASSERT_NE(s, nullptr);
        c.shape(s);
        check(s, HOLD_AND_DEFER_ALGO);
        std::string text = messages(s);
        size_t at = 0;
        for (const std::string &n : c.numbers) {
            size_t found = text.find(n, at);
            EXPECT_NE(found, std::string::npos) << n << " in " << text;
            at = found == std::string::npos ? at : found;
        }
        const bool refused = !c.numbers.empty();
        EXPECT_EQ(s->state(), refused ? STATE_NOTRUN : STATE_IDLE);
        std::vector<int> codes = orders.codes();
        EXPECT_EQ(std::count(codes.begin(), codes.end(), JobNotRunCmd), refused ? 1 : 0);
        EXPECT_EQ(log->contains("that cannot be scheduled.\n"), refused);
        if (!refused) {
            EXPECT_EQ(text, "");
        }
    }
}

TEST_F(StepRefusalsTest, BackfillAsksOnlyForAWallClockLimit) {
    LogCapture log(DBG_ALWAYS);
    OrderRecorder orders(schedd);
    cmStep *s = newStep(20, true);
    addNode(s, Task::PARALLEL, 2);
    addNode(s, Task::PARALLEL, 2);
    check(s, HARD_ALGO);
    std::string text = messages(s);
    EXPECT_NE(text.find("7347-851 Wall_clock_limit not specified, but is required when using "
                        "this scheduler.\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("7347-852"), std::string::npos);
    EXPECT_EQ(s->state(), STATE_NOTRUN);
    EXPECT_TRUE(
        log->contains("Sent JobNotRunCommand to schedd on node1 for step node1.20.0 that cannot be "
                      "scheduled.\n"));

    // With a limit it passes, whatever else it asks.
    cmStep *limited = newStep(21, true);
    limited->stepVars().wallClockLimit().hard(3600);
    addNode(limited, Task::PARALLEL, 2);
    check(limited, HARD_ALGO);
    EXPECT_EQ(limited->state(), STATE_IDLE);
}

TEST_F(StepRefusalsTest, TheExternalKindTestsNothingAndImmediateStepsAreListedOnce) {
    cmStep *s = newStep(30, true);
    addNode(s, Task::PARALLEL, 2);
    check(s, API_ALGO);
    EXPECT_EQ(s->state(), STATE_IDLE);
    EXPECT_EQ(messages(s), "");

    cmStep *now = newStep(31);
    now->flags(now->flags() | Step::FLAG_IMMEDIATE);
    LogCapture log(DBG_DETAIL);
    check(now, HOLD_AND_DEFER_ALGO);
    check(now, HOLD_AND_DEFER_ALGO);
    int listed = 0;
    for (int i = 0; i < process->immediate_steps_list.size(); i++)
        listed += process->immediate_steps_list[i] == now;
    EXPECT_EQ(listed, 1);
    EXPECT_EQ(log->count("Added Step node1.31.0 to immediate_steps_list\n"), 1u);
    process->immediate_steps_list.clear();
}

}  // namespace

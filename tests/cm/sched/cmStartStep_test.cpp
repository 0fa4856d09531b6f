// Starting a step that holds its machine: pending with its dispatch time
// and end times, and the start order on its daemon's send queue.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "cm/daemon/JobStartCommand.h"
#include "cm/sched/Scheduler.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/RASModule.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/thread/Clock.h"
#include "tests/cm/sched/CycleFixture.h"
#include "tests/support/LogCapture.h"

namespace {

class StartStepTest : public CycleFixture {
protected:
    void TearDown() override {
        if (queue != nullptr) queue->stop();
        CycleFixture::TearDown();
    }

    // The orders to node1's daemon go to a sink that records their codes.
    void captureOrders() {
        queue = std::make_unique<MachineQueue>(schedd, ZV_XactSchedd, "127.0.0.1", 1);
        queue->setCaptureSink([this](OutboundTransAction &tx) {
            if (dynamic_cast<JobStartCommand *>(&tx) != nullptr) {
                started_code = tx.getCommand();
                started_word = tx.routeFlag();
            }
            return 1;
        });
        schedd->setScheddQueue(queue.get());
    }

    void assignAndStart(cmStep *s, cmMachine *m) {
        Machine_Allocation *a = candidate(m);
        SimpleVector<cmMachine *> reorder(0, 5);
        cm::thecm->lockQueues("test");
        ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        EXPECT_EQ(cm::assign_step(a, s, &reorder), 1);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        cm::start_step(s);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        cm::thecm->unlockQueues("test");
        a->rel_ref("test");
    }

    // The started step refiled idle, its machine free for the next case;
    // the caller holds the queues lock.
    static void refileIdle(cmStep *s) NO_THREAD_SAFETY_ANALYSIS {
        ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
        cm::thecm->dequeue_step(s);
        s->state(STATE_IDLE);
        cm::thecm->enqueue_step(s);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
    }

    std::unique_ptr<MachineQueue> queue;
    std::atomic<int> started_code{0};
    std::atomic<int> started_word{0};
};

// The hard and soft limits give end times from now, added in 64 bits and
// kept at the largest int; -1 leaves the end time alone.
TEST_F(StartStepTest, AStartedStepIsPendingWithItsDispatchAndEndTimes) {
    struct Case {
        int64_t hard, soft;
        bool hard_saturates, soft_saturates;
    };
    const Case cases[] = {
        {600, 300, false, false},
        {INT32_MAX, int64_t{1} << 40, true, true},
        {-1, -1, false, false},
    };
    captureOrders();
    int job_number = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hard);
        LogCapture log(DBG_SCHEDULE);
        file(job_number++, 1);
        cmStep *s = steps.back();
        s->stepVars().wallClockLimit().hard(c.hard);
        s->stepVars().wallClockLimit().soft(c.soft);
        const time_t before = Clock::current()->now();
        assignAndStart(s, other);
        const time_t after = Clock::current()->now();
        ASSERT_EQ(queue->waitIdle(10000), 0);
        EXPECT_EQ(stateOf(s), STATE_PENDING);
        EXPECT_GE(s->dispatched(), before);
        EXPECT_LE(s->dispatched(), after);
        EXPECT_EQ(started_code.load(), JobStartCmd);
        EXPECT_EQ(started_word.load(), 0x32000003);
        if (c.hard == -1) {
            EXPECT_EQ(s->get_expected_end_time(), 0);
            EXPECT_EQ(s->get_soft_limit_end_time(), 0);
        } else {
            const int64_t hard_end = static_cast<int64_t>(s->dispatched()) + c.hard;
            EXPECT_EQ(s->get_expected_end_time(),
                      c.hard_saturates ? INT32_MAX : static_cast<int>(hard_end));
            EXPECT_EQ(s->get_orig_expected_end_time(), s->get_expected_end_time());
            if (c.soft_saturates)
                EXPECT_EQ(s->get_soft_limit_end_time(), INT32_MAX);
            else
                EXPECT_GE(s->get_soft_limit_end_time(), s->dispatched() + c.soft);
        }
        EXPECT_TRUE(log->contains("Step " + std::string(s->id()) + " hard limit is "));
        // The machine is free again for the next case, and the limit
        // queues give the step back.
        cm::thecm->lockQueues("test");
        process->wallclockhardqueue.dequeue(s);
        process->wallclocksoftqueue.dequeue(s);
        refileIdle(s);
        cm::thecm->unlockQueues("test");
        // The eligibility order the refiling sends has left before this
        // case's capture goes.
        ASSERT_EQ(queue->waitIdle(10000), 0);
    }
}

// A stopped send queue refuses the order: the step does not stay pending
// with nothing behind it.
TEST_F(StartStepTest, AStartOrderThatCannotBeQueuedGivesTheStepBack) {
    LogCapture log(DBG_ALWAYS);
    captureOrders();
    queue->stop();
    file(1, 1);
    cmStep *s = steps.back();
    assignAndStart(s, other);
    EXPECT_EQ(stateOf(s), STATE_IDLE);
    EXPECT_EQ(s->dispatched(), 0);
    EXPECT_EQ(s->num_nodes, 0);
    EXPECT_TRUE(log->contains("the start order of step " + std::string(s->id()) +
                              " could not be queued to its schedd.\n"));
}

// A step that reports its state changes writes the start's record with
// its reasons and its node and machine; the start marks the step as
// started outside the backfill scheduler.
TEST_F(StartStepTest, AStartWritesItsStateChangeRecordAndMarksTheStep) {
    char folder[] = "/tmp/zv-start-ras-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string path = std::string(folder) + "/CM.RAS";
    auto *ras = new RASModule(path.c_str(), 10, 1000, "/bin/true", "sh", "w");
    ras->processTraceFlags(JOBLIFE_CYCLE);
    RASModule::setDefRASModule(ras);
    LogCapture log(DBG_SCHEDULE);
    captureOrders();
    file(1, 2);
    cmStep *traced = steps[0];
    cmStep *silent = steps[1];
    traced->setTrace(1);
    traced->setMessages(string("waited\nfor node2"));
    assignAndStart(traced, other);
    assignAndStart(silent, third);
    ras->finalize();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string record = text.str();
    const std::string id = traced->id();
    EXPECT_NE(record.find("State of step " + id + " changed, driven by a system event."),
              std::string::npos)
        << record;
    EXPECT_NE(record.find("(cur)->PENDING(new)."), std::string::npos) << record;
    EXPECT_NE(record.find(">:The central manager sent a start order to the job manager for step " +
                          id + ".>:Reason:>>:waited>>:for node2"),
              std::string::npos)
        << record;
    EXPECT_NE(record.find(">:Node Type 0 has 1 machine(s).>:Node Information:>>:Instances: at "
                          "least 1, at most 1.>>:Task: parallel, 1 instance(s).>:Machine "
                          "Information:>>:node2 runs 1 task(s)."),
              std::string::npos)
        << record;
    EXPECT_EQ(record.find(silent->id()), std::string::npos) << record;
    for (cmStep *s : {traced, silent}) {
        EXPECT_EQ(s->startFlag(), 1);
        EXPECT_EQ(s->startCount(), 1);
        EXPECT_TRUE(
            log->contains("void cm::start_step(cmStep*): Step::refreshMachineList is not "
                          "built yet; step " +
                          std::string(s->id()) + " keeps no machine list of its own.\n"));
    }
    std::string cmd = std::string("rm -rf '") + folder + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

// The container step of a flexible reservation is refused in the log and
// stays as it was: nothing is sent.
TEST_F(StartStepTest, AContainerStepIsNotStarted) {
    LogCapture log(DBG_ALWAYS);
    captureOrders();
    file(1, 1);
    cmStep *s = steps.back();
    s->setContainerStep(true);
    cm::thecm->lockQueues("test");
    ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
    cm::start_step(s);
    ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
    cm::thecm->unlockQueues("test");
    ASSERT_EQ(queue->waitIdle(10000), 0);
    EXPECT_EQ(stateOf(s), STATE_IDLE);
    EXPECT_EQ(s->startCount(), 0);
    EXPECT_EQ(started_code.load(), 0);
    EXPECT_TRUE(log->contains("starting the container step " + std::string(s->id()) +
                              " of a flexible reservation is not built yet; the step is not "
                              "started.\n"));
    s->setContainerStep(false);
}

// A started step with floating resources is listed until it leaves its
// machines, and a listed step that is destroyed leaves the list: the
// inventory never walks a freed step.
class StartStepFRTest : public StartStepTest {
protected:
    void SetUp() override {
        cluster_config = "FLOATING_RESOURCES = Licenses(3)\nSCHEDULE_BY_RESOURCES = Licenses\n";
        StartStepTest::SetUp();
    }
    int listed() {
        Scheduler *sch = process->the_scheduler;
        ZV_LOCK_READ(sch->step_FR_list_lock, "step_FR_list_lock");
        int n = sch->step_FR_list.size();
        ZV_LOCK_RELEASE(sch->step_FR_list_lock, "step_FR_list_lock");
        return n;
    }
};

TEST_F(StartStepFRTest, AStepWithFloatingResourcesIsListedUntilItLeavesOrGoes) {
    captureOrders();
    file(1, 1);
    cmStep *s = steps.back();
    ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
    s->addResourceReq(new ZvResourceReq("Licenses", 1));
    ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
    assignAndStart(s, other);
    ASSERT_EQ(queue->waitIdle(10000), 0);
    EXPECT_EQ(listed(), 1);
    cm::thecm->lockQueues("test");
    refileIdle(s);
    cm::thecm->unlockQueues("test");
    ASSERT_EQ(queue->waitIdle(10000), 0);
    EXPECT_EQ(listed(), 0);

    auto *gone = new cmStep;
    gone->get_ref("test");
    gone->id("node1.9.0");
    Scheduler *sch = process->the_scheduler;
    ZV_LOCK_WRITE(sch->step_FR_list_lock, "step_FR_list_lock");
    sch->enterStepFRList(gone);
    sch->enterStepFRList(gone);
    ZV_LOCK_RELEASE(sch->step_FR_list_lock, "step_FR_list_lock");
    EXPECT_EQ(listed(), 1);
    gone->rel_ref("test");
    EXPECT_EQ(listed(), 0);
    LogCapture log(DBG_RESERVATION | DBG_CONSUMABLE | DBG_DETAIL);
    Scheduler::consumableResourceInventoryForCluster(0);
    EXPECT_TRUE(log->contains("Current step_FR_list.size(0) \n"));
}

}  // namespace

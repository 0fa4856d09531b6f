// The classic cycle's bookkeeping around the step selection: the stamps
// that keep a class from being searched again, the deferral that ages, the
// held steps started when nothing was chosen, and machines passed over.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cm/daemon/JobStartCommand.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/thread/Clock.h"
#include "tests/cm/sched/CycleFixture.h"
#include "tests/peers/BodyPeer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitFor.h"

namespace {

class NegotiationsTest : public CycleFixture {
protected:
    void SetUp() override {
        CycleFixture::SetUp();
        if (HasFatalFailure()) return;
        queue = std::make_unique<MachineQueue>(schedd, ZV_XactSchedd, "127.0.0.1", 1);
        queue->setCaptureSink([](OutboundTransAction &) { return 1; });
        schedd->setScheddQueue(queue.get());
    }
    void TearDown() override {
        if (queue != nullptr) queue->stop();
        CycleFixture::TearDown();
    }
    std::unique_ptr<MachineQueue> queue;
};

// A second pass that chose nothing stamps the class on each machine; the
// next cycle leaves it alone until the class asks for a rescan.
TEST_F(NegotiationsTest, AStampedClassIsNotSearchedAgainUntilItAsksForARescan) {
    LogCapture log(DBG_SCHEDULE);
    cm::do_negotiations();
    for (cmMachine *m : machines) {
        EXPECT_NE(runClass(m)->run_stamp, 0.0) << m->name();
        EXPECT_EQ(runClass(m)->defer_stamp, 0) << m->name();
    }
    EXPECT_EQ(log->count("\t\tRunClass done scanning, run_stamp="), 3u);
    EXPECT_TRUE(log->contains("Count of available servers is 3\n"));
    EXPECT_TRUE(log->contains("Do_negotiations time = "));
    EXPECT_FALSE(log->contains("cm::do_negotiations requests NEGOTIATOR CYCLE\n"));

    const size_t scanned = log->count("RunClass done scanning");
    cm::do_negotiations();
    EXPECT_EQ(log->count("RunClass done scanning"), scanned);

    process->classpath.do_get("default")->flags |= ClassRec::CLASS_RESCAN;
    cm::do_negotiations();
    EXPECT_EQ(log->count("RunClass done scanning"), scanned + 3);
    EXPECT_FALSE(process->classpath.do_get("default")->flags & ClassRec::CLASS_RESCAN);
}

// A deferral older than the rescan interval resets the stamps; a machine
// marked as leaving the server list is passed over.
TEST_F(NegotiationsTest, AnAgedDeferralIsRescannedAndALeavingMachineIsPassedOver) {
    LogCapture log(DBG_SCHEDULE);
    process->CMRescanQueue = 60;
    RunClassRec *aged = runClass(schedd);
    aged->run_stamp = 1.0;
    aged->defer_stamp = time(nullptr) - 120;
    RunClassRec *recent = runClass(other);
    recent->run_stamp = 1.0;
    recent->defer_stamp = time(nullptr);
    third->machine_flags |= SERVERPATH_CHANGE;
    cm::do_negotiations();
    EXPECT_TRUE(
        log->contains("Machine node1 class default defer time passed, will rescan all steps\n"));
    EXPECT_FALSE(log->contains("Machine node2 class default defer time passed"));
    EXPECT_EQ(log->count("Machine node3 is no longer available.\n"), 2u);
    // node1 searched anew; node2's deferral keeps its stamps.
    EXPECT_EQ(log->count("\t\tRunClass done scanning"), 1u);
    EXPECT_EQ(recent->run_stamp, 1.0);
    third->machine_flags &= ~SERVERPATH_CHANGE;
}

// node3 defers every class: its START is false.
class DeferralTest : public NegotiationsTest {
protected:
    void SetUp() override {
        node3_config = "  START = 0\n";
        NegotiationsTest::SetUp();
    }
};

// A class deferred again keeps the time of its first deferral, so that its
// rescan comes that long after the first.
TEST_F(DeferralTest, RepeatedDeferralsKeepTheFirstDeferTime) {
    FakeClock clock(1700000000);
    // Time stamps count from the manager's start, a second before the
    // clock's time: a stamp of 0 would read as "never scanned".
    process->NegotiatorTime = clock.now() - 1;
    LogCapture log(DBG_SCHEDULE);
    process->CMRescanQueue = 60;
    file(1, 1);
    // node1's daemon may run the step.
    const int steps_scheduled = schedd->max_steps_scheduled;
    schedd->max_steps_scheduled = 10;
    for (cmMachine *m : {schedd, other}) m->machine_flags |= SERVERPATH_CHANGE;
    RunClassRec *rec = runClass(third);
    cm::do_negotiations();
    EXPECT_EQ(rec->defer_stamp, 1700000000);

    clock.advance(40000);
    steps.back()->class_rec->flags |= ClassRec::CLASS_RESCAN;
    const size_t scanned = log->count("\t\tRunClass done scanning");
    cm::do_negotiations();
    EXPECT_EQ(log->count("\t\tRunClass done scanning"), scanned + 1);
    EXPECT_EQ(rec->defer_stamp, 1700000000);

    // 70 seconds after the first deferral, 30 after the second.
    clock.advance(30000);
    cm::do_negotiations();
    EXPECT_TRUE(log->contains("Machine node3 class " + std::string(rec->class_rec->name) +
                              " defer time passed, will rescan all steps\n"));
    EXPECT_EQ(stateOf(steps.back()), STATE_IDLE);
    for (cmMachine *m : {schedd, other}) m->machine_flags &= ~SERVERPATH_CHANGE;
    schedd->max_steps_scheduled = steps_scheduled;
}

// A cycle that chose nothing starts the held steps that reached their
// minimum, and asks for no further cycle.
TEST_F(NegotiationsTest, ACycleThatChoseNothingStartsTheStepsAtTheirMinimum) {
    LogCapture log(DBG_SCHEDULE);
    file(1, 1, 1, 3);
    cmStep *s = steps.back();
    Machine_Allocation *a = candidate(other);
    SimpleVector<cmMachine *> reorder(0, 5);
    cm::thecm->lockQueues("test");
    ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
    ZV_MACHINE_LOCK_WRITE(other->machineLock(), other->name());
    EXPECT_EQ(cm::assign_step(a, s, &reorder), 0);
    ZV_MACHINE_LOCK_RELEASE(other->machineLock(), other->name());
    ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
    cm::thecm->unlockQueues("test");
    a->rel_ref("test");
    // No class has a free starter: nothing can be chosen.
    for (cmMachine *m : machines) runClass(m)->max_count = 0;

    cm::do_negotiations();
    EXPECT_EQ(stateOf(s), STATE_PENDING);
    EXPECT_NE(s->dispatched(), 0);
    cm::thecm->lockQueues("test");
    EXPECT_EQ(cm::minimumpath.locate_value(s, nullptr), nullptr);
    cm::thecm->unlockQueues("test");
    EXPECT_FALSE(log->contains("cm::do_negotiations requests NEGOTIATOR CYCLE\n"));
}

// One free machine and three serial steps: the pass assigns the machine to
// the step that sorts first, starts it, and the daemon's acknowledgement of
// the start order makes it starting.
TEST_F(NegotiationsTest, TheFirstWaitingStepIsAssignedStartedAndAcknowledged) {
    LogCapture log(DBG_SCHEDULE | DBG_DETAIL | DBG_NEGOTIATE);
    BodyPeer peer(1, [](ZvStream &s) {
        string id;
        return s.route(id) != 0;
    });
    ASSERT_TRUE(peer.ok());
    queue->stop();
    schedd->setScheddQueue(&parked);
    queue = std::make_unique<MachineQueue>(schedd, ZV_XactSchedd, "127.0.0.1", peer.port());
    schedd->setScheddQueue(queue.get());
    file(1, 3);
    // Only node2 has a free starter; node1's daemon may run steps.
    for (cmMachine *m : {schedd, third}) m->max_starters = 0;
    schedd->max_steps_scheduled = 10;
    cm::thecm->lockQueues("test");
    cmStep *first = steps[0]->class_rec->waitpath.locate_first();
    cm::thecm->unlockQueues("test");
    ASSERT_NE(first, nullptr);

    cm::do_negotiations();

    EXPECT_TRUE(log->contains("Machine node2 assigned to step " + std::string(first->id()) +
                              " as processor 1.\n"));
    EXPECT_TRUE(log->contains("cm::do_negotiations requests NEGOTIATOR CYCLE\n"));
    ASSERT_TRUE(waitFor([&] { return stateOf(first) == STATE_STARTING; }));
    EXPECT_NE(first->dispatched(), 0);
    EXPECT_EQ(peer.lastWord(), 0x32000003);
    for (cmStep *s : steps) {
        if (s != first) {
            EXPECT_EQ(stateOf(s), STATE_IDLE) << s->id();
        }
    }
    EXPECT_TRUE(log->contains("Sent JobStartCmd (3) to schedd on node1 for step " +
                              std::string(first->id()) + ", dispatched at "));
    EXPECT_TRUE(log->contains("Received ack=1 from JobStartCmd for " + std::string(first->id())));
}

// A machine with one starter takes one step per cycle and no second one on
// the cycles after it, until the first step leaves and gives the starter
// back.
TEST_F(NegotiationsTest, AOneStarterMachineTakesItsNextStepOnlyWhenTheFirstLeaves) {
    LogCapture log(DBG_SCHEDULE);
    file(1, 2);
    // Only node2 has a starter; its class would take two steps, so the
    // machine's one starter is the limit.
    for (cmMachine *m : {schedd, third}) m->max_starters = 0;
    runClass(other)->max_count = 2;
    schedd->max_steps_scheduled = 10;
    auto pending = [&] {
        std::vector<cmStep *> out;
        for (cmStep *s : steps)
            if (stateOf(s) == STATE_PENDING) out.push_back(s);
        return out;
    };

    cm::do_negotiations();
    std::vector<cmStep *> started = pending();
    ASSERT_EQ(started.size(), 1u);
    cmStep *first = started.front();
    EXPECT_EQ(other->runningStepCount().getVirtual(), 1);
    EXPECT_EQ(runClass(other)->_count.getVirtual(), 1);

    cm::do_negotiations();
    EXPECT_EQ(pending(), started);
    EXPECT_TRUE(
        log->contains("Machine node2 is busy: steps_running(real, virt)=(1, 1), "
                      "max_starters=1, dstg_max_starters=0\n"));

    cm::thecm->lockQueues("test");
    ZV_STEP_LOCK_WRITE(first->stepLock(), first->id());
    cm::thecm->dequeue_step(first);
    first->state(STATE_COMPLETED);
    cm::thecm->enqueue_step(first);
    ZV_STEP_LOCK_RELEASE(first->stepLock(), first->id());
    cm::thecm->unlockQueues("test");
    EXPECT_EQ(other->runningStepCount().getVirtual(), 0);

    cm::do_negotiations();
    started = pending();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_NE(started.front(), first);
    EXPECT_EQ(other->runningStepCount().getVirtual(), 1);
}

// A class with one slot on a machine with one starter: the step it takes
// charges the machine and class by its initiators, gives all of it back when
// it leaves, and a later cycle takes the next step.
TEST_F(NegotiationsTest, AOneSlotClassTakesItsNextStepOnceTheFirstHasLeft) {
    struct Case {
        const char *shape;
        int instances;   // of the node's task; 0: no node until assigned
        int initiators;  // charged on the machine
    };
    const Case cases[] = {
        {"node of one task instance", 1, 1},
        {"serial node made by the assignment", 0, 1},
        {"node of two task instances", 2, 2},
    };
    int job_number = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shape);
        file(job_number++, 2, 1, 1, c.instances);
        std::vector<cmStep *> filed(steps.end() - 2, steps.end());
        for (cmMachine *m : {schedd, third}) m->max_starters = 0;
        runClass(other)->max_count = 1;
        schedd->max_steps_scheduled = 10;
        auto pending = [&] {
            std::vector<cmStep *> out;
            for (cmStep *s : filed)
                if (stateOf(s) == STATE_PENDING) out.push_back(s);
            return out;
        };
        auto leave = [&](cmStep *s) {
            cm::thecm->lockQueues("test");
            ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
            cm::thecm->dequeue_step(s);
            s->state(STATE_COMPLETED);
            cm::thecm->enqueue_step(s);
            ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
            cm::thecm->unlockQueues("test");
        };
        auto counts = [&] {
            return std::vector<int>{
                runClass(other)->_count.getReal(), runClass(other)->_count.getVirtual(),
                other->tasks_running.getReal(), other->runningStepCount().getReal()};
        };

        cm::do_negotiations();
        std::vector<cmStep *> started = pending();
        ASSERT_EQ(started.size(), 1u);
        cmStep *first = started.front();
        EXPECT_EQ(counts(), (std::vector<int>{c.initiators, c.initiators, c.initiators, 1}));
        cm::do_negotiations();
        EXPECT_EQ(pending(), started);

        leave(first);
        EXPECT_EQ(counts(), (std::vector<int>{0, 0, 0, 0}));

        cm::do_negotiations();
        started = pending();
        ASSERT_EQ(started.size(), 1u);
        cmStep *second = started.front();
        EXPECT_NE(second, first);
        EXPECT_EQ(counts(), (std::vector<int>{c.initiators, c.initiators, c.initiators, 1}));
        // The next case starts from a free machine.
        leave(second);
        EXPECT_EQ(counts(), (std::vector<int>{0, 0, 0, 0}));
    }
}

}  // namespace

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
#include <vector>

#include "cm/daemon/JobStartCommand.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/Scheduler.h"
#include "cm/sched/SchedulingReasons.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/RASModule.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/thread/Clock.h"
#include "tests/cm/NumberedMachine.h"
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
                start_orders++;
            }
            if (tx.getCommand() == JobNotRunCmd) not_run_orders++;
            if (tx.getCommand() == ChangeReservationCmd) change_orders++;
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
    std::atomic<int> start_orders{0};
    std::atomic<int> not_run_orders{0};
    std::atomic<int> change_orders{0};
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

// Container steps of flexible reservations, with a floating resource the
// cluster schedules by. Every reservation a test files is taken off the
// queues, indexes and lists again and given back.
class ContainerStepTest : public StartStepTest {
protected:
    void SetUp() override {
        cluster_config = "FLOATING_RESOURCES = Licenses(3)\nSCHEDULE_BY_RESOURCES = Licenses\n";
        StartStepTest::SetUp();
        if (HasFatalFailure()) return;
        drainReasons();
        captureOrders();
        // The daemon's node1 and the down node3, as the running manager's
        // index knows them.
        for (cmMachine *m : {schedd, third}) numberInProcess(process.get(), m);
    }
    void TearDown() override {
        if (queue != nullptr) queue->waitIdle(10000);
        quiesceTimeline();
        Scheduler *sch = process->the_scheduler;
        for (cmReservation *r : reservations) {
            ZV_LOCK_WRITE(sch->reservation_FR_list_lock, "reservation_FR_list_lock");
            UiList<cmReservation>::cursor_t link = nullptr;
            for (cmReservation *p = sch->reservation_FR_list.next(link); p != nullptr;
                 p = sch->reservation_FR_list.next(link))
                if (p == r) sch->reservation_FR_list.delete_next(link);
            ZV_LOCK_RELEASE(sch->reservation_FR_list_lock, "reservation_FR_list_lock");
            for (TimeDelayQueue *q : timeline()) q->dequeue(r);
            process->active_reservation_path.dequeue(r);
            string key(r->getReservationID());
            process->global_reservation_path.dequeue(&key);
            r->removeAzaZedovovs();
            r->rel_ref("test");
        }
        StartStepTest::TearDown();
    }

    std::vector<TimeDelayQueue *> timeline() {
        return {&process->reservationsetupqueue, &process->reservationstartqueue,
                &process->reservationendqueue, &process->reservationremovequeue};
    }
    // A started reservation is due on the start queue at once, and one
    // without an end on the end queue: their threads, which log, end before
    // a case's log capture or the reservations go. The next queueing starts
    // them again.
    void quiesceTimeline() {
        for (TimeDelayQueue *q : timeline()) {
            q->update_interval(0);
            q->wait_till_inactive();
        }
    }
    // Declared after a case's log capture, it quiesces the timeline before
    // the capture ends.
    struct QuietTimeline {
        ContainerStepTest *test;
        ~QuietTimeline() { test->quiesceTimeline(); }
    };

    static std::string drainReasons() {
        string text;
        SchedulingReasons::getReport(text);
        return text.c_str();
    }

    // A waiting flexible reservation in the index; start -1 and duration 0
    // give it no end time.
    cmReservation *waiting(const std::string &id, time_t start = 0, int duration = 3600) {
        auto *r = new cmReservation(string(id.c_str()));
        r->get_ref("test");
        r->setReservationType(2);
        r->scheddHost(string("node1"));
        r->setReservationStartTime(start);
        r->setReservationDuration(duration);
        string key(id.c_str());
        EXPECT_EQ(process->global_reservation_path.enqueue(r, &key), 1);
        reservations.push_back(r);
        return r;
    }

    // Files node1.<job>.0 as the container step of the reservation named.
    cmStep *container(int job_number, const std::string &res_id) {
        file(job_number, 1);
        cmStep *s = steps.back();
        ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
        s->setContainerStep(true);
        s->setFlexibleReservationId(res_id.c_str());
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        return s;
    }

    void startOnly(cmStep *s) {
        cm::thecm->lockQueues("test");
        ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
        cm::start_step(s);
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        cm::thecm->unlockQueues("test");
    }

    bool active(cmReservation *r) {
        ZV_LOCK_READ(process->active_reservation_path.lock, "active_reservation_path.lock");
        bool found = false;
        BT_Path::Level level;
        for (cmReservation *p = process->active_reservation_path.first(level); p != nullptr;
             p = process->active_reservation_path.next(level))
            found = found || p == r;
        ZV_LOCK_RELEASE(process->active_reservation_path.lock, "active_reservation_path.lock");
        return found;
    }

    std::vector<cmReservation *> reservations;
};

// Without its reservation the container step stays as it was and only the
// reason is told, once however often the step is tried.
TEST_F(ContainerStepTest, AContainerStepWithoutItsReservationStaysAndSaysWhy) {
    waiting("node1.r.9");
    const struct {
        const char *res_id;
        const char *reason;
    } cases[] = {
        {"",
         "This container step can not be scheduled until its receives its flexible "
         "reservation id. \n"},
        {"node1.r.1",
         "This container step can not be scheduled because it can not find its "
         "corresponding reservation node1.r.1. \n"},
    };
    int job_number = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reason);
        LogCapture log(DBG_RESERVATION | DBG_SCHEDULE);
        cmStep *s = container(job_number++, c.res_id);
        startOnly(s);
        startOnly(s);
        ASSERT_EQ(queue->waitIdle(10000), 0);
        EXPECT_EQ(drainReasons(), c.reason);
        EXPECT_EQ(stateOf(s), STATE_IDLE);
        EXPECT_EQ(s->startCount(), 0);
        const std::string reason = c.reason;
        EXPECT_EQ(log->count(std::string("start_step_flexible_reservation: Step ") + s->id() +
                             ": " + reason.substr(0, reason.size() - 1)),
                  2u);
    }
    EXPECT_EQ(start_orders.load(), 0);
    EXPECT_EQ(not_run_orders.load(), 0);
    EXPECT_EQ(change_orders.load(), 0);
    EXPECT_EQ(reservations[0]->getReservationStatus(), RESERVATION_WAITING);
}

// The container step's machines, and its down nodes when it asks for them,
// go to its reservation, which is active from now on; the step completes
// and its daemon is told that it will not run, never to start it.
TEST_F(ContainerStepTest, AContainerStepHandsItsMachinesToItsReservationAndCompletes) {
    const struct {
        const char *name;
        int request, count;
        std::vector<std::string> machines;
    } cases[] = {
        {"no down nodes asked", 0, 1, {"node2"}},
        {"down nodes asked", 1, 1, {"node2", "node3"}},
        {"asked without a count", 1, 0, {"node2"}},
    };
    int job_number = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(DBG_ALWAYS | DBG_RESERVATION);
        QuietTimeline quiet{this};
        const std::string id = "node1.r." + std::to_string(job_number);
        cmReservation *r = waiting(id);
        cmStep *s = container(job_number++, id);
        ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
        s->downNodeRequest(c.request);
        s->downNodeRequestCount(c.count);
        s->changeDownNodeList().insert(string("node3"));
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        const int other_refs = other->display_ref();
        const time_t before = Clock::current()->now();
        assignAndStart(s, other);
        const time_t after = Clock::current()->now();
        ASSERT_EQ(queue->waitIdle(10000), 0);

        EXPECT_EQ(stateOf(s), STATE_COMPLETED);
        EXPECT_EQ(s->num_nodes, 0);
        EXPECT_EQ(s->startCount(), 0);
        EXPECT_EQ(r->getReservationStatus(), RESERVATION_ACTIVE);
        EXPECT_EQ(r->getReservationUpdateCount(), 1);
        EXPECT_GE(r->getActualReservationStartTime(), before);
        EXPECT_LE(r->getActualReservationStartTime(), after);
        EXPECT_GE(r->getReservationStartTime(), before);
        EXPECT_LE(r->getReservationStartTime(), r->getActualReservationStartTime());
        std::vector<std::string> names;
        for (int i = 0; i < r->getReservationMachines().size(); i++)
            names.push_back(r->getReservationMachines()[i].c_str());
        EXPECT_EQ(names, c.machines);
        EXPECT_EQ(r->resnodespath.count(), static_cast<int>(c.machines.size()));
        // The reservation's reference on the machine the step gave up.
        EXPECT_EQ(other->display_ref(), other_refs + 1);
        EXPECT_TRUE(active(r));
        EXPECT_TRUE(
            log->contains("RES: Container job step " + std::string(s->id()) + " completed.\n"));
        EXPECT_EQ(start_orders.load(), 0);
        EXPECT_EQ(not_run_orders.load(), job_number - 1);
        // The reservation's change reaches its daemon once: activated here,
        // it is not activated again by the start queue.
        EXPECT_EQ(change_orders.load(), job_number - 1);
    }
}

// The end queue gives up a reservation with an end time before its start
// moves that time; one without an end time is not looked for there. Each
// is queued to end afterwards.
TEST_F(ContainerStepTest, OnlyAReservationWithAnEndTimeIsTakenOffTheEndQueueFirst) {
    const struct {
        const char *name;
        time_t start;
        int duration;
        bool queued;
    } cases[] = {
        {"an end time", 0, 3600, true},
        {"no end time", -1, 0, false},
    };
    int job_number = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(DBG_RESERVATION | DBG_QUEUECOUNT);
        QuietTimeline quiet{this};
        const std::string id = "node1.r." + std::to_string(job_number);
        cmReservation *r = waiting(id, c.start, c.duration);
        if (c.queued) {
            r->setReservationStartTime(Clock::current()->now() + 86400);
            ASSERT_EQ(process->reservationendqueue.enqueue(r), 1);
        }
        ASSERT_EQ(r->getReservationEndTime() == -1, !c.queued);
        cmStep *s = container(job_number++, id);
        assignAndStart(s, other);
        const std::string end_queue =
            "Reservation " + id + " has been dequeued to reservationendqueue";
        EXPECT_EQ(log->contains(end_queue + "(OK)\n"), c.queued);
        EXPECT_FALSE(log->contains(end_queue + "(FAILED)\n"));
        EXPECT_TRUE(
            log->contains("Reservation " + id + " has been enqueued to reservationendqueue(OK)\n"));
        EXPECT_TRUE(log->contains("Reservation " + id +
                                  " has been enqueued to active_reservation_path(OK)."));
    }
}

// Only a reservation that holds floating resources joins the scheduler's
// list of them; it holds what its container step asked for.
TEST_F(ContainerStepTest, AReservationJoinsTheFloatingResourceListOnlyWithFloatingResources) {
    const struct {
        const char *name;
        uint64_t licences;
        int listed;
    } cases[] = {
        {"no floating resources", 0, 0},
        {"two licences", 2, 1},
    };
    int job_number = 1;
    Scheduler *sch = process->the_scheduler;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "node1.r." + std::to_string(job_number);
        cmReservation *r = waiting(id);
        cmStep *s = container(job_number++, id);
        if (c.licences > 0) {
            ZV_STEP_LOCK_WRITE(s->stepLock(), s->id());
            s->addResourceReq(new ZvResourceReq("Licenses", c.licences));
            ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        }
        assignAndStart(s, other);
        ZV_LOCK_READ(sch->reservation_FR_list_lock, "reservation_FR_list_lock");
        int listed = 0;
        UiList<cmReservation>::cursor_t link = nullptr;
        for (cmReservation *p = sch->reservation_FR_list.next(link); p != nullptr;
             p = sch->reservation_FR_list.next(link))
            listed += p == r ? 1 : 0;
        ZV_LOCK_RELEASE(sch->reservation_FR_list_lock, "reservation_FR_list_lock");
        EXPECT_EQ(listed, c.listed);
        EXPECT_EQ(r->resourceCount(), c.listed);
        if (c.listed > 0) {
            ZvResource *held = r->getResource(string("Licenses"), 0);
            ASSERT_NE(held, nullptr);
            EXPECT_EQ(held->initial, static_cast<int64_t>(c.licences));
        }
    }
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

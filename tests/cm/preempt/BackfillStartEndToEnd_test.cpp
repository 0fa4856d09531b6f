// The backfill scheduler's starts in process over loopback: a resource
// manager forwards the reports of two machines of four starters, a job-queue
// daemon hands in three steps of four tasks, and the negotiation passes run
// the backfill cycle. Two steps start at once; the third starts in the pass
// after the daemon reports one of them completed. The preempted-resources
// tracker charges each start, and the leave gives the tasks back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/daemon/ForwardStartdInfo.h"
#include "cm/daemon/JobNewTransactions.h"
#include "cm/daemon/NegotiatorCmd.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "lib/job/StepVars.h"
#include "lib/sdo/Element.h"
#include "lib/thread/ThreadPool.h"
#include "tests/cm/ForwardedReport.h"
#include "tests/cm/IntakeFixture.h"
#include "tests/peers/FakeResourceManager.h"
#include "tests/peers/FakeScheddReports.h"
#include "tests/peers/InboundLoopback.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitFor.h"

namespace {

// Drives the backfill scheduler from forwarded machine reports to started and completed steps.
// SetUp configures the two machines, replaces the scheduler with a Hard and gives the daemon's
// machine record a queue whose transactions end in a sink. handIn() brings a job in as the
// job-queue daemon would, pass() handles pending work and then dispatches, and reportDone() sends
// the reports that free a step's machine. The machine reports must be served before the first
// pass, since they put the machines on the server path. State and task counts are read under the
// step and machine locks.
const char *const MACHINES[] = {"10.47.0.1", "10.47.0.2"};
// Equal to the starters and the class slots of one machine, so a step fills a machine: two steps
// take all eight starters and a third has to wait.
constexpr int TASKS = 4;

class BackfillStartEndToEnd : public IntakeFixture {
protected:
    void SetUp() override {
        // Set before the base SetUp runs, so that the machines are part of the configuration by
        // the time they are looked up below.
        config_prefix = "SCHEDULER_TYPE = BACKFILL\n";
        for (const char *m : MACHINES)
            config_prefix +=
                std::string("machine ") + m + " {\n  CLASS = default(4)\n  MAX_STARTERS = 4\n}\n";
        IntakeFixture::SetUp();
        // An ASSERT that fails in the base SetUp returns only from that function, so the failure
        // has to be checked for here.
        if (HasFatalFailure()) return;
        delete process->the_scheduler;
        hard = new Hard;
        hard->internal_scheduler = HARD_ALGO;
        hard->NumberOfBits = 32;
        process->the_scheduler = hard;
        process->assignedqueue.update_delay_time(86400);
        process->MaxCMInterval = 60;
        process->cm_thread_pool = new ThreadPool(4);
        process->min_machines_per_thread = 1;
        for (const char *name : MACHINES) {
            auto *m = dynamic_cast<cmMachine *>(Machine::find_machine(name, 0));
            ASSERT_NE(m, nullptr) << name;
            machines.push_back(m);
        }
        // Kept so that TearDown can put the old limit back.
        steps_scheduled = schedd->max_steps_scheduled;
        schedd->max_steps_scheduled = 10;
        queue = std::make_unique<MachineQueue>(schedd, ZV_XactSchedd, "127.0.0.1", 1);
        queue->setCaptureSink([](OutboundTransAction &) { return 1; });
        schedd->setScheddQueue(queue.get());
    }
    void TearDown() override {
        // The queue is still null when SetUp stopped early.
        if (queue != nullptr) queue->stop();
        // The queue is destroyed with the fixture, after TearDown, so the daemon's record must
        // stop pointing at it first.
        schedd->setScheddQueue(&parked);
        schedd->max_steps_scheduled = steps_scheduled;
        ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
        for (cmMachine *m : machines)
            if (m->machine_flags & ON_SERVERPATH) process->dequeue_serverpath(m);
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
        IntakeFixture::TearDown();
        // The test may have deleted the pool and set the pointer to null already, in which case
        // this delete does nothing.
        delete process->cm_thread_pool;
        process->cm_thread_pool = nullptr;
        for (cmMachine *m : machines) deleteAllRecords(m->runclasspath);
    }

    // A one-step job whose step is one node of four tasks, an hour long.
    cmStep *handIn(int number) {
        // Builds the job and writes it to the stream, followed by an integer 0. The job number is
        // captured by value, so the body does not depend on the caller's variable.
        WireBody body = [number](NetStream &s) {
            cmJob *j = buildJob(job("node1", number));
            Job::step_cursor_t c = nullptr;
            StepVars &vars = static_cast<cmStep *>(j->getFirstJobStep(c))->stepVars();
            vars.jobClass("default");
            vars.wallClockLimit().hard(3600);
            int rc = Element::route(s, j);
            j->rel_ref("test");
            Element *end = Element::allocate_int(0);
            // The closing element is sent only if the job was routed, but it is deallocated in
            // either case.
            rc = rc && Element::route(s, end);
            end->deallocate();
            return rc != 0;
        };
        EXPECT_TRUE(serveOneInbound<JobNewCommand>(schedd, ZV_XactSchedd, JobNewCmd, body).served);
        // The newly received job is processed with the queues locked, and only after that is the
        // step looked up by its identifier, such as node1.1.0 for job 1.
        cm::thecm->lockQueues("test");
        process->the_scheduler->processNewJobs(nullptr);
        cm::thecm->unlockQueues("test");
        const std::string id = "node1." + std::to_string(number) + ".0";
        cmStep *step = heldStep(id.c_str());
        if (step == nullptr) return nullptr;
        ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
        // The node requirement is added to the step found after intake, not to the job that was
        // sent, and under the step's write lock.
        auto *node = new Node;
        node->instances(1, 1);
        node->addTask(new Task(Task::UNSPECIFIED, TASKS));
        step->addNode(node);
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        return step;
    }
    // One pass of the negotiation thread.
    void pass() {
        // Pending work comes first, so that dispatching sees the tasks given back by reports that
        // have already arrived.
        process->processPendingWork();
        hard->do_dispatching();
    }
    Step::state_code stateOf(cmStep *s) {
        ZV_STEP_LOCK_READ(s->stepLock(), s->id());
        Step::state_code st = s->state();
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        return st;
    }
    int tasksOn(cmMachine *m) {
        ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
        int n = m->tasks_running.getReal();
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        return n;
    }
    int classTasks() { return process->classpath.do_get("default")->cur_total_tasks.getReal(); }
    // The machine the started step was placed on.
    cmMachine *machineOf(cmStep *s) {
        UiList<Node>::cursor_t nc = nullptr;
        Node *n = s->getFirstNode(nc);
        Node::machine_cursor_t mc = nullptr;
        // One machine is enough to look at, because the step has one node with one instance. Null
        // comes back when the step has no node or the node no machine.
        return n != nullptr ? dynamic_cast<cmMachine *>(n->getFirstMachine(mc)) : nullptr;
    }
    void reportDone(cmStep *s) {
        const int dispatched = static_cast<int>(s->dispatched());
        // Started is reported before completed, and both carry the step's dispatched number; the
        // completed report has a further value of 0.
        for (const auto &[code, ints] : std::vector<std::pair<int, std::vector<int>>>{
                 {JobStartedCmd, {dispatched}}, {JobCompletedCmd, {dispatched, 0}}}) {
            std::vector<int> reply =
                code == JobStartedCmd
                    ? fakeScheddSends<JobStartedCommand>(schedd, code, ZV_PROTOCOL_VERSION,
                                                         stepReport(s->id(), ints))
                          .reply
                    : fakeScheddSends<JobCompletedCommand>(schedd, code, ZV_PROTOCOL_VERSION,
                                                           stepReport(s->id(), ints))
                          .reply;
            EXPECT_EQ(reply, std::vector<int>{1}) << code;
            process->processPendingWork();
        }
    }

    Hard *hard = nullptr;
    std::vector<cmMachine *> machines;
    std::unique_ptr<MachineQueue> queue;
    int steps_scheduled = 0;
};

TEST_F(BackfillStartEndToEnd, TwoFourTaskStepsStartAndTheThirdAfterACompletedReport) {
    std::vector<StartdReport> reports;
    for (const char *m : MACHINES) reports.push_back(StartdReport{m});
    serveForwardedReport(schedd, reports);
    // Being on the server path shows that the forwarded reports were taken in; without it the
    // passes below would have no machines to walk.
    for (cmMachine *m : machines) ASSERT_TRUE(m->machine_flags & ON_SERVERPATH) << m->name();
    std::vector<cmStep *> steps;
    for (int number : {1, 2, 3}) {
        steps.push_back(handIn(number));
        ASSERT_NE(steps.back(), nullptr);
    }

    LogCapture log(DBG_SCHEDULE | DBG_ALWAYS);
    pass();
    ASSERT_EQ(stateOf(steps[0]), STATE_PENDING) << log->text();
    ASSERT_EQ(stateOf(steps[1]), STATE_PENDING);
    EXPECT_EQ(stateOf(steps[2]), STATE_IDLE);
    cmMachine *first = machineOf(steps[0]);
    ASSERT_NE(first, nullptr);
    // Four tasks fill a machine, so the second step cannot share the first one's.
    EXPECT_NE(first, machineOf(steps[1]));
    // Each start charged by the tracker: four tasks on each machine, eight
    // in the class.
    for (cmMachine *m : machines) EXPECT_EQ(tasksOn(m), TASKS) << m->name();
    EXPECT_EQ(classTasks(), 2 * TASKS);
    for (cmStep *s : {steps[0], steps[1]})
        EXPECT_TRUE(log->contains(std::string("BF PR: VR -R..V")) &&
                    log->contains(std::string("(") + s->id() + " by TERMINATE)\n"))
            << s->id();

    // A pass while both run starts nothing.
    pass();
    EXPECT_EQ(stateOf(steps[2]), STATE_IDLE);

    reportDone(steps[0]);
    // The counts below are read only once the step has reached its completed state.
    ASSERT_TRUE(waitFor([&] { return stateOf(steps[0]) == STATE_COMPLETED; }));
    EXPECT_EQ(tasksOn(first), 0);
    // The class total falls from 8 to the 4 tasks of the step still running.
    EXPECT_EQ(classTasks(), TASKS);

    pass();
    ASSERT_EQ(stateOf(steps[2]), STATE_PENDING) << log->text();
    // The other machine still has all four starters in use, so only the one just freed can take
    // the third step.
    EXPECT_EQ(machineOf(steps[2]), first);
    EXPECT_EQ(tasksOn(first), TASKS);
    EXPECT_EQ(classTasks(), 2 * TASKS);
    delete process->cm_thread_pool;
    process->cm_thread_pool = nullptr;
}

}  // namespace

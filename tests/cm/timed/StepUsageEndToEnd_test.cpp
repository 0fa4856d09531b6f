// A step's usage from start to leave, in process over loopback, under the
// classic scheduler: a resource manager forwards the reports of 64 machines,
// a job-queue daemon hands in a step of one node over all of them, the
// classic pass assigns and starts it, the daemon reports it started and
// completed, and the leave's release runs on eight pool threads. Each
// machine ends with the starters, class slots, CPUs, modules and
// consumables it had before the start.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cm/daemon/ForwardStartdInfo.h"
#include "cm/daemon/JobNewTransactions.h"
#include "cm/daemon/NegotiatorCmd.h"
#include "cm/machine/cmProcessors.h"
#include "cm/queue/RunClassRec.h"
#include "lib/config/ZvResource.h"
#include "lib/job/StepVars.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/sdo/Element.h"
#include "lib/thread/ThreadPool.h"
#include "tests/cm/ForwardedReport.h"
#include "tests/cm/IntakeFixture.h"
#include "tests/peers/FakeResourceManager.h"
#include "tests/peers/FakeScheddReports.h"
#include "tests/peers/InboundLoopback.h"
#include "tests/support/BitArrays.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitFor.h"

namespace {

constexpr int MACHINES = 64;
constexpr int THREADS = 8;
// Task instances of the node on each machine: the class's two slots.
constexpr int INSTANCES = 2;
constexpr uint64_t MEMORY_PER_TASK = 10;
constexpr uint64_t SCRATCH_PER_TASK = 1;
// What a step already running beside this one holds on each machine.
constexpr int NEIGHBOUR_CPU = 7;
constexpr uint64_t NEIGHBOUR_MEMORY = 5;
const char *const NEIGHBOUR = "node1.99.0";
const char *const CONSUMABLES[] = {"ConsumableMemory", "scratch"};

std::string machineName(int i) {
    return "10.64.0." + std::to_string(i + 1);
}

// What one machine counts in use, real and virtual where it keeps both.
struct Amounts {
    int steps_real = 0, steps_virtual = 0;
    int tasks_real = 0, tasks_virtual = 0;
    int slots_real = 0, slots_virtual = 0;
    std::vector<int> cpus;
    std::vector<int> module_tasks;
    std::vector<uint64_t> consumables_used;
    bool operator==(const Amounts &) const = default;
};

void PrintTo(const Amounts &a, std::ostream *os) {
    *os << "steps " << a.steps_real << "/" << a.steps_virtual << ", tasks " << a.tasks_real << "/"
        << a.tasks_virtual << ", slots " << a.slots_real << "/" << a.slots_virtual << ", cpus "
        << ::testing::PrintToString(a.cpus) << ", modules "
        << ::testing::PrintToString(a.module_tasks) << ", consumables "
        << ::testing::PrintToString(a.consumables_used);
}

class StepUsageEndToEnd : public IntakeFixture {
protected:
    void SetUp() override {
        config_prefix = "SCHEDULE_BY_RESOURCES = ConsumableMemory scratch\n";
        for (int i = 0; i < MACHINES; i++)
            config_prefix += "machine " + machineName(i) +
                             " {\n  CLASS = default(2)\n  CPUS = 8\n  MCMS = 2\n"
                             "  RESOURCES = ConsumableMemory(100) scratch(8)\n}\n";
        IntakeFixture::SetUp();
        if (HasFatalFailure()) return;
        // The step stays assigned while the pass collects its machines, and
        // known once it has completed.
        process->assignedqueue.update_delay_time(86400);
        // Reports wait for the pass, which the test runs itself.
        process->MaxCMInterval = 60;
        process->cm_thread_pool = new ThreadPool(THREADS);
        process->min_machines_per_thread = 1;
        for (int i = 0; i < MACHINES; i++) {
            auto *m = dynamic_cast<cmMachine *>(Machine::find_machine(machineName(i).c_str(), 0));
            ASSERT_NE(m, nullptr) << machineName(i);
            machines.push_back(m);
        }
        // node1's daemon may run the step; its start order is taken at once.
        steps_scheduled = schedd->max_steps_scheduled;
        schedd->max_steps_scheduled = 10;
        queue = std::make_unique<MachineQueue>(schedd, ZV_XactSchedd, "127.0.0.1", 1);
        queue->setCaptureSink([](OutboundTransAction &) { return 1; });
        schedd->setScheddQueue(queue.get());
    }
    void TearDown() override {
        if (queue != nullptr) queue->stop();
        schedd->setScheddQueue(&parked);
        schedd->max_steps_scheduled = steps_scheduled;
        if (neighbour_placed) neighbour(false);
        ZV_LOCK_WRITE(process->serverpath.lock, "serverpath");
        for (cmMachine *m : machines)
            if (m->machine_flags & ON_SERVERPATH) process->dequeue_serverpath(m);
        ZV_LOCK_RELEASE(process->serverpath.lock, "serverpath");
        IntakeFixture::TearDown();
        // Workers give back their last references after a batch answered.
        delete process->cm_thread_pool;
        process->cm_thread_pool = nullptr;
        // The records name this test's class records.
        for (cmMachine *m : machines) deleteAllRecords(m->runclasspath);
    }

    // One forwarded report of every machine over loopback, applied as the
    // worker threads apply it.
    void report() {
        std::vector<StartdReport> reports;
        // The machines outlive a test; a configuration time of its own
        // has each test's report make their class records anew.
        const int config_time = 100 + report_number++;
        for (cmMachine *m : machines) {
            reports.push_back(StartdReport{m->name()});
            reports.back().config_time = config_time;
        }
        serveForwardedReport(schedd, reports);
    }

    // Job node1.1 of one step of class default, handed in over loopback and
    // merged; its node takes every machine, each with INSTANCES tasks that
    // ask for memory and scratch.
    cmStep *handIn() {
        WireBody body = [](NetStream &s) {
            cmJob *j = buildJob(job("node1", 1));
            Job::step_cursor_t c = nullptr;
            static_cast<cmStep *>(j->getFirstJobStep(c))->stepVars().jobClass("default");
            int rc = Element::route(s, j);
            j->rel_ref("test");
            Element *end = Element::allocate_int(0);
            rc = rc && Element::route(s, end);
            end->deallocate();
            return rc != 0;
        };
        EXPECT_TRUE(serveOneInbound<JobNewCommand>(schedd, ZV_XactSchedd, JobNewCmd, body).served);
        cm::thecm->lockQueues("test");
        process->the_scheduler->processNewJobs(nullptr);
        cm::thecm->unlockQueues("test");
        cmStep *step = heldStep("node1.1.0");
        if (step == nullptr) return nullptr;
        ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
        auto *node = new Node;
        node->instances(MACHINES, MACHINES);
        auto *task = new Task(Task::UNSPECIFIED, INSTANCES);
        task->addResourceReq(new ZvResourceReq("ConsumableMemory", MEMORY_PER_TASK));
        task->addResourceReq(new ZvResourceReq("scratch", SCRATCH_PER_TASK));
        node->addTask(task);
        step->addNode(node);
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        return step;
    }

    // A neighbour's CPU and module in use and memory held on each machine:
    // a release that gives back more than the step's own shows. The
    // machines outlive the test, so the neighbour leaves with it.
    void neighbour(bool place) {
        for (cmMachine *m : machines) {
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            CpuUsage cpu(bits(8, {NEIGHBOUR_CPU}));
            auto *cpus = dynamic_cast<cmCpuManager *>(m->getCpuManager());
            auto *modules = dynamic_cast<cmMcmManager *>(m->getMcmManager());
            ZvResource *memory = m->getResource(string("ConsumableMemory"), 0);
            if (place) {
                cpus->decreaseRealResources(&cpu);
                modules->decreaseRealResources(&cpu);
                memory->consume(NEIGHBOUR_MEMORY, string(NEIGHBOUR));
            } else {
                cpus->increaseRealResources(&cpu);
                modules->increaseRealResources(&cpu);
                memory->release(string(NEIGHBOUR));
            }
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        }
        neighbour_placed = place;
    }

    Amounts amounts(cmMachine *m) {
        Amounts a;
        ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
        a.steps_real = m->runningStepCount().getReal();
        a.steps_virtual = m->runningStepCount().getVirtual();
        a.tasks_real = m->tasks_running.getReal();
        a.tasks_virtual = m->tasks_running.getVirtual();
        RunClassRec *rec = m->runclasspath.locate_value("default", nullptr);
        if (rec != nullptr) {
            a.slots_real = rec->_count.getReal();
            a.slots_virtual = rec->_count.getVirtual();
        }
        a.cpus = setBits(m->getCpuManager()->usedCpusBArray());
        auto *mcm = dynamic_cast<McmManager *>(m->getMcmManager());
        for (int i = 0; mcm != nullptr && i < mcm->mcmCount(); i++)
            a.module_tasks.push_back(mcm->mcmAt(i)->taskCount().getReal());
        for (const char *name : CONSUMABLES)
            a.consumables_used.push_back(m->getResource(string(name), 0)->get_used());
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        return a;
    }
    std::vector<Amounts> snapshot() {
        std::vector<Amounts> out;
        for (cmMachine *m : machines) out.push_back(amounts(m));
        return out;
    }
    uint64_t heldBy(cmMachine *m, const char *resource, const char *step_id) {
        ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
        uint64_t n = m->getResource(string(resource), 0)->consumedBy(string(step_id));
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        return n;
    }
    Step::state_code stateOf(cmStep *s) {
        ZV_STEP_LOCK_READ(s->stepLock(), s->id());
        Step::state_code st = s->state();
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        return st;
    }

    std::vector<cmMachine *> machines;
    std::unique_ptr<MachineQueue> queue;
    bool neighbour_placed = false;
    int steps_scheduled = 0;
    static inline int report_number = 0;
};

TEST_F(StepUsageEndToEnd, SixtyFourMachinesEndAsBeforeTheStartAfterTheLeaveOnEightThreads) {
    report();
    if (HasFatalFailure()) return;
    for (cmMachine *m : machines) {
        ASSERT_TRUE(m->machine_flags & ON_SERVERPATH) << m->name();
        ASSERT_EQ(m->max_starters, 2) << m->name();
    }
    cmStep *step = handIn();
    ASSERT_NE(step, nullptr);
    ASSERT_EQ(stateOf(step), STATE_IDLE);
    neighbour(true);
    const std::vector<Amounts> before = snapshot();
    for (const Amounts &a : before) {
        EXPECT_EQ(a.cpus, std::vector<int>{NEIGHBOUR_CPU});
        EXPECT_EQ(a.module_tasks, (std::vector<int>{0, 1}));
        EXPECT_EQ(a.consumables_used, (std::vector<uint64_t>{NEIGHBOUR_MEMORY, 0}));
    }

    LogCapture log(DBG_SCHEDULE | DBG_TRACE);
    cm::do_negotiations();
    ASSERT_EQ(stateOf(step), STATE_PENDING);
    EXPECT_EQ(step->num_nodes, MACHINES);
    // The start charged every machine: one starter, the class's two slots,
    // two tasks and their consumables. The classic start makes no CPU
    // usages: the processors and modules stay as they were.
    UiList<Node>::cursor_t nc = nullptr;
    Node *node = step->getFirstNode(nc);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->machineCount(), MACHINES);
    std::vector<Amounts> charged = before;
    for (Amounts &a : charged) {
        a.steps_real++;
        a.steps_virtual++;
        a.tasks_real += INSTANCES;
        a.tasks_virtual += INSTANCES;
        a.slots_real += INSTANCES;
        a.slots_virtual += INSTANCES;
        a.consumables_used = {NEIGHBOUR_MEMORY + INSTANCES * MEMORY_PER_TASK,
                              INSTANCES * SCRATCH_PER_TASK};
    }
    auto expectCharged = [&] {
        const std::vector<Amounts> now = snapshot();
        for (int i = 0; i < MACHINES; i++) {
            cmMachine *m = machines[i];
            EXPECT_EQ(now[i], charged[i]) << m->name();
            EXPECT_EQ(heldBy(m, "ConsumableMemory", step->id()), INSTANCES * MEMORY_PER_TASK)
                << m->name();
            EXPECT_EQ(heldBy(m, "scratch", step->id()), INSTANCES * SCRATCH_PER_TASK) << m->name();
        }
    };
    expectCharged();
    Node::machine_cursor_t mc = nullptr;
    for (Machine *m = node->getFirstMachine(mc); m != nullptr; m = node->getNextMachine(mc))
        EXPECT_EQ(node->machineUsage(mc)->cpuUsages().size(), 0) << m->name();

    const int dispatched = static_cast<int>(step->dispatched());
    ASSERT_NE(dispatched, 0);
    ASSERT_EQ(fakeScheddSends<JobStartedCommand>(schedd, JobStartedCmd, ZV_PROTOCOL_VERSION,
                                                 stepReport(step->id(), {dispatched}))
                  .reply,
              std::vector<int>{1});
    process->processPendingWork();
    ASSERT_TRUE(waitFor([&] { return stateOf(step) == STATE_RUNNING; }));
    // Running keeps the charge as it was.
    expectCharged();

    ASSERT_EQ(fakeScheddSends<JobCompletedCommand>(schedd, JobCompletedCmd, ZV_PROTOCOL_VERSION,
                                                   stepReport(step->id(), {dispatched, 0}))
                  .reply,
              std::vector<int>{1});
    process->processPendingWork();
    // The workers let go of a batch after it answered, tracing through the
    // capture: they end before it does.
    delete process->cm_thread_pool;
    process->cm_thread_pool = nullptr;
    ASSERT_TRUE(waitFor([&] { return stateOf(step) == STATE_COMPLETED; }));

    // Each machine went through the release once.
    EXPECT_EQ(log->count("DecrementCountWorkItem::do_work: end machine\n"),
              static_cast<size_t>(MACHINES));
    const std::vector<Amounts> after = snapshot();
    for (int i = 0; i < MACHINES; i++) {
        EXPECT_EQ(after[i], before[i]) << machines[i]->name();
        for (const char *name : CONSUMABLES)
            EXPECT_EQ(heldBy(machines[i], name, step->id()), 0u) << machines[i]->name();
        EXPECT_EQ(heldBy(machines[i], "ConsumableMemory", NEIGHBOUR), NEIGHBOUR_MEMORY);
    }
}

}  // namespace

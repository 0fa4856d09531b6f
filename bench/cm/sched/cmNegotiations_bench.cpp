// The classic negotiation cycle, cm::do_negotiations, over 1,000 machines on
// the server list and 10,000 idle serial steps of one job-queue daemon in 5
// classes, with a constant SYSPRIO. Each machine has one starter, which
// every class may use. The first cycle searches and starts a step on every
// machine; the unchanged cycle that follows it finds every machine busy.
// The start orders go to a send queue that records nothing.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/cm/cmBenchJobList.h"
#include "bench/cm/cmBenchSteps.h"
#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/Node.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmTestConfig.h"
#include "tests/peers/JobList.h"

namespace {

// Ten steps for each machine: with one starter apiece, the first cycle can start 1,000 steps and
// leaves 9,000 idle, so the unchanged cycle still has waiting steps that it cannot place.
constexpr int MACHINES = 1000;
constexpr int STEPS = 10000;
constexpr int CLASSES = 5;

// Numeric names resolve without a name service.
std::string machineName(int i) {
    return "10.0." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
}
// Lies outside the 10.0 names of machineName, so this machine is not among those that serve the
// classes.
const char *const SCHEDD = "10.1.0.1";

std::string className(int i) {
    return "c" + std::to_string(i);
}

// Holds the state both benchmarks share. The constructor reads the configuration, attaches the
// scheduler and the send queue, files the steps and then puts the machines on the server list. Any
// failure on the way leaves ok false, which the benchmarks test before they run a cycle.
struct World {
    World() {
        Thread::setup();
        std::string text = "SYSPRIO = 50\nMACHPRIO = 1\nuser default {\n}\ngroup default {\n}\n";
        for (int c = 0; c < CLASSES; c++)
            text += "class " + className(c) + " {\n  user default {\n  }\n}\n";
        text += std::string("machine ") + SCHEDD + " {\n}\n";
        for (int i = 0; i < MACHINES; i++) text += "machine " + machineName(i) + " {\n}\n";
        if (config.read(text) != 0) return;
        schedd = dynamic_cast<cmMachine *>(Machine::find_machine(SCHEDD, 0));
        if (schedd == nullptr) return;
        schedd->machine_flags = SCHEDD_UP;
        // MAX_JOBS_SCHEDULED's default, as the daemon's configuration sets it.
        schedd->max_steps_scheduled = -1;
        auto *s = new HoldandDefer;
        s->internal_scheduler = HOLD_AND_DEFER_ALGO;
        process.the_scheduler = s;
        process.inactivequeue.update_delay_time(86400);
        process.assignedqueue.update_delay_time(86400);
        queue = std::make_unique<MachineQueue>(schedd, ZV_XactSchedd, "127.0.0.1", 1);
        // The sink is set before the daemon's machine gets the queue, so no start order can reach
        // the queue without it.
        queue->setCaptureSink([](OutboundTransAction &) { return 1; });
        schedd->setScheddQueue(queue.get());
        ok = fileSteps() && serveAllClasses();
    }
    // The machine holds a plain pointer to a queue that this struct owns, so the pointer is
    // cleared before the members are destroyed. Both may still be null when the constructor
    // returned early.
    ~World() {
        if (queue != nullptr) queue->stop();
        if (schedd != nullptr) schedd->setScheddQueue(nullptr);
    }
    World(const World &) = delete;
    World &operator=(const World &) = delete;

    // The steps as the daemon's job list, merged as a pass merges them; each
    // with one node of one machine.
    bool fileSteps() {
        std::vector<char> list = routedJobList(
            STEPS,
            [&](int j) {
                cmJob *job = dynamic_cast<cmJob *>(Job::createNew());
                job->get_ref("test");
                job->scheddHost(SCHEDD);
                job->number(j);
                job->createId();
                // Queue times rise by one second per job, so no two jobs share one.
                job->queued(1700000000 + j);
                job->credentialUser("ann");
                cmStep *step = new cmStep;
                step->id((std::string(job->id()) + ".0").c_str());
                step->number(0);
                step->insertState(STATE_IDLE);
                // Classes go round by job number: job 7 gets c2, and each class ends up with 2,000
                // steps.
                step->stepVars().jobClass(className(j % CLASSES).c_str());
                job->addStep(step);
                return job;
            },
            1u << 28);
        if (!fileJobList(list, schedd, STEPS)) return false;
        int filed = 0;
        cm::thecm->lockQueues("bench");
        for (cmStep *st = process.global_steppath.first(); st != nullptr;
             st = process.global_steppath.next()) {
            // Nodes are added to the steps found in the global path after the merge, not to those
            // built for the list. Each step is changed under its own write lock, taken inside the
            // queues lock.
            auto *node = new Node;
            node->instances(1, 1);
            ZV_STEP_LOCK_WRITE(st->stepLock(), st->id());
            st->addNode(node);
            ZV_STEP_LOCK_RELEASE(st->stepLock(), st->id());
            filed++;
        }
        cm::thecm->unlockQueues("bench");
        return filed == STEPS;
    }

    // Every machine offers its one starter to every class, on the server
    // list.
    bool serveAllClasses() {
        // Held over the whole loop, since every turn adds to the server path. The machine lock is
        // taken inside it and the class path lock inside that; code that nests these locks in
        // another order could deadlock.
        ZV_LOCK_WRITE(process.serverpath.lock, "serverpath");
        for (int i = 0; i < MACHINES; i++) {
            auto *m = dynamic_cast<cmMachine *>(Machine::find_machine(machineName(i).c_str(), 0));
            // Leaves the loop rather than the function, so that the server path lock is still
            // released; the short machine count then makes the result false.
            if (m == nullptr) break;
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            m->max_starters = 1;
            for (int c = 0; c < CLASSES; c++) {
                ZV_LOCK_WRITE(process.classpath.lock, "classpath");
                ClassRec *cls = process.classpath.do_get(className(c).c_str());
                ZV_LOCK_RELEASE(process.classpath.lock, "classpath");
                m->get_runclass(cls)->max_count = 1;
            }
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
            process.enqueue_serverpath(m);
            machines.push_back(m);
        }
        ZV_LOCK_RELEASE(process.serverpath.lock, "serverpath");
        return static_cast<int>(machines.size()) == MACHINES;
    }

    // The steps a cycle has started.
    int pending() {
        // The path keeps its own position between first() and next(), so the queues lock covers
        // the whole walk. The sink only swallows the start orders, so a started step is expected
        // to stay pending and be counted after later cycles too.
        int n = 0;
        cm::thecm->lockQueues("bench");
        for (cmStep *st = process.global_steppath.first(); st != nullptr;
             st = process.global_steppath.next())
            if (st->state() == STATE_PENDING) n++;
        cm::thecm->unlockQueues("bench");
        return n;
    }

    cm process;
    cmTestConfig config;
    cmMachine *schedd = nullptr;
    std::unique_ptr<MachineQueue> queue;
    std::vector<cmMachine *> machines;
    bool ok = false;
    bool first_done = false;
};

World &world() {
    // Built by whichever benchmark runs first and shared with the other, so the steps started by
    // one cycle are still there for the next.
    static World w;
    return w;
}

void BM_FirstCycle(benchmark::State &state) {
    QuietLog quiet;
    World &w = world();
    // A world has only one first cycle. A repeated run, or one after BM_UnchangedCycle has made
    // that cycle itself, is skipped with an error instead of timing an unchanged cycle under this
    // name.
    if (!w.ok || w.first_done) {
        state.SkipWithError(w.ok ? "the first cycle has run" : "no world");
        return;
    }
    for (auto _ : state) cm::do_negotiations();
    w.first_done = true;
    const int started = w.pending();
    state.counters["started"] = started;
    if (started != MACHINES)
        state.SkipWithError(
            ("not every machine started a step: " + std::to_string(started)).c_str());
}
// Fixed at one iteration, because a second would already find the machines busy.
BENCHMARK(BM_FirstCycle)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_UnchangedCycle(benchmark::State &state) {
    QuietLog quiet;
    World &w = world();
    if (!w.ok) {
        state.SkipWithError("no world");
        return;
    }
    // When this benchmark runs alone, through a filter for example, the first cycle is made here,
    // outside the measured loop.
    if (!w.first_done) {
        cm::do_negotiations();
        w.first_done = true;
    }
    for (auto _ : state) cm::do_negotiations();
    const int started = w.pending();
    // The count must still be 1,000 after all the cycles: more would mean that a busy machine was
    // given another step, fewer that the first cycle left machines free.
    if (started != MACHINES)
        state.SkipWithError(("the cycles started " + std::to_string(started) + " steps").c_str());
}
BENCHMARK(BM_UnchangedCycle)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

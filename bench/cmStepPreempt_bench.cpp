// Preempting and then vacating 10,000 running steps, as the backfill
// preemption does: the whole operations (orders to an in-process job-queue
// daemon sink included), and the queue moves they make on their own.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "cm/AuxClassRec.h"
#include "cm/ClassRec.h"
#include "cm/GroupRec.h"
#include "cm/Scheduler.h"
#include "cm/UserRec.h"
#include "cm/cm.h"
#include "cm/cmMachine.h"
#include "cm/cmStep.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/Printer.h"
#include "lib/job/Preemption.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmTestConfig.h"

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

// Two benchmarks share one fixture and one timing loop to compare whole preempt-and-terminate
// operations with the queue moves alone. RunningSteps reads a configuration, gives the first
// machine an outbound queue that ends in a sink, and files the running steps. The run template
// then applies a function to each step under the queues lock and puts all steps back to running
// with the clock paused. The discarding printer stands in as the default until the fixture is torn
// down.
class DiscardingPrinter : public Printer {
protected:
    void write(const char *, size_t) override {}
};

constexpr int MACHINES = 8;
constexpr int STEPS = 10000;

// When the configuration is not read, ok stays false, the rest is not built, and the destructor
// returns at once; users must test ok before touching steps or machines.
struct RunningSteps {
    RunningSteps() {
        Thread::setup();
        std::string text = "user default {\n}\ngroup default {\n}\nclass default {\n}\n";
        for (int i = 0; i < MACHINES; i++) text += "machine p" + std::to_string(i) + " {\n}\n";
        ok = config.read(text) == 0;
        if (!ok) return;
        for (int i = 0; i < MACHINES; i++) {
            std::string name = "p" + std::to_string(i);
            machines.push_back(dynamic_cast<cmMachine *>(Machine::find_machine(name.c_str())));
        }
        process.the_scheduler = new HoldandDefer;
        process.the_scheduler->internal_scheduler = HARD_ALGO;
        schedd = std::make_unique<MachineQueue>(machines[0], ZV_XactSchedd, "127.0.0.1", 1);
        // The sink is in place before the machine is given the queue, so the very first order
        // already ends in it.
        schedd->setCaptureSink([](OutboundTransAction &) { return 1; });
        machines[0]->setScheddQueue(schedd.get());
        cm::thecm->lockQueues("bench");
        UserRec *user = cm::do_get_user("u1");
        GroupRec *group = cm::do_get_group("g1");
        // The class path has a lock of its own, taken here while the queues lock is already held.
        ZV_LOCK_WRITE(process.classpath.lock, "classpath");
        ClassRec *cls = process.classpath.do_get("small");
        ZV_LOCK_RELEASE(process.classpath.lock, "classpath");
        for (int n = 0; n < STEPS; n++) {
            cmStep *s = new cmStep;
            s->id(("p0." + std::to_string(n) + ".0").c_str());
            s->get_ref("bench");
            s->insertState(STATE_RUNNING);
            s->user_rec = user;
            s->group_rec = group;
            s->class_rec = cls;
            s->uclass_rec = user->get_uclass(cls);
            s->gclass_rec = group->get_gclass(cls);
            // Dates and counts rise by one with each step, so no two steps tie on either.
            s->adj_q_date = 1700000000 + n;
            s->StepCnt = static_cast<unsigned>(n + 1);
            s->cmStepFlags(cmStep::QUEUED_STEP, true);
            s->last_status = STATE_RUNNING;
            s->preemptingStepId("p0.99999.0");
            s->cm_machine = machines[0];
            machines[0]->get_ref("bench");
            // Steps go round the machines in turn: step 9 runs on machines[1], and each machine
            // gets 1,250 of the 10,000.
            cmMachine *m = machines[n % MACHINES];
            Node *node = new Node;
            node->addTask(new Task(Task::PARALLEL, 1));
            Node::machine_cursor_t link = nullptr;
            node->addMachine(m, link)->count(1);
            s->addNode(node);
            s->run_mach_slots = 1;
            // One slot to match run_mach_slots; the trailing parentheses zero it.
            s->run_mach = new cmMachine *[1]();
            s->run_mach[0] = m;
            s->first_run_mach = m;
            s->num_nodes = 1;
            // Filed last, when state, records, node and machine are all set.
            cm::thecm->enqueue_step(s);
            steps.push_back(s);
        }
        cm::thecm->unlockQueues("bench");
    }
    ~RunningSteps() {
        if (!ok) return;
        // Outstanding orders drain first. The machine then lets go of its pointer, because the
        // queue object is destroyed with this fixture while the machine may live on.
        schedd->waitIdle(-1);
        machines[0]->setScheddQueue(nullptr);
        schedd->stop();
        cm::thecm->lockQueues("bench");
        for (cmStep *s : steps) cm::thecm->dequeue_step(s);
        cm::thecm->unlockQueues("bench");
        for (cmMachine *m : machines) {
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            // Each pass goes back to the first entry and deletes it until the path is empty, so
            // the machine lists no step once the references below are dropped.
            while (m->runningstepspath.locate_first() != nullptr)
                m->runningstepspath.delete_element();
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        }
        for (cmStep *s : steps) {
            s->run_mach[0] = nullptr;
            s->rel_ref("bench");
        }
        for (cmMachine *m : machines) m->rel_ref("bench");
    }
    // Every step running again, untimed.
    void restart() REQUIRES(cm::thecm->Queues) {
        for (cmStep *s : steps) move(s, STATE_RUNNING);
    }
    // The state changes only while the step is in no queue: it is taken out under the state it was
    // filed with and filed again under the new one.
    static void move(cmStep *s, Step::state_code to) REQUIRES(cm::thecm->Queues) {
        cm::thecm->dequeue_step(s);
        s->state(to);
        cm::thecm->enqueue_step(s);
    }

    // Members are built in this order before the constructor's body runs and destroyed in reverse,
    // so schedd goes before process.
    cmTestConfig config;
    cm process;
    bool ok = false;
    std::vector<cmMachine *> machines;
    std::unique_ptr<MachineQueue> schedd;
    std::vector<cmStep *> steps;
};

template <class PerStep>
void run(benchmark::State &state, int pairs_per_step, PerStep per_step) {
    DiscardingPrinter quiet;
    Printer *previous = Printer::setDefPrinter(&quiet);
    {
        // The inner block makes the fixture's teardown run before the usual printer returns, so
        // what it logs is discarded too.
        RunningSteps f;
        if (!f.ok) {
            state.SkipWithError("the configuration was not read");
            Printer::setDefPrinter(previous);
            return;
        }
        // Taken once around the loop, since both per_step and restart need it held; the timing
        // therefore has no locking of the queues by this function. It must be released before the
        // block ends, because the fixture's destructor takes it itself.
        cm::thecm->lockQueues("bench");
        for (auto _ : state) {
            for (cmStep *s : f.steps) per_step(s);
            state.PauseTiming();
            f.restart();
            state.ResumeTiming();
        }
        cm::thecm->unlockQueues("bench");
        state.SetItemsProcessed(state.iterations() * STEPS);
        // A rate turned upside down, in seconds: 10,000 steps in 0.02 s are 500,000 a second,
        // shown as 0.000002 s, or 2 us, a step.
        state.counters["ns_per_step"] =
            benchmark::Counter(static_cast<double>(state.iterations() * STEPS),
                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        // The same time spread over the queue moves: with two pairs a step, 2 us a step becomes 1
        // us a pair.
        state.counters["ns_per_pair"] =
            benchmark::Counter(static_cast<double>(state.iterations() * STEPS * pairs_per_step),
                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
    Printer::setDefPrinter(previous);
}

// preempt_nohold then terminate (vacate) per step: two queue moves, two
// orders, the bookkeeping around them.
void BM_PreemptAndTerminate(benchmark::State &state) {
    run(state, 2, [](cmStep *s) REQUIRES(cm::thecm->Queues) {
        s->preempt_nohold();
        s->terminate(cmStep::SYSTEM_REQUEST, nullptr, TERMINATE_BY_VACATE);
    });
}
BENCHMARK(BM_PreemptAndTerminate)->Unit(benchmark::kMillisecond);

// The same two queue moves alone (running to preempt-pending to
// vacate-pending), to set against the whole.
void BM_PreemptAndTerminateQueueMoves(benchmark::State &state) {
    // Passing the same pair count and ending in the same untimed restart makes the counters
    // comparable: what the whole operation costs above this is its orders and bookkeeping.
    run(state, 2, [](cmStep *s) REQUIRES(cm::thecm->Queues) {
        RunningSteps::move(s, STATE_PREEMPT_PENDING);
        RunningSteps::move(s, STATE_VACATE_PENDING);
    });
}
BENCHMARK(BM_PreemptAndTerminateQueueMoves)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

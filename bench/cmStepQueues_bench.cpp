// The step queues under load: dequeue and enqueue pairs of state changes
// while 50,000 admitted steps wait, and the renumbering of queue positions
// that a query asks for over 100,000 waiting steps.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cm/AuxClassRec.h"
#include "cm/ClassRec.h"
#include "cm/GroupRec.h"
#include "cm/UserRec.h"
#include "cm/cm.h"
#include "cm/cmMachine.h"
#include "cm/cmStep.h"
#include "lib/fwork/Printer.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmTestConfig.h"

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

// The moves log what is not built around them yet; the pairs are measured
// without the cost of a log file.
class DiscardingPrinter : public Printer {
protected:
    void write(const char *, size_t) override {}
};

constexpr int MACHINES = 8;
constexpr int ACTIVE = 1000;

// Holds only the configuration, the machines and the user, group and class records. It has no
// destructor of its own: each benchmark takes its steps out of the queues it filed them in and
// releases them and the machines. With ok false the records are null and newStep must not be
// called.
struct QueuesFixture {
    QueuesFixture() {
        Thread::setup();
        std::string text = "user default {\n}\ngroup default {\n}\nclass default {\n}\n";
        for (int i = 0; i < MACHINES; i++) text += "machine b" + std::to_string(i) + " {\n}\n";
        ok = config.read(text) == 0;
        if (!ok) return;
        for (int i = 0; i < MACHINES; i++) {
            std::string name = "b" + std::to_string(i);
            machines.push_back(dynamic_cast<cmMachine *>(Machine::find_machine(name.c_str())));
        }
        cm::thecm->lockQueues("bench");
        user = cm::do_get_user("u1");
        group = cm::do_get_group("g1");
        // Nested inside the queues lock, and released before it.
        ZV_LOCK_WRITE(process.classpath.lock, "classpath");
        cls = process.classpath.do_get("small");
        ZV_LOCK_RELEASE(process.classpath.lock, "classpath");
        cm::thecm->unlockQueues("bench");
    }
    // Returns a step that is in no queue yet; the caller files it and later gives back the "bench"
    // reference. A distinct n for each step keeps ids and counts unique.
    cmStep *newStep(int n, Step::state_code state) {
        cmStep *s = new cmStep;
        s->id(("b0." + std::to_string(n) + ".0").c_str());
        s->get_ref("bench");
        s->insertState(state);
        s->user_rec = user;
        s->group_rec = group;
        s->class_rec = cls;
        s->uclass_rec = user->get_uclass(cls);
        s->gclass_rec = group->get_gclass(cls);
        // Priorities repeat every 997 steps and dates every 5,000, so many steps tie on one of
        // them: step 997 has step 0's priority but a later date. Both repeat together only after
        // 4,985,000 steps, far more than are made here.
        s->queueSysprio(n % 997);
        s->adj_q_date = 1700000000 + n % 5000;
        s->StepCnt = static_cast<unsigned>(n + 1);
        s->cmStepFlags(cmStep::QUEUED_STEP, true);
        s->last_status = state;
        return s;
    }
    // One node on one machine, as a started step holds it.
    void place(cmStep *s, cmMachine *m) {
        Node *node = new Node;
        node->addTask(new Task(Task::PARALLEL, 1));
        Node::machine_cursor_t link = nullptr;
        // The usage record that addMachine returns is set to one, matching the single task above.
        node->addMachine(m, link)->count(1);
        s->addNode(node);
        s->run_mach_slots = 1;
        // Starts with a null slot, filled on the next line; teardown sets it back to null.
        s->run_mach = new cmMachine *[1]();
        s->run_mach[0] = m;
        s->first_run_mach = m;
        s->num_nodes = 1;
    }

    cmTestConfig config;
    cm process;
    bool ok = false;
    std::vector<cmMachine *> machines;
    UserRec *user = nullptr;
    GroupRec *group = nullptr;
    ClassRec *cls = nullptr;
};

// The queues must be locked. The step leaves under its old state and is filed under the new one.
// When both states are the same it is still taken out and filed again, which is how a waiting step
// is exercised.
void move(cmStep *s, Step::state_code to) REQUIRES(cm::thecm->Queues) {
    cm::thecm->dequeue_step(s);
    s->state(to);
    cm::thecm->enqueue_step(s);
}

// Per cycle four pairs: an active step goes pending to starting to running
// and back to pending on one of eight machines, and a waiting step is filed
// again in the class and global wait queues beside the others.
void BM_StateChurn(benchmark::State &state) {
    DiscardingPrinter quiet;
    // Kept so that each way out of the function can put it back, including the early return.
    Printer *previous = Printer::setDefPrinter(&quiet);
    {
        // Scoped so that the fixture is gone before the usual printer returns at the end of the
        // function.
        QueuesFixture f;
        if (!f.ok) {
            state.SkipWithError("the configuration was not read");
            Printer::setDefPrinter(previous);
            return;
        }
        int waiting_count = static_cast<int>(state.range(0));
        std::vector<cmStep *> waiting, active;
        // Held from the first enqueue to the last dequeue, so the timed moves do not pay for
        // taking it.
        cm::thecm->lockQueues("bench");
        for (int i = 0; i < waiting_count; i++) {
            cmStep *s = f.newStep(i, STATE_IDLE);
            cm::thecm->enqueue_step(s);
            waiting.push_back(s);
        }
        for (int i = 0; i < ACTIVE; i++) {
            // Numbers go on where the waiting steps stopped: with 50,000 waiting, the active ones
            // are 50,000 to 50,999.
            cmStep *s = f.newStep(waiting_count + i, STATE_PENDING);
            // The machine is attached before the step is filed. Over eight machines, 1,000 steps
            // come to 125 on each.
            f.place(s, f.machines[i % MACHINES]);
            cm::thecm->enqueue_step(s);
            active.push_back(s);
        }
        size_t next = 0;
        for (auto _ : state) {
            // One counter drives both lists, which wrap at different lengths: cycle 1,000 is back
            // at active step 0 but takes waiting step 1,000. The benchmark's argument must be
            // above 0, as it is the divisor for the waiting list.
            cmStep *a = active[next % ACTIVE];
            cmStep *w = waiting[next % waiting.size()];
            next++;
            move(a, STATE_STARTING);
            move(a, STATE_RUNNING);
            // Back to the state the step was made in, so every cycle starts from the same picture
            // however many have run.
            move(a, STATE_PENDING);
            move(w, STATE_IDLE);
        }
        // Four is the number of move calls in a cycle; change both together.
        state.SetItemsProcessed(state.iterations() * 4);
        // The inverted rate is seconds per pair: 1,000 cycles in 0.008 s are 4,000 pairs, so
        // 0.000002 s each.
        state.counters["ns_per_pair"] =
            benchmark::Counter(static_cast<double>(state.iterations() * 4),
                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        // All steps leave the queues while the lock is still held; the machines' running lists are
        // cleared afterwards, each under its machine's own lock.
        for (cmStep *s : active) cm::thecm->dequeue_step(s);
        for (cmStep *s : waiting) cm::thecm->dequeue_step(s);
        cm::thecm->unlockQueues("bench");
        for (cmMachine *m : f.machines) {
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            while (m->runningstepspath.locate_first() != nullptr)
                m->runningstepspath.delete_element();
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        }
        for (cmStep *s : active) {
            // The slot is cleared before the reference goes, so a step destroyed by the release
            // has no machine left in its array.
            s->run_mach[0] = nullptr;
            s->rel_ref("bench");
        }
        for (cmStep *s : waiting) s->rel_ref("bench");
        for (cmMachine *m : f.machines) m->rel_ref("bench");
    }
    Printer::setDefPrinter(previous);
}
BENCHMARK(BM_StateChurn)->Arg(50000)->Unit(benchmark::kMicrosecond);

// A query after an enqueue renumbers the whole global wait queue.
void BM_UpdateQueueInfo(benchmark::State &state) {
    QueuesFixture f;
    if (!f.ok) {
        state.SkipWithError("the configuration was not read");
        return;
    }
    std::vector<cmStep *> waiting;
    for (int i = 0; i < state.range(0); i++) {
        cmStep *s = f.newStep(i, STATE_IDLE);
        // Filed straight into the global wait queue, not through enqueue_step, so the renumbering
        // is measured without building the other queues.
        f.process.globalwaitpath.enqueue(s, nullptr);
        waiting.push_back(s);
    }
    for (auto _ : state) {
        // Raising the flag under its lock stands in for an enqueue; no step moves. It is raised in
        // every iteration so that each update finds the queue marked as changed.
        f.process.queue_dirty_flags_lock.p();
        f.process.queue_dirty_flags |= cm::QUEUE_GLOBAL_WAIT;
        f.process.queue_dirty_flags_lock.v();
        f.process.update_queue_info();
    }
    // Items are steps, not updates: one iteration over 100,000 waiting steps counts as 100,000.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    for (cmStep *s : waiting) {
        // Taken out by the same direct route it went in, before its reference is released.
        f.process.globalwaitpath.dequeue(s);
        s->rel_ref("bench");
    }
    for (cmMachine *m : f.machines) m->rel_ref("bench");
}
BENCHMARK(BM_UpdateQueueInfo)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// What the step-queue benchmarks share: a central manager with eight
// machines and one user, group and class, steps made and placed as the
// queues hold them, and letting go of them all.
#pragma once

#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Printer.h"
#include "lib/job/Node.h"
#include "lib/job/Task.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmTestConfig.h"

// The moves log what is not built around them yet; they are measured
// without the cost of a log file.
class DiscardingPrinter : public Printer {
protected:
    void write(const char *, size_t) override {}
};

// The default printer discards while this lives.
class QuietLog {
public:
    QuietLog() : previous(Printer::setDefPrinter(&quiet)) {}
    ~QuietLog() { Printer::setDefPrinter(previous); }
    QuietLog(const QuietLog &) = delete;
    QuietLog &operator=(const QuietLog &) = delete;

private:
    DiscardingPrinter quiet;
    Printer *previous;
};

constexpr int BENCH_MACHINES = 8;

struct BenchSteps {
    // Machines <prefix>0 .. <prefix>7; steps are named <prefix>0.<n>.0.
    explicit BenchSteps(const char *prefix) : prefix(prefix) {
        Thread::setup();
        std::string text = "user default {\n}\ngroup default {\n}\nclass default {\n}\n";
        for (int i = 0; i < BENCH_MACHINES; i++)
            text += "machine " + this->prefix + std::to_string(i) + " {\n}\n";
        ok = config.read(text) == 0;
        if (!ok) return;
        for (int i = 0; i < BENCH_MACHINES; i++) {
            std::string name = this->prefix + std::to_string(i);
            machines.push_back(dynamic_cast<cmMachine *>(Machine::find_machine(name.c_str())));
        }
        cm::thecm->lockQueues("bench");
        user = cm::do_get_user("u1");
        group = cm::do_get_group("g1");
        ZV_LOCK_WRITE(process.classpath.lock, "classpath");
        cls = process.classpath.do_get("small");
        ZV_LOCK_RELEASE(process.classpath.lock, "classpath");
        cm::thecm->unlockQueues("bench");
    }
    ~BenchSteps() {
        for (cmMachine *m : machines) m->rel_ref("bench");
    }
    BenchSteps(const BenchSteps &) = delete;
    BenchSteps &operator=(const BenchSteps &) = delete;

    // A queued step of the user, group and class, not filed yet.
    cmStep *newStep(int n, Step::state_code state) {
        cmStep *s = new cmStep;
        s->id((prefix + "0." + std::to_string(n) + ".0").c_str());
        s->get_ref("bench");
        s->insertState(state);
        s->user_rec = user;
        s->group_rec = group;
        s->class_rec = cls;
        s->uclass_rec = user->get_uclass(cls);
        s->gclass_rec = group->get_gclass(cls);
        s->StepCnt = static_cast<unsigned>(n + 1);
        s->cmStepFlags(cmStep::QUEUED_STEP, true);
        s->last_status = state;
        return s;
    }
    // One node on one machine, as a started step holds it.
    static void place(cmStep *s, cmMachine *m) {
        Node *node = new Node;
        node->addTask(new Task(Task::PARALLEL, 1));
        Node::machine_cursor_t link = nullptr;
        node->addMachine(m, link)->count(1);
        s->addNode(node);
        s->run_mach_slots = 1;
        s->run_mach = new cmMachine *[1]();
        s->run_mach[0] = m;
        s->first_run_mach = m;
        s->num_nodes = 1;
    }
    static void move(cmStep *s, Step::state_code to) REQUIRES(cm::thecm->Queues) {
        cm::thecm->dequeue_step(s);
        s->state(to);
        cm::thecm->enqueue_step(s);
    }
    // The machines let go of the placed steps (already out of the queues),
    // and the benchmark of its own reference to each.
    void releasePlaced(const std::vector<cmStep *> &placed) {
        for (cmMachine *m : machines) {
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            while (m->runningstepspath.locate_first() != nullptr)
                m->runningstepspath.delete_element();
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        }
        for (cmStep *s : placed) {
            s->run_mach[0] = nullptr;
            s->rel_ref("bench");
        }
    }

    std::string prefix;
    cmTestConfig config;
    cm process;
    bool ok = false;
    std::vector<cmMachine *> machines;
    UserRec *user = nullptr;
    GroupRec *group = nullptr;
    ClassRec *cls = nullptr;
};

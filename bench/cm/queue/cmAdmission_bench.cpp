// Admission of the steps of one user in one class that arrive with rising
// user priority, each filed in the queues as it is admitted: each new step
// goes first in the user's order, so the keys of the system order are
// handed down the user's whole queue, refiling each step. Run at 1,000,
// 2,000 and 4,000 steps to show how the cost grows with the queue.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "cm/core/cm.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/step/cmStep.h"
#include "lib/thread/Thread.h"
#include "tests/cm/cmTestConfig.h"

namespace {

struct Process {
    Process() {
        Thread::setup();
        config.read(
            "user default {\n}\ngroup default {\n}\n"
            "class default {\n  user default {\n  }\n}\n");
    }
    cm process;
    cmTestConfig config;
};

Process &process() {
    static Process p;
    return p;
}

template <class Rec>
void forget(BTreePath<Rec, char> &path, const char *name) {
    BT_Path::Level level;
    Rec *rec = path.locate_value(level, name, nullptr);
    if (rec == nullptr) return;
    path.delete_element(level);
    delete rec;
}

void BM_AdmitRisingUserPriority(benchmark::State &state) {
    cm &p = process().process;
    const int n = static_cast<int>(state.range(0));
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string user = "u" + std::to_string(round++);
        p.lockQueues("bench");
        UserRec *u = cm::do_get_user(user.c_str());
        GroupRec *g = cm::do_get_group("g");
        ClassRec *cls = p.classpath.do_get("default");
        std::vector<cmStep *> steps;
        for (int i = 0; i < n; i++) {
            auto *s = new cmStep;
            s->get_ref("bench");
            s->id(("n1." + std::to_string(round) + "." + std::to_string(i)).c_str());
            s->insertState(STATE_IDLE);
            s->user_rec = u;
            s->group_rec = g;
            s->class_rec = cls;
            s->uclass_rec = u->get_uclass(cls);
            s->gclass_rec = g->get_gclass(cls);
            u->steps_total++;
            g->steps_total++;
            s->prio(i);
            s->q_date = s->adj_q_date = 1700000000 + i;
            s->StepCnt = static_cast<unsigned>(i + 1);
            steps.push_back(s);
        }
        state.ResumeTiming();
        for (cmStep *s : steps) {
            s->stepLock().p();
            p.add_to_user(s);
            p.enqueue_step(s);
            s->stepLock().v();
        }
        state.PauseTiming();
        for (cmStep *s : steps) {
            s->stepLock().p();
            p.dequeue_step(s);
            s->stepLock().v();
        }
        forget(cm::userpath, user.c_str());
        g->steps_total -= n;
        g->steps_queued -= n;
        BT_Path::Level level;
        AuxClassRec *gc = g->gclasspath.locate_value(level, "default", nullptr);
        while (gc->steppath.locate_first() != nullptr) gc->steppath.delete_element();
        p.unlockQueues("bench");
        for (cmStep *s : steps) s->rel_ref("bench");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_AdmitRisingUserPriority)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

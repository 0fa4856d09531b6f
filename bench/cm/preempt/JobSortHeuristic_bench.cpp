// The victim order of 1,000 candidates under five sorters: the preemptor's
// user is at its running-steps limit and short of tasks, its floating
// resource is short, then the preemption-type and node-count sorters. The
// candidates mix four users, two preemption types, 1 to 4 machines, 1 to
// 8 tasks, three preemption counts and four licence amounts.
// Measured: the whole ordering (positions, sorters, ranks, sorts, merge)
// on a fresh copy of the list. Baseline in the same run: one
// std::stable_sort of the candidates' positions, in tie-break order, by
// the first sorter's key (own user first), computed beforehand and read by
// position at each comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bench/cm/cmBenchSteps.h"
#include "cm/backfill/ResourceUpdatingContainer.h"
#include "cm/preempt/JobSortHeuristic.h"
#include "cm/preempt/StepPosition.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvResource.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/util/VirtualSpaces.h"

namespace {

constexpr int CANDIDATES = 1000;
// At least four are needed, since newStep takes the first machine_count entries of machines and a
// candidate asks for up to 4.
constexpr int MACHINES = 8;
const char *const USERS[] = {"u0", "u1", "u2", "u3"};

struct Candidates {
    Candidates() {
        Thread::setup();
        std::string text =
            "FLOATING_RESOURCES = licence(100)\n"
            "user default {\n}\ngroup default {\n}\n"
            "class allc {\n}\nclass enoughc {\n}\n"
            "class big {\n  PREEMPT_CLASS = allc:ALL:SUSPEND enoughc:ENOUGH:SUSPEND\n}\n";
        for (int i = 0; i < MACHINES; i++) text += "machine j" + std::to_string(i) + " {\n}\n";
        ok = config.read(text) == 0;
        if (!ok) return;
        VirtualSpaces &vs = virtual_spaces();
        vs.initialize();
        vs.setNumberVirtualSpaces(1);
        vs.setCurrentVirtualSpace(0);
        vs.setLastInterferingVirtualSpace(0);
        for (int i = 0; i < MACHINES; i++) {
            std::string name = "j" + std::to_string(i);
            machines.push_back(dynamic_cast<cmMachine *>(Machine::find_machine(name.c_str())));
        }
        // The preemptor is short in three ways: its user runs 10 steps of 10; 18 of 20 tasks are
        // taken, leaving 2 for the 4 it wants; and 95 of 100 licences are used, leaving 5 for the
        // 4 x 2 = 8 it wants. newStep must come first because it sets user_rec.
        preemptor = newStep("p0.1.0", "big", "u0", 4, 2, 2);
        preemptor->user_rec->max_steps_running = 10;
        preemptor->user_rec->steps_running.setReal(10);
        preemptor->user_rec->max_total_tasks = 20;
        preemptor->user_rec->cur_total_tasks.setReal(18);
        ZvConfig::this_cluster->getResource("licence", 0)->usage().amount.setReal(95);
        for (int n = 0; n < CANDIDATES; n++) {
            // 10007 is prime, so the 1,000 ids are distinct yet not in the order of n: n = 1, 2, 3
            // give 7919, 5831, 3743.
            const std::string id = "b0." + std::to_string(n * 7919 % 10007) + ".0";
            const char *user = USERS[n % 4];
            // User, licence amount and machine count all follow n % 4, so they vary together: u0's
            // candidates hold no licence and sit on one machine. For n = 5 the step is enoughc,
            // u1, 6 tasks, licence 1 per task, 2 machines.
            cmStep *s =
                newStep(id, n % 3 == 0 ? "allc" : "enoughc", user, 1 + n % 8, n % 4, 1 + n % 4);
            // Preemption count and start time form only 3 x 5 = 15 combinations over the 1,000
            // candidates, so many tie on both.
            s->_preempts = n % 3;
            s->preemptStartTime(1700000000 + n % 5);
            list.push_back(new ResourceUpdatingCMStepContainer(s, 0, 0, SUSPEND));
        }
    }
    // The containers go before the steps they were made from, and all of this runs before process
    // and config are destroyed.
    ~Candidates() {
        for (ResourceUpdatingContainer *c : list) delete c;
        for (cmStep *s : steps) s->rel_ref("bench");
        for (cmMachine *m : machines) m->rel_ref("bench");
    }

    // One node of tasks instances on machine_count machines, holding
    // licence per task.
    cmStep *newStep(const std::string &id, const char *cls, const char *user, int tasks,
                    int licence, int machine_count) {
        auto *s = new cmStep;
        s->get_ref("bench");
        // steps keeps the reference taken above until the destructor, for the preemptor as well as
        // the candidates, so callers do not release what they get.
        steps.push_back(s);
        s->id(id.c_str());
        auto *task = new Task(Task::PARALLEL, tasks);
        if (licence > 0) task->addResourceReq(new ZvResourceReq("licence", licence));
        auto *node = new Node;
        node->addTask(task);
        for (int m = 0; m < machine_count; m++) {
            Node::machine_cursor_t link = nullptr;
            node->addMachine(machines[m], link);
        }
        s->addNode(node);
        cm::thecm->lockQueues("bench");
        s->user_rec = cm::do_get_user(user);
        s->group_rec = cm::do_get_group("g0");
        ZV_LOCK_WRITE(process.classpath.lock, "classpath");
        s->class_rec = process.classpath.do_get(cls);
        ZV_LOCK_RELEASE(process.classpath.lock, "classpath");
        cm::thecm->unlockQueues("bench");
        return s;
    }

    cmTestConfig config;
    cm process;
    bool ok = false;
    std::vector<cmMachine *> machines;
    std::vector<cmStep *> steps;
    cmStep *preemptor = nullptr;
    std::vector<ResourceUpdatingContainer *> list;
};

void BM_JobSortHeuristic(benchmark::State &state) {
    QuietLog quiet;
    Candidates w;
    if (!w.ok) {
        state.SkipWithError("the configuration was not read");
        return;
    }
    for (auto _ : state) {
        // sort() works on the vector it is handed, so each iteration needs a copy to start from
        // the same order. Only the pointers are copied: the containers are shared by all
        // iterations, and the copying is timed.
        std::vector<ResourceUpdatingContainer *> copy = w.list;
        JobSortHeuristic heuristic(w.preemptor, &copy);
        heuristic.sort();
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(state.iterations() * CANDIDATES);
}
BENCHMARK(BM_JobSortHeuristic)->Unit(benchmark::kMicrosecond);

void BM_StableSortByFirstKey(benchmark::State &state) {
    QuietLog quiet;
    Candidates w;
    if (!w.ok) {
        state.SkipWithError("the configuration was not read");
        return;
    }
    std::vector<StepPosition *> positions;
    for (size_t i = 0; i < w.list.size(); i++)
        positions.push_back(new StepPosition(w.list[i], static_cast<int>(i)));
    std::vector<uint64_t> key(positions.size());
    // Position i belongs to list[i], so it indexes both positions and key. The preemptor's user
    // gets 0 and the others 1; with n % 4 choosing the user, that makes 250 zeros and 750 ones.
    for (StepPosition *p : positions)
        key[p->position] = p->cm_step->user_rec == w.preemptor->user_rec ? 0 : 1;
    std::vector<StepPosition *> in_tie_order;
    // by_preemption gives indexes into positions. A stable sort keeps equal keys in input order,
    // so starting from the tie-break order leaves each of the two key groups in that order without
    // comparing tie-breaks.
    for (uint32_t at : StepTieBreaks(positions).by_preemption)
        in_tie_order.push_back(positions[at]);
    for (auto _ : state) {
        std::vector<StepPosition *> copy = in_tie_order;
        std::stable_sort(copy.begin(), copy.end(),
                         [&key](const StepPosition *a, const StepPosition *b) {
                             return key[a->position] < key[b->position];
                         });
        benchmark::DoNotOptimize(copy.data());
    }
    // in_tie_order and its copies only borrow these pointers, so they are freed once, here, after
    // the last iteration.
    for (StepPosition *p : positions) delete p;
    state.SetItemsProcessed(state.iterations() * CANDIDATES);
}
BENCHMARK(BM_StableSortByFirstKey)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

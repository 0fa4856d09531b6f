// The cut of a step's machines into the tracker's work items and the run
// of one batch of them.
#include "cm/preempt/PreemptResourcesTrackerBatch.h"

#include <algorithm>
#include <unordered_set>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/job/Node.h"

namespace {

// Null when there is no central manager or it has no pool; callers then count one thread and run
// the items in place.
ThreadPool *pool() {
    return cm::thecm != nullptr ? cm::thecm->cm_thread_pool : nullptr;
}

}  // namespace

// Adding threads - 1 rounds the division up: 10 machines on 4 threads give 13 / 4 = 3, while a
// minimum of 5 raises that to 5. The final 1 keeps the size positive for a step with no machines.
int PreemptResourcesTrackerBatch::machinesPerItem(int machines, int threads, int min_per_thread) {
    if (threads < 1) threads = 1;
    return std::max({(machines + threads - 1) / threads, min_per_thread, 1});
}

std::vector<PreemptResourcesTrackerBatch::Slice> PreemptResourcesTrackerBatch::split(
    cmStep *step, bool migration, int per_item, bool with_usages, bool each_once, bool &repeated) {
    std::vector<Slice> slices;
    std::vector<Node *> nodes;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = step->cmGetFirstNode(nc, migration); n != nullptr;
         n = step->cmGetNextNode(nc, migration))
        nodes.push_back(n);
    // A node lists each machine once: only a step of several nodes can
    // list one twice.
    const bool several = nodes.size() > 1;
    // Shared by all the nodes of the step, since a repeat shows up only across nodes. With nodes
    // {m1, m2} and {m2, m3}, each_once cuts the second to {m3}; repeated becomes true either way.
    std::unordered_set<cmMachine *> seen;
    repeated = false;
    for (Node *n : nodes) {
        Slice slice{n, nullptr, nullptr};
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = n->getFirstMachine(mc); m != nullptr; m = n->getNextMachine(mc)) {
            cmMachine *machine = dynamic_cast<cmMachine *>(m);
            if (machine == nullptr) continue;
            if (several && !seen.insert(machine).second) {
                repeated = true;
                if (each_once) continue;
            }
            // The vectors are created only when a machine is taken, so a node whose machines are
            // all left out yields no slice and nothing to free.
            if (slice.machines == nullptr) {
                slice.machines = new std::vector<cmMachine *>;
                slice.machines->reserve(static_cast<size_t>(per_item));
                if (with_usages) slice.usages = new std::vector<NodeMachineUsage *>;
            }
            slice.machines->push_back(machine);
            // The usage is read through the cursor of the current machine, so it must be fetched
            // before the loop advances; this keeps both vectors index for index.
            if (with_usages) slice.usages->push_back(n->machineUsage(mc));
            if (static_cast<int>(slice.machines->size()) >= per_item) {
                slices.push_back(slice);
                // The pushed copy now holds the vectors, so the local pointers are cleared without
                // deleting. Five machines at two per item give slices of 2 and 2 here, and the
                // last 1 after the loop.
                slice = Slice{n, nullptr, nullptr};
            }
        }
        if (slice.machines != nullptr) slices.push_back(slice);
    }
    return slices;
}

std::vector<PreemptResourcesTrackerBatch::Slice> PreemptResourcesTrackerBatch::split(
    cmStep *step, bool migration, bool with_usages, bool each_once, bool &repeated) {
    // A machine listed in two nodes counts twice here, even when each_once later drops the repeat.
    int machines = 0;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = step->cmGetFirstNode(nc, migration); n != nullptr;
         n = step->cmGetNextNode(nc, migration))
        machines += n->machineCount();
    ThreadPool *p = pool();
    const int threads = p != nullptr ? p->getNumThreads() : 1;
    const int least = cm::thecm != nullptr ? cm::thecm->min_machines_per_thread : 1;
    return split(step, migration, machinesPerItem(machines, threads, least), with_usages, each_once,
                 repeated);
}

void PreemptResourcesTrackerBatch::run(UiList<WorkItem> &items, bool one_at_a_time,
                                       const std::function<void(ResultItem *)> &take) {
    static const char *const LABEL = __PRETTY_FUNCTION__;
    ThreadPool *p = pool();
    if (p == nullptr || one_at_a_time) {
        UiList<WorkItem>::cursor_t c = nullptr;
        for (WorkItem *w = items.next(c); w != nullptr; w = items.next(c)) {
            ResultItem *r = w->do_work();
            // An item without a result gets an empty one, so take can rely on a non-null pointer
            // on this path.
            if (r == nullptr) r = new ResultItem;
            // Holds the result through take; the release below ends that hold.
            r->get_ref(LABEL);
            take(r);
            r->rel_ref(LABEL);
        }
    } else {
        ResultQueue *rq = new ResultQueue;
        rq->get_ref(LABEL);
        // The returned count sets how many results are awaited, so the loop ends only after that
        // many have been taken, in order of arrival rather than list order.
        const int count = p->processWork(items, rq);
        for (int k = 0; k < count; k++) {
            rq->waitForResult();
            ResultItem *r = rq->pop();
            take(r);
            r->rel_ref(LABEL);
        }
        rq->rel_ref(LABEL);
    }
    while (WorkItem *w = items.delete_first()) w->rel_ref(LABEL);
}

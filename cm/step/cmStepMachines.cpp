// The machines of a step's nodes: processor assignment on the thread pool,
// the host map, and the tests whether a step uses or shares machines.
#include <algorithm>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/step/cmStep.h"
#include "cm/timed/AssignCpuUsagesWorkItem.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/ThreadPool.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// Spreads the processor assignment for a step's machines over the thread pool and answers which
// machines a step has. The walks go node by node and then machine by machine, over the regular or
// the migration nodes. assignCpuUsages cuts such a walk into work items and waits for them, but
// only for a pending, starting, running or resume-pending step. The usesMachine overloads come
// down to one pointer comparison, while sharesMachinesWithStep relies on a mark kept on the
// machines themselves.
bool assignsProcessors(Step::state_code s) {
    return s == STATE_PENDING || s == STATE_STARTING || s == STATE_RUNNING ||
           s == STATE_RESUME_PENDING;
}

}  // namespace

Node *cmStep::cmGetFirstNode(UiList<Node>::cursor_t &cursor, bool migration) {
    return migration ? getFirstMigrationNode(cursor) : getFirstNode(cursor);
}

Node *cmStep::cmGetNextNode(UiList<Node>::cursor_t &cursor, bool migration) {
    return migration ? getNextMigrationNode(cursor) : getNextNode(cursor);
}

// Returns only after the results of all items are in. In other states, or without a pool, no item
// is made and the call does nothing beyond tracing.
void cmStep::assignCpuUsages(int flag) {
    static const char *const LABEL = __PRETTY_FUNCTION__;
    bool migration = flag != 0;
    ResultQueue *rq = new ResultQueue;
    rq->get_ref(LABEL);
    dprintfx(DBG_SCHEDULE, "%s: Assigning CPU usages for machines of step %s.\n", LABEL, id());
    ThreadPool *pool = cm::thecm != nullptr ? cm::thecm->cm_thread_pool : nullptr;
    if (assignsProcessors(state()) && pool == nullptr)
        dprintfx(DBG_ALWAYS, "%s: no thread pool; CPU usages of step %s are not assigned.\n", LABEL,
                 id());
    UiList<WorkItem> items;
    if (assignsProcessors(state()) && pool != nullptr) {
        int threads = pool->getNumThreads();
        int machines = 0;
        UiList<Node>::cursor_t nc = nullptr;
        for (Node *n = cmGetFirstNode(nc, migration); n != nullptr;
             n = cmGetNextNode(nc, migration))
            machines += n->machineCount();
        // The division rounds up: 10 machines on 4 threads give (10 - 1 + 4) / 4 = 3 per item. The
        // configured minimum wins when it is larger, which keeps a small step from being cut into
        // tiny items.
        int per_item =
            std::max((machines - 1 + threads) / threads, cm::thecm->min_machines_per_thread);
        for (Node *n = cmGetFirstNode(nc, migration); n != nullptr;
             n = cmGetNextNode(nc, migration)) {
            // Starts empty for each node because an item is tied to one node. With 3 per item, a
            // node of 7 usable machines gives items of 3, 3 and 1, the last from the remainder
            // below.
            SimpleVector<AssignCpuUsagesWorkItem::MachineUse> uses;
            Node::machine_cursor_t mc = nullptr;
            for (Machine *m = n->getFirstMachine(mc); m != nullptr; m = n->getNextMachine(mc)) {
                cmMachine *machine = dynamic_cast<cmMachine *>(m);
                NodeMachineUsage *usage = n->machineUsage(mc);
                if (machine == nullptr || usage == nullptr) continue;
                uses.insert({machine, usage});
                if (uses.size() < per_item) continue;
                WorkItem *w = new AssignCpuUsagesWorkItem(this, &uses, n);
                w->get_ref(LABEL);
                items.insert_last(w);
                uses.clear();
            }
            if (uses.size() > 0) {
                WorkItem *w = new AssignCpuUsagesWorkItem(this, &uses, n);
                w->get_ref(LABEL);
                items.insert_last(w);
            }
        }
    }
    if (items.size() > 0) {
        VirtualSpaces &vs = virtual_spaces();
        // The value is set to -1 while the items run and put back afterwards; a return between the
        // two would lose the saved one.
        int saved = vs.getLastInterferingVirtualSpace();
        vs.setLastInterferingVirtualSpace(-1);
        int count = items.size();
        pool->processWork(items, rq);
        rq->waitForCount(count);
        // The items give up the references taken at their creation only after the wait, once the
        // pool has reported them all.
        rq->clear();
        while (WorkItem *w = items.delete_first()) w->rel_ref(LABEL);
        vs.setLastInterferingVirtualSpace(saved);
    }
    rq->rel_ref(LABEL);
}

// Maps each host name to its node's position in the step, counted from 0. Clearing first drops
// names left from an earlier build.
void cmStep::buildHostmap() {
    Hashtable<string, int, machNameHash<string>, nmEqualTo<string> > &hostmap = seldom().hostmap;
    hostmap.clear();
    int i = 0;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = getFirstNode(nc); n != nullptr; n = getNextNode(nc), i++)
        hostmap.insert(hostList(n->hostListIndex()), i, 1);
}

void cmStep::reserveRunMach(int wanted) {
    if (wanted <= run_mach_slots && run_mach != nullptr) return;
    // Growing to at least double keeps repeated small requests from copying every time: 8 slots
    // and a wanted 9 give 16. Slots that receive no copy are null, because the allocation below
    // ends in ().
    wanted = std::max(wanted, 2 * run_mach_slots);
    cmMachine **grown = new cmMachine *[wanted]();
    for (int i = 0; i < num_nodes && i < run_mach_slots && run_mach != nullptr; i++)
        grown[i] = run_mach[i];
    delete[] run_mach;
    run_mach = grown;
    run_mach_slots = wanted;
}

void cmStep::removeMachines() {
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = getFirstNode(nc); n != nullptr; n = getNextNode(nc)) n->clearMachines();
}

bool cmStep::usesMachine(cmMachine *machine) {
    if (machine == nullptr) return false;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = getFirstNode(nc); n != nullptr; n = getNextNode(nc)) {
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = n->getFirstMachine(mc); m != nullptr; m = n->getNextMachine(mc))
            if (m == machine) return true;
    }
    return false;
}

bool cmStep::usesMachine(const Vector<string> &names) {
    static const char *const LABEL = "bool cmStep::usesMachine(const Vector<string>&)";
    for (int i = 0; i < names.size(); i++) {
        Machine *found = Machine::find_machine(names[i].c_str(), 1);
        if (found == nullptr) {
            dprintfx(DBG_ALWAYS, "%s: Machine %s was not found.\n", LABEL, names[i].c_str());
            continue;
        }
        bool used = usesMachine(dynamic_cast<cmMachine *>(found));
        found->rel_ref(LABEL);
        if (used) return true;
    }
    return false;
}

bool cmStep::usesMachine(BTreeManager<cmMachine, cmMachine> &machines) {
    BT_Path::Level level;
    for (cmMachine *m = machines.first(level); m != nullptr; m = machines.next(level))
        if (usesMachine(m)) return true;
    return false;
}

bool cmStep::sharesMachinesWithStep(cmStep *other) {
    // Old marks on the other step's machines go first, so that a mark found in the loop comes from
    // this step. Marking before unmarking would wipe the marks of the very machines the two share.
    PreemptResourcesTracker::unmarkMachinesOf(other);
    PreemptResourcesTracker::markMachinesOf(this);
    bool shares = false;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = other->getFirstNode(nc); n != nullptr && !shares; n = other->getNextNode(nc)) {
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = n->getFirstMachine(mc); m != nullptr && !shares;
             m = n->getNextMachine(mc)) {
            cmMachine *machine = dynamic_cast<cmMachine *>(m);
            shares = machine != nullptr && machine->requirementsOnResourcesMark != 0;
        }
    }
    PreemptResourcesTracker::unmarkMachinesOf(this);
    return shares;
}

// The list is replaced, not added to, and holds plain pointers without references taken here; a
// machine in two migration nodes appears twice.
void cmStep::getMigrationMachines(std::vector<cmMachine *> &out) {
    out.clear();
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = getFirstMigrationNode(nc); n != nullptr; n = getNextMigrationNode(nc)) {
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = n->getFirstMachine(mc); m != nullptr; m = n->getNextMachine(mc))
            if (cmMachine *machine = dynamic_cast<cmMachine *>(m)) out.push_back(machine);
    }
}

/*
 * Sets and clears the mark on a step's machines, names the preemption methods, and rolls the
 * tracked amounts forward into one virtual space. The roll-forward visits users with their class
 * records, then groups, classes, machines, the scheduler, the floating resources, the Halvex
 * hardware, top dogs and islands. Its outer walks share one cursor, so each must finish before the
 * next starts. The class path lock is released before the machines are handled, and the Halvex
 * lock is taken later still.
 */
#include "cm/preempt/PreemptResourcesTracker.h"

#include <vector>

#include "cm/backfill/ResourceAllocation.h"
#include "cm/core/cm.h"
#include "cm/core/cmIsland.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/machine/cmMachine.h"
#include "cm/preempt/PreemptResourcesTrackerSupport.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvResource.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"

namespace {

// The mark is a plain value, not a count: after two marking calls a single unmarking call leaves
// 0. A machine listed by two nodes is simply written twice.
void setMarks(cmStep *step, int mark) {
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = step->getFirstNode(nc); n != nullptr; n = step->getNextNode(nc)) {
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = n->getFirstMachine(mc); m != nullptr; m = n->getNextMachine(mc))
            if (cmMachine *cm_m = dynamic_cast<cmMachine *>(m))
                cm_m->requirementsOnResourcesMark = mark;
    }
}

// Serves the user, group and user-in-class records. Class records carry two further amounts and
// are reset in their own loop.
template <class Rec>
void resetCounts(Rec *rec, int vs) {
    rec->steps_running.resetVirtual(vs);
    rec->cur_total_tasks.resetVirtual(vs);
}

}  // namespace

void PreemptResourcesTracker::markMachinesOf(cmStep *step) {
    setMarks(step, 1);
}

void PreemptResourcesTracker::unmarkMachinesOf(cmStep *step) {
    setMarks(step, 0);
}

const char *PreemptResourcesTracker::toString(int method) {
    switch (method) {
        case SUSPEND:
            return "SUSPEND";
        case TERMINATE:
            return "TERMINATE";
        case ASSIGN_STEP:
            return "ASSIGN_STEP";
        case ASSIGN_SUSPENDED_STEP:
            return "ASSIGN_SUSPENDED_STEP";
        default:
            return "UNDEFINED";
    }
}

// With vs = 3 each amount at V3 starts from its V2 value, so V2 must be settled before this call.
void PreemptResourcesTracker::initializeVirtualResourcesFromVirtualSpace(const int &vs) {
    dprintfx(DBG_TRACE, "initializeVirtualResourcesFromVirtualSpace: Entered\n");
    cm *process = cm::thecm;
    BT_Path::Level level;
    for (UserRec *u = cm::userpath.locate_first(level); u != nullptr;
         u = cm::userpath.locate_next(level)) {
        resetCounts(u, vs);
        // The inner walk needs its own cursor, because level still holds the place in the user
        // path.
        BT_Path::Level classes;
        for (AuxClassRec *uc = u->uclasspath.locate_first(classes); uc != nullptr;
             uc = u->uclasspath.locate_next(classes))
            resetCounts(uc, vs);
    }
    for (GroupRec *g = cm::grouppath.locate_first(level); g != nullptr;
         g = cm::grouppath.locate_next(level))
        resetCounts(g, vs);

    ZV_LOCK_READ(process->classpath.lock, "classpath");
    for (ClassRec *c = process->classpath.first(level); c != nullptr;
         c = process->classpath.next(level)) {
        c->steps_running.resetVirtual(vs);
        c->num_init_avail.resetVirtual(vs);
        c->num_node_avail.resetVirtual(vs);
        c->cur_total_tasks.resetVirtual(vs);
    }
    ZV_LOCK_RELEASE(process->classpath.lock, "classpath");

    // The machines are gathered first so that the copy gets them all in one call; the vector only
    // borrows the pointers.
    std::vector<cmMachine *> machines;
    for (cmMachine *m = process->serverpath.first(level); m != nullptr;
         m = process->serverpath.next(level))
        machines.push_back(m);
    tracker::copyMachinesIntoSpace(machines, vs);

    if (process->the_scheduler != nullptr)
        process->the_scheduler->num_idle_machines_avail.resetVirtual(vs);
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster != nullptr) tracker::resetResourceList(cluster->getResourceList(), vs);
    if (cmHxMachine *hx = process->hx_machine;
        hx != nullptr && cluster != nullptr && cluster->get_hx_enabled()) {
        ZV_LOCK_WRITE(hx->lock, "hx_machine.lock");
        hx->initializeVirtualResourcesFromVirtualSpace(vs);
        ZV_LOCK_RELEASE(hx->lock, "hx_machine.lock");
    }
    // The list can hold other kinds of allocation; the cast skips whatever is not a top dog.
    for (int k = 0; k < process->resource_allocation_list.size(); k++)
        if (auto *dog = dynamic_cast<TopDog *>(process->resource_allocation_list[k]))
            dog->instances.resetVirtual(vs);
    for (int k = 0; k < process->island_list.size(); k++)
        process->island_list[k]->_num_idle_machines_avail.resetVirtual(vs);
    dprintfx(DBG_TRACE, "initializeVirtualResourcesFromVirtualSpace: Exiting\n");
}

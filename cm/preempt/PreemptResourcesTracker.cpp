#include "cm/preempt/PreemptResourcesTracker.h"

#include <typeinfo>
#include <vector>

#include "cm/backfill/ResourceAllocation.h"
#include "cm/core/cm.h"
#include "cm/core/cmIsland.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/machine/cmMachine.h"
#include "cm/machine/cmProcessors.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/queue/UserRec.h"
#include "cm/sched/MachineCheckGeneration.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvAdapter.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvResource.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"

namespace {

void setMarks(cmStep *step, int mark) {
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = step->getFirstNode(nc); n != nullptr; n = step->getNextNode(nc)) {
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = n->getFirstMachine(mc); m != nullptr; m = n->getNextMachine(mc))
            if (cmMachine *cm_m = dynamic_cast<cmMachine *>(m))
                cm_m->requirementsOnResourcesMark = mark;
    }
}

template <class Rec>
void resetCounts(Rec *rec, int vs) {
    rec->steps_running.resetVirtual(vs);
    rec->cur_total_tasks.resetVirtual(vs);
}

void resetResources(ZvResourceList &list, int vs) {
    for (int i = 0; i < list.resourceCount(); i++)
        list.resourceAt(i)->usage().amount.resetVirtual(vs);
}

// The manager as the central manager's own type. The process makes only
// these, so comparing the exact type answers without the cast's walk of the
// hierarchy; anything else still goes through the cast.
template <class Derived, class Base>
Derived *asOwn(Base *manager) {
    if (manager != nullptr && typeid(*manager) == typeid(Derived))
        return static_cast<Derived *>(manager);
    return dynamic_cast<Derived *>(manager);
}

// How many machines ahead of the copy their lines are asked for: enough to
// overlap the fetches of several machines, few enough that the lines are
// still in the cache when the machine's turn comes.
constexpr size_t AHEAD = 8;

// Asks for the lines of the machine that its lock and its copy touch first:
// the machines lie scattered across the heap, and fetched one after another
// they are most of the walk's time. Addresses only: nothing the machine's
// lock guards is read here.
void prefetchMachine(cmMachine *m) {
    auto whole = [](const auto &member) {
        const char *at = reinterpret_cast<const char *>(&member);
        __builtin_prefetch(at, 1);
        __builtin_prefetch(at + sizeof(member) - 1, 1);
    };
    __builtin_prefetch(m);  // its name, for the lock's trace
    whole(m->machineLock());
    m->machineLock().prefetch();
    __builtin_prefetch(&m->index_number);
    whole(m->runningStepCount());
    whole(m->tasks_running);
    whole(m->dstg_tasks_running);
    whole(m->exclusive_use);
    whole(m->steps_scheduled);
    whole(m->reserved);
    whole(m->runclasstree);
    whole(m->runclasspath);
    whole(m->getResourceList());
}

// The caller holds the machine's write lock. classes is the caller's, kept
// from one machine to the next so that the walk does not allocate each time.
void resetMachine(cmMachine *m, int vs, BT_Path::Level &classes) {
    // The processor managers lie apart from the machine: the lines the copy
    // reads of them are asked for first, their counts next, so that those
    // fetches overlap the copy of the machine's own amounts and of its run
    // classes. The lines' addresses need no more than the managers' own:
    // their types' checks wait for the managers' first lines, but the copy
    // of the counts does not wait for them.
    auto *cpu = asOwn<cmCpuManager>(m->getCpuManager());
    auto *mcm = asOwn<cmMcmManager>(m->getMcmManager());
    auto *cores = asOwn<cmPCoreManager>(m->getPCoreManager());
    if (cpu != nullptr) cpu->prefetchForSpaceCopy();
    if (mcm != nullptr) mcm->prefetchForSpaceCopy();
    if (cores != nullptr) cores->prefetchForSpaceCopy();
    const CList &classes_top = m->runclasstree.top;
    if (classes_top.sublist != nullptr) __builtin_prefetch(classes_top.sublist);
    machine_check::changed(m);
    m->runningStepCount().resetVirtual(vs);
    m->tasks_running.resetVirtual(vs);
    m->dstg_tasks_running.resetVirtual(vs);
    m->exclusive_use.resetVirtual(vs);
    m->steps_scheduled.resetVirtual(vs);
    m->reserved.resetVirtual(vs);
    if (cpu != nullptr) cpu->prefetchVirtualResources();
    if (mcm != nullptr) mcm->prefetchVirtualResources();
    if (cores != nullptr) cores->prefetchVirtualResources();
    // A tree of one node, as a machine of a few classes has: its records.
    if (m->runclasstree.depth == 0)
        for (int k = 0; k < classes_top.count; k++)
            static_cast<RunClassRec *>(classes_top.sublist[k].data)->_count.prefetchObject();
    for (RunClassRec *rec = m->runclasspath.locate_first(classes); rec != nullptr;
         rec = m->runclasspath.locate_next(classes))
        rec->_count.resetVirtual(vs);
    resetResources(m->getResourceList(), vs);
    int cursor = 0;
    for (ZvAdapter *a = m->getFirstAdapter(cursor); a != nullptr; a = m->getNextAdapter(cursor))
        a->initializeVirtualResources(vs);
    if (cpu != nullptr) cpu->initializeVirtualResources(vs);
    if (mcm != nullptr) mcm->initializeVirtualResources(vs);
    if (cores != nullptr) cores->initializeVirtualResources(vs);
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

void PreemptResourcesTracker::initializeVirtualResourcesFromVirtualSpace(const int &vs) {
    dprintfx(DBG_TRACE, "initializeVirtualResourcesFromVirtualSpace: Entered\n");
    cm *process = cm::thecm;
    BT_Path::Level level;
    for (UserRec *u = cm::userpath.locate_first(level); u != nullptr;
         u = cm::userpath.locate_next(level)) {
        resetCounts(u, vs);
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

    // Listed first, so that the lines of later machines can be asked for
    // while one is copied.
    std::vector<cmMachine *> machines;
    for (cmMachine *m = process->serverpath.first(level); m != nullptr;
         m = process->serverpath.next(level))
        machines.push_back(m);
    for (size_t k = 0; k < machines.size() && k < AHEAD; k++) prefetchMachine(machines[k]);
    BT_Path::Level classes;
    for (size_t k = 0; k < machines.size(); k++) {
        if (k + AHEAD < machines.size()) prefetchMachine(machines[k + AHEAD]);
        cmMachine *m = machines[k];
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        resetMachine(m, vs, classes);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }

    if (process->the_scheduler != nullptr)
        process->the_scheduler->num_idle_machines_avail.resetVirtual(vs);
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster != nullptr) resetResources(cluster->getResourceList(), vs);
    if (cmHxMachine *hx = process->hx_machine;
        hx != nullptr && cluster != nullptr && cluster->get_hx_enabled()) {
        ZV_LOCK_WRITE(hx->lock, "hx_machine.lock");
        hx->initializeVirtualResourcesFromVirtualSpace(vs);
        ZV_LOCK_RELEASE(hx->lock, "hx_machine.lock");
    }
    for (int k = 0; k < process->resource_allocation_list.size(); k++)
        if (auto *dog = dynamic_cast<TopDog *>(process->resource_allocation_list[k]))
            dog->instances.resetVirtual(vs);
    for (int k = 0; k < process->island_list.size(); k++)
        process->island_list[k]->_num_idle_machines_avail.resetVirtual(vs);
    dprintfx(DBG_TRACE, "initializeVirtualResourcesFromVirtualSpace: Exiting\n");
}

// The copy of a new virtual space's per-machine amounts from the space
// before it, on the central manager's pool. A machine's copy touches only
// its own objects, under its own write lock, so machines are copied at
// once in slices; the walk over one slice is bound by how many lines one
// core can have in flight, which slices on several threads multiply.
#include <algorithm>
#include <typeinfo>
#include <vector>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/machine/cmProcessors.h"
#include "cm/preempt/PreemptResourcesTrackerSupport.h"
#include "cm/queue/RunClassRec.h"
#include "cm/sched/MachineCheckGeneration.h"
#include "lib/config/ZvAdapter.h"
#include "lib/config/ZvResource.h"
#include "lib/thread/LockTrace.h"

namespace {

// The manager as the central manager's own type. The process makes only
// these, so comparing the exact type answers without the cast's walk of the
// hierarchy; anything else still goes through the cast.
template <class Derived, class Base>
Derived *asOwn(Base *manager) {
    if (manager != nullptr && typeid(*manager) == typeid(Derived))
        return static_cast<Derived *>(manager);
    return dynamic_cast<Derived *>(manager);
}

// Asks for the lines of the machine that its lock and its copy touch first:
// the machines lie scattered across the heap, and fetched one after another
// they are most of the walk's time. Addresses only: nothing the machine's
// lock guards is read here.
void prefetchMachine(cmMachine *m) {
    tracker::prefetchMachineAmounts(m);
    tracker::prefetchWhole(m->machineLock());
    m->machineLock().prefetch();
    tracker::prefetchWhole(m->steps_scheduled);
    tracker::prefetchWhole(m->reserved);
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
    // The counts' values lie on the heap apart from the counts (which the
    // walk asked for machines ahead): each copy would wait on its own two
    // lines, asked for together they come at once.
    m->runningStepCount().prefetchCopy(vs);
    m->tasks_running.prefetchCopy(vs);
    m->dstg_tasks_running.prefetchCopy(vs);
    m->exclusive_use.prefetchCopy(vs);
    m->steps_scheduled.prefetchCopy(vs);
    m->reserved.prefetchCopy(vs);
    machine_check::virtuallyChanged(m);
    m->runningStepCount().resetVirtual(vs);
    m->tasks_running.resetVirtual(vs);
    m->dstg_tasks_running.resetVirtual(vs);
    m->exclusive_use.resetVirtual(vs);
    m->steps_scheduled.resetVirtual(vs);
    m->reserved.resetVirtual(vs);
    // The processor manager's lines have come by now.
    if (cpu != nullptr) cpu->prefetchVirtualResources(vs);
    if (mcm != nullptr) mcm->prefetchVirtualResources();
    if (cores != nullptr) cores->prefetchVirtualResources();
    // A tree of one node, as a machine of a few classes has: its records.
    if (m->runclasstree.depth == 0)
        for (int k = 0; k < classes_top.count; k++)
            static_cast<RunClassRec *>(classes_top.sublist[k].data)->_count.prefetchObject();
    for (RunClassRec *rec = m->runclasspath.locate_first(classes); rec != nullptr;
         rec = m->runclasspath.locate_next(classes))
        rec->_count.resetVirtual(vs);
    tracker::resetResourceList(m->getResourceList(), vs);
    int cursor = 0;
    for (ZvAdapter *a = m->getFirstAdapter(cursor); a != nullptr; a = m->getNextAdapter(cursor))
        a->initializeVirtualResources(vs);
    // The modules' and cores' counts have come by now; their values are
    // fetched beside the processor set's copy.
    if (mcm != nullptr) mcm->prefetchCopy(vs);
    if (cores != nullptr) cores->prefetchCopy(vs);
    if (cpu != nullptr) cpu->initializeVirtualResources(vs);
    if (mcm != nullptr) mcm->initializeVirtualResources(vs);
    if (cores != nullptr) cores->initializeVirtualResources(vs);
}

// Machines begin to end of the list, each under its write lock.
void copyRange(const std::vector<cmMachine *> &machines, size_t begin, size_t end, int vs) {
    constexpr size_t AHEAD = tracker::MACHINES_AHEAD;
    for (size_t k = begin; k < end && k < begin + AHEAD; k++) prefetchMachine(machines[k]);
    BT_Path::Level classes;
    for (size_t k = begin; k < end; k++) {
        if (k + AHEAD < end) prefetchMachine(machines[k + AHEAD]);
        cmMachine *m = machines[k];
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        resetMachine(m, vs, classes);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }
}

}  // namespace

namespace tracker {

void prefetchMachineAmounts(cmMachine *m) {
    __builtin_prefetch(m);  // its type and name
    __builtin_prefetch(&m->index_number);
    prefetchWhole(m->runningStepCount());
    prefetchWhole(m->tasks_running);
    prefetchWhole(m->dstg_tasks_running);
    prefetchWhole(m->exclusive_use);
    prefetchWhole(m->runclasstree);
    prefetchWhole(m->runclasspath);
    prefetchWhole(m->getResourceList());
}

void resetResourceList(ZvResourceList &list, int vs) {
    for (int i = 0; i < list.resourceCount(); i++)
        list.resourceAt(i)->usage().amount.resetVirtual(vs);
}

void copyMachinesIntoSpace(const std::vector<cmMachine *> &machines, int vs) {
    if (machines.empty()) return;
    const size_t per = static_cast<size_t>(poolChunkSize(static_cast<int>(machines.size())));
    const size_t slices = (machines.size() + per - 1) / per;
    cm *process = cm::thecm;
    ThreadPool *pool = process != nullptr ? process->cm_thread_pool : nullptr;
    // One slice (always so without a pool) gains nothing from the
    // hand-over: it stays on this thread.
    if (slices == 1 || pool == nullptr) {
        copyRange(machines, 0, machines.size(), vs);
        return;
    }
    // Parts of a quarter slice, not below the fewest machines a thread takes,
    // which the calling thread and the takers each claim in turn: the
    // calling thread starts at once, and a taker woken late finds the parts
    // done.
    const size_t fewest = static_cast<size_t>(std::max(process->min_machines_per_thread, 1));
    const size_t part = std::max((per + 3) / 4, fewest);
    runAlongside(*pool, slices, (machines.size() + part - 1) / part, [&](size_t k) {
        copyRange(machines, k * part, std::min((k + 1) * part, machines.size()), vs);
    });
}

}  // namespace tracker

// The backfill cycle's close: the reusable Halvex blocks' virtual hold
// given back, the visited steps back in the global wait queue, the start
// and preempt collection's passes, the top-dog turnover, the future
// timeline emptied down to the present, the query copies, and the
// processor usages of the started steps.
#include <vector>

#include "cm/backfill/ClusterAvailabilitySpace.h"
#include "cm/backfill/Hard.h"
#include "cm/backfill/ResourceAllocation.h"
#include "cm/backfill/TopDogMachines.h"
#include "cm/core/cm.h"
#include "cm/halvex/cmHxBlockManager.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/sched/SchedWindowAllocation.h"
#include "cm/step/DstgSchedHelper.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/VirtualSpaces.h"

namespace {

std::vector<TopDog *> recordedTopDogs() {
    std::vector<TopDog *> recorded;
    SimpleVector<ResourceAllocation *> &allocations = cm::thecm->resource_allocation_list;
    for (int i = 0; i < allocations.size(); i++)
        if (TopDog *td = dynamic_cast<TopDog *>(allocations[i])) recorded.push_back(td);
    return recorded;
}

// The reusable blocks' hold on the timeline is this cycle's alone.
void releaseReusableBlocks(cm *process) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster == nullptr || !cluster->get_hx_enabled() || !cluster->get_hx_active() ||
        !cluster->get_hx_block_reuse())
        return;
    cmHxMachine *machine = process->hx_machine;
    cmHxBlockManager *blocks = process->hx_block_manager;
    if (machine == nullptr || blocks == nullptr) return;
    ZV_LOCK_WRITE(machine->lock, "hx_machine.lock");
    ZV_LOCK_READ(blocks->lock, "hx_block_manager.lock");
    blocks->decreaseVirtualByReusableBlocks();
    ZV_LOCK_RELEASE(blocks->lock, "hx_block_manager.lock");
    ZV_LOCK_RELEASE(machine->lock, "hx_machine.lock");
}

void returnVisitedSteps(cm *process) {
    ZV_LOCK_WRITE(process->globalwaitpath.lock, "globalwaitpath");
    ZV_LOCK_WRITE(process->secondary_globalwaitpath.lock, "secondary_globalwaitpath");
    // The fewer steps are moved: a pass that went to the queue's end left it
    // empty, and the two trees are exchanged whole (one order, their
    // references with them) instead of every visited step's keys read again.
    if (process->globalwaitpath.count() < process->secondary_globalwaitpath.count())
        process->globalwaitpath.do_swap(process->secondary_globalwaitpath);
    for (cmStep *s = process->secondary_globalwaitpath.first(); s != nullptr;
         s = process->secondary_globalwaitpath.first()) {
        // In before out: the step keeps a reference throughout.
        process->globalwaitpath.do_enqueue(s, nullptr);
        process->secondary_globalwaitpath.do_dequeue(s);
    }
    ZV_LOCK_RELEASE(process->secondary_globalwaitpath.lock, "secondary_globalwaitpath");
    ZV_LOCK_RELEASE(process->globalwaitpath.lock, "globalwaitpath");
}

// With query copies kept, every step's copy once any step was considered.
void refreshQueryCopies(cm *process) {
    if (!cmStep::queryCopies()) return;
    Scheduler *scheduler = process->the_scheduler;
    if (scheduler == nullptr) return;
    const int considered = scheduler->steps_considered;
    scheduler->steps_considered = 0;
    if (considered <= 0) return;
    ZV_LOCK_READ(process->global_steppath.lock, "global_steppath");
    dprintfx(DBG_DETAIL | DBG_JOBQUEUE,
             "%s: there are %d steps considered at this diapatching cycle, update the steps "
             "query.\n",
             "void Hard::do_dispatching_post_process()", considered);
    BTreeManager<cmStep, string>::Level level;
    for (cmStep *step = process->global_steppath.first(level); step != nullptr;
         step = process->global_steppath.next(level))
        step->copyStepForQuery(1);
    ZV_LOCK_RELEASE(process->global_steppath.lock, "global_steppath");
}

}  // namespace

void Hard::unplanTopDogs() {
    for (TopDog *td : recordedTopDogs()) {
        cmStep *step = td->cm_step;
        forEachMachineOfStep(step, [](cmMachine *m) { m->top_dogs.destroy(); });
        if (step->state() == STATE_IDLE && !td->persistent()) {
            ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
            virtual_unassign_single_step(step);
            ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        }
    }
}

void Hard::turnOverTopDogs() {
    cm *process = cm::thecm;
    const std::vector<TopDog *> recorded = recordedTopDogs();
    dprintfx(DBG_SCHEDULE, "TD: cm::thecm->countOfTopDogs() = %d.\n", process->countOfTopDogs());
    for (TopDog *td : recorded) {
        printTopDogData(td);
        if (!td->persistent()) continue;
        dprintfx(DBG_SCHEDULE, "TD: TopDog %s will persist across dispatch cycles\n",
                 td->cm_step->id());
        td->virtual_space = -1;
        process->persistent_top_dogs.insert(td);
    }

    // The un-planned top dogs left the last cycle's list; their steps'
    // data go with the last cycle's.
    SimpleVector<TopDog *> &former = process->top_dogs_from_last_dispatching_cycle;
    for (int i = 0; i < former.size(); i++) clearTopDogData(former[i]);
    for (int i = 0; i < unplanned_top_dogs.size(); i++) clearTopDogData(unplanned_top_dogs[i]);
    for (TopDog *td : recorded) setTopDogData(td);
    for (int i = 0; i < former.size(); i++) {
        TopDog *td = former[i];
        if (td->cm_step->isTopDogInLastDispatchingCycle() == 0) formerTopDog(td);
        if (!td->persistent()) delete td;
    }
    for (int i = 0; i < unplanned_top_dogs.size(); i++) {
        TopDog *td = unplanned_top_dogs[i];
        if (td->cm_step->isTopDogInLastDispatchingCycle() == 0) formerTopDog(td);
        delete td;
    }
    unplanned_top_dogs.resize(0);
    former.resize(0);
    for (TopDog *td : recorded) former.insert(td);
}

void Hard::do_dispatching_post_process() {
    dprintfx(DBG_TRANSACTION, "do_dispatching_post_process: Entered\n");
    cm *process = cm::thecm;
    releaseReusableBlocks(process);
    returnVisitedSteps(process);
    JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();
    collection->startStartableCMSteps();
    collection->removeStuckStartingCMSteps();
    unplanTopDogs();

    ZV_LOCK_WRITE(process->global_steppath.lock, "global_steppath");
    turnOverTopDogs();
    DstgSchedHelper *dstg = DstgSchedHelper::theInstance();
    if (const int windows = dstg->countOfSchedWindows())
        dprintfx(DBG_SCHEDULE, "DSTG: Total SchedWindows = %d.\n", windows);
    // The space's containers name the allocations: it goes first.
    delete process->_cas;
    process->_cas = nullptr;
    SimpleVector<ResourceAllocation *> &allocations = process->resource_allocation_list;
    for (int i = allocations.size() - 1; i >= 0; i--) {
        ResourceAllocation *a = allocations[i];
        if (dynamic_cast<TopDog *>(a) != nullptr) {
            allocations.fast_remove(i);
        } else if (dynamic_cast<SchedWindowAllocation *>(a) != nullptr) {
            allocations.fast_remove(i);
            delete a;
        }
    }
    // The next cycle begins from the present alone.
    VirtualSpaces &vs = virtual_spaces();
    vs.setNumberVirtualSpaces(1);
    vs.setCurrentVirtualSpace(0);
    vs.setLastInterferingVirtualSpace(0);
    ZV_LOCK_RELEASE(process->global_steppath.lock, "global_steppath");

    refreshQueryCopies(process);
    process->assign_cpu_usages();
    dprintfx(DBG_TRANSACTION, "do_dispatching_post_process: Exiting(%d)\n", __LINE__);
}

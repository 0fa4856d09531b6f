// The tracker's virtual moves with their locks taken here, and the copy of
// one virtual space into the next for every amount the planning moves.
#include "cm/backfill/ResourceAllocation.h"
#include "cm/core/cm.h"
#include "cm/core/cmIsland.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/machine/cmMachine.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/queue/UserRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/thread/LockTrace.h"

namespace {

void moveWithMachinesLocked(cmStep *step, _backfill_preempt_method method, bool increase) {
    PreemptResourcesTracker::lockMachinesOf(step, nullptr, false);
    if (increase)
        PreemptResourcesTracker::increaseVirtualResourcesBy(step, method, false);
    else
        PreemptResourcesTracker::decreaseVirtualResourcesBy(step, method, false);
    PreemptResourcesTracker::unlockMachinesOf(step);
}

void moveWithLocking(cmStep *step, _backfill_preempt_method method, bool increase) {
    ZV_STEP_LOCK_READ(step->stepLock(), step->id());
    moveWithMachinesLocked(step, method, increase);
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
}

// The starting step's lock is the caller's when it is the held step; the
// collection records no steps a starting step waits on, so none is locked.
void moveStartingWithLocking(StartingCMStepContainer *starting, _backfill_preempt_method method,
                             cmStep *held, bool increase) NO_THREAD_SAFETY_ANALYSIS {
    cmStep *step = starting->cm_step;
    const bool lock = step != held;
    if (lock) ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    moveWithMachinesLocked(step, method, increase);
    if (lock) ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
}

void resetMachine(cmMachine *m, int i) {
    m->tasks_running.resetVirtual(i);
    m->dstg_tasks_running.resetVirtual(i);
    m->exclusive_use.resetVirtual(i);
    m->runningStepCount().resetVirtual(i);
    BT_Path::Level level;
    for (RunClassRec *rec = m->runclasspath.locate_first(level); rec != nullptr;
         rec = m->runclasspath.locate_next(level))
        rec->_count.resetVirtual(i);
}

template <class Rec>
void resetCounts(Rec *rec, int i) {
    rec->steps_running.resetVirtual(i);
    rec->cur_total_tasks.resetVirtual(i);
}

}  // namespace

void PreemptResourcesTracker::increaseVirtualResourcesWithLockingBy(
    cmStep *step, _backfill_preempt_method method) {
    moveWithLocking(step, method, true);
}

void PreemptResourcesTracker::decreaseVirtualResourcesWithLockingBy(
    cmStep *step, _backfill_preempt_method method) {
    moveWithLocking(step, method, false);
}

void PreemptResourcesTracker::increaseVirtualResourcesWithLockingByExtra(
    StartingCMStepContainer *starting, _backfill_preempt_method method, cmStep *held) {
    moveStartingWithLocking(starting, method, held, true);
}

void PreemptResourcesTracker::decreaseVirtualResourcesWithLockingByExtra(
    StartingCMStepContainer *starting, _backfill_preempt_method method, cmStep *held) {
    moveStartingWithLocking(starting, method, held, false);
}

void PreemptResourcesTracker::initializeVirtualResourcesFromVirtualSpace(int i) {
    cm *process = cm::thecm;
    BT_Path::Level level;
    for (cmMachine *m = process->serverpath.first(level); m != nullptr;
         m = process->serverpath.next(level))
        resetMachine(m, i);
    ZV_LOCK_READ(process->classpath.lock, "classpath");
    for (ClassRec *c = process->classpath.first(level); c != nullptr;
         c = process->classpath.next(level)) {
        resetCounts(c, i);
        c->num_node_avail.resetVirtual(i);
        c->num_init_avail.resetVirtual(i);
    }
    ZV_LOCK_RELEASE(process->classpath.lock, "classpath");
    for (UserRec *u = cm::userpath.locate_first(level); u != nullptr;
         u = cm::userpath.locate_next(level)) {
        resetCounts(u, i);
        BT_Path::Level classes;
        for (AuxClassRec *uc = u->uclasspath.locate_first(classes); uc != nullptr;
             uc = u->uclasspath.locate_next(classes))
            resetCounts(uc, i);
    }
    for (GroupRec *g = cm::grouppath.locate_first(level); g != nullptr;
         g = cm::grouppath.locate_next(level))
        resetCounts(g, i);
    if (process->the_scheduler != nullptr)
        process->the_scheduler->num_idle_machines_avail.resetVirtual(i);
    for (int k = 0; k < process->island_list.size(); k++)
        process->island_list[k]->_num_idle_machines_avail.resetVirtual(i);
    for (int k = 0; k < process->resource_allocation_list.size(); k++)
        if (auto *dog = dynamic_cast<TopDog *>(process->resource_allocation_list[k]))
            dog->instances.resetVirtual(i);
    if (cmHxMachine *hx = process->hx_machine) {
        ZV_LOCK_WRITE(hx->lock, "hx_machine.lock");
        hx->initializeVirtualResourcesFromVirtualSpace(i);
        ZV_LOCK_RELEASE(hx->lock, "hx_machine.lock");
    }
}

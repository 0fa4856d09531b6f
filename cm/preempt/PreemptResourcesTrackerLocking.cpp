// The tracker's virtual moves with their locks taken here.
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

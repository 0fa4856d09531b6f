// The locks of a step's machines and the tracker's virtual moves with
// their locks taken here.
#include "cm/backfill/ResourceAllocation.h"
#include "cm/core/cm.h"
#include "cm/core/cmIsland.h"
#include "cm/halvex/cmHxMachine.h"
#include "cm/machine/cmMachine.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/preempt/PreemptResourcesTrackerSupport.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/RunClassRec.h"
#include "cm/queue/UserRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/job/Node.h"
#include "lib/thread/LockTrace.h"

namespace {

// Filled in with the step's id when a step is locked although the caller already holds another,
// and for the victims' steps. Taking and releasing build the lock name from the same format, so
// both show under one name in the trace.
constexpr const char *OTHER_STEP_LOCK = "Lock for another Step %s";

// The machines of the step's nodes, in node order, as they are listed.
std::vector<cmMachine *> machinesOf(cmStep *step) {
    std::vector<cmMachine *> out;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = step->getFirstNode(nc); n != nullptr; n = step->getNextNode(nc)) {
        Node::machine_cursor_t mc = nullptr;
        // A machine that is not a cmMachine is dropped without notice. Duplicates stay in: a host
        // under two nodes comes out twice, so whoever locks or releases from this list has to drop
        // repeats itself.
        for (Machine *m = n->getFirstMachine(mc); m != nullptr; m = n->getNextMachine(mc))
            if (cmMachine *cm_m = dynamic_cast<cmMachine *>(m)) out.push_back(cm_m);
    }
    return out;
}

// Each machine's write lock once, in the order first met. The set is
// dynamic, beyond the analysis.
void lockOnce(const std::vector<cmStep *> &steps,
              PreemptResourcesTracker::MachineTable *table) NO_THREAD_SAFETY_ANALYSIS {
    for (cmStep *s : steps) {
        for (cmMachine *m : machinesOf(s)) {
            // Repeats are found by name, across all the steps and against what the caller's table
            // already lists. Hosts a, b, a lock a and b once each, and the second a is skipped,
            // since this thread holds its write lock by then.
            string name(m->name());
            if (table->find(name) != nullptr) continue;
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), "cm_machine");
            // The entry is what marks the lock as held. It lets the table form of unlockMachinesOf
            // release just what was taken.
            table->insert(name, m, 1);
        }
    }
}

// Locks go step, machines, Halvex machine, and come off in reverse. The step's lock is only a read
// lock, while the machines and the Halvex machine are locked for writing.
void moveWithLocking(cmStep *step, _backfill_preempt_method method,
                     bool increase) NO_THREAD_SAFETY_ANALYSIS {
    // Fetched once, so that taking and releasing its lock go by the same pointer. When it is null,
    // both are skipped.
    cmHxMachine *hx = tracker::halvexMachine();
    ZV_STEP_LOCK_READ(step->stepLock(), step->id());
    // No table is kept, so the unlock below walks the step's nodes again to find what to release.
    // The step's read lock spans both walks, which have to see the same machines.
    PreemptResourcesTracker::lockMachinesOf(step, nullptr, false);
    if (hx != nullptr) ZV_LOCK_WRITE(hx->lock, "hx_machine.lock");
    if (increase)
        PreemptResourcesTracker::increaseVirtualResourcesBy(step, method, false);
    else
        PreemptResourcesTracker::decreaseVirtualResourcesBy(step, method, false);
    if (hx != nullptr) ZV_LOCK_RELEASE(hx->lock, "hx_machine.lock");
    PreemptResourcesTracker::unlockMachinesOf(step);
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
}

// The starting step's write lock unless it is the held step (under the
// second step's name when the caller holds a victim), the victims' steps
// but the held one; then every machine the call changes, each once: those
// of the steps it applies and of the victims whose use it takes away.
void moveStartingWithLocking(StartingCMStepContainer *starting, _backfill_preempt_method method,
                             cmStep *held, bool increase) NO_THREAD_SAFETY_ANALYSIS {
    cmStep *step = starting->cm_step;
    // Three cases: the step is the held one and is not locked again; nothing is held and it gets
    // the plain step lock; another step is held and it is locked under the other-step name.
    const bool own = step != held;
    if (own && held == nullptr)
        ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    else if (own)
        ZV_LOCK_WRITE(step->stepLock(), ZvLockName(OTHER_STEP_LOCK, step->id()));
    std::vector<cmStep *> victims;
    // Leaving out the held step and the starting step keeps this thread from asking for a lock it
    // has. With starting step S, victims A, B, C and B held, the steps locked here are S, A and C.
    for (PreemptPendingCMStepContainer *v : starting->directPreemptDependenceStepList)
        if (v->cm_step != held && v->cm_step != step) victims.push_back(v->cm_step);
    for (cmStep *v : victims) ZV_LOCK_WRITE(v->stepLock(), ZvLockName(OTHER_STEP_LOCK, v->id()));

    std::vector<cmStep *> changed = tracker::extraSteps(starting, increase);
    // Here the held victim is included: its step lock is the caller's, but its machines still have
    // to be locked by this call.
    for (PreemptPendingCMStepContainer *v : starting->directPreemptDependenceStepList)
        changed.push_back(v->cm_step);
    PreemptResourcesTracker::MachineTable table(19, 0.75f);
    // The steps may share hosts. One table over all of them gives each host one lock, where a
    // table per step would lock a shared host twice.
    lockOnce(changed, &table);
    cmHxMachine *hx = tracker::halvexMachine();
    if (hx != nullptr) ZV_LOCK_WRITE(hx->lock, "hx_machine.lock");
    if (increase)
        PreemptResourcesTracker::increaseVirtualResourcesByExtra(starting, method);
    else
        PreemptResourcesTracker::decreaseVirtualResourcesByExtra(starting, method);
    if (hx != nullptr) ZV_LOCK_RELEASE(hx->lock, "hx_machine.lock");
    // Released from the table and not from the steps, so the set given back is the set taken even
    // if several steps name a host.
    PreemptResourcesTracker::unlockMachinesOf(&table);

    // Walked backwards, so the victim locked last is released first, and all of them before the
    // starting step.
    for (auto it = victims.rbegin(); it != victims.rend(); ++it)
        ZV_LOCK_RELEASE((*it)->stepLock(), ZvLockName(OTHER_STEP_LOCK, (*it)->id()));
    // The same tests as at the top, so a step the caller held stays locked and the lock name
    // matches the one it was taken under.
    if (own && held == nullptr)
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    else if (own)
        ZV_LOCK_RELEASE(step->stepLock(), ZvLockName(OTHER_STEP_LOCK, step->id()));
}

}  // namespace

// Takes the locks itself and returns with none of them held.
void PreemptResourcesTracker::increaseVirtualResourcesWithLockingBy(
    cmStep *step, _backfill_preempt_method method) {
    moveWithLocking(step, method, true);
}

void PreemptResourcesTracker::decreaseVirtualResourcesWithLockingBy(
    cmStep *step, _backfill_preempt_method method) {
    moveWithLocking(step, method, false);
}

// held is the step whose lock the caller already has, or null for none. It stays locked on return.
void PreemptResourcesTracker::increaseVirtualResourcesWithLockingByExtra(
    StartingCMStepContainer *starting, _backfill_preempt_method method, cmStep *held) {
    moveStartingWithLocking(starting, method, held, true);
}

void PreemptResourcesTracker::decreaseVirtualResourcesWithLockingByExtra(
    StartingCMStepContainer *starting, _backfill_preempt_method method, cmStep *held) {
    moveStartingWithLocking(starting, method, held, false);
}

// As the form above, with the method the starting step's container carries.
void PreemptResourcesTracker::increaseVirtualResourcesWithLockingByExtra(
    StartingCMStepContainer *starting, cmStep *held) {
    moveStartingWithLocking(starting, starting->preemptMethod, held, true);
}

void PreemptResourcesTracker::decreaseVirtualResourcesWithLockingByExtra(
    StartingCMStepContainer *starting, cmStep *held) {
    moveStartingWithLocking(starting, starting->preemptMethod, held, false);
}

void PreemptResourcesTracker::lockMachinesOf(cmStep *step, MachineTable *table,
                                             bool coscheduled) NO_THREAD_SAFETY_ANALYSIS {
    // Without a table there would be no record of a whole set's locks, and unlockMachinesOf(step)
    // covers one step only, so nothing is locked in this case.
    if (coscheduled && table == nullptr) return;
    std::vector<cmStep *> steps = coscheduled ? tracker::wholeSet(step) : std::vector{step};
    // Machines the table lists already are passed over, so several calls can gather their locks in
    // one table and release them together.
    if (table != nullptr) {
        lockOnce(steps, table);
        return;
    }
    // A host that two nodes of the step name is one lock.
    MachineTable once(19, 0.75f);
    // The table goes away on return but the locks stay. unlockMachinesOf(step) finds them again by
    // the same walk.
    lockOnce(steps, &once);
}

// Repeats are not dropped here, unlike in the step form: the caller has to list each machine once.
void PreemptResourcesTracker::lockMachinesOf(const std::vector<cmMachine *> &machines)
    NO_THREAD_SAFETY_ANALYSIS {
    for (cmMachine *m : machines) ZV_MACHINE_LOCK_WRITE(m->machineLock(), "cm_machine");
}

void PreemptResourcesTracker::unlockMachinesOf(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    MachineTable once(19, 0.75f);
    for (cmMachine *m : machinesOf(step)) {
        string name(m->name());
        // Mirrors the locking: a host named by two nodes was locked once and must be released
        // once.
        if (once.find(name) != nullptr) continue;
        once.insert(name, m, 1);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), "cm_machine");
    }
}

// The entries stay in the table. If it were then used for locking again, those machines would be
// taken as locked and skipped.
void PreemptResourcesTracker::unlockMachinesOf(MachineTable *table) NO_THREAD_SAFETY_ANALYSIS {
    for (cmMachine *m : *table) ZV_MACHINE_LOCK_RELEASE(m->machineLock(), "cm_machine");
}

// Expects the list that was given to the matching lockMachinesOf, again with each machine once.
void PreemptResourcesTracker::unlockMachinesOf(const std::vector<cmMachine *> &machines)
    NO_THREAD_SAFETY_ANALYSIS {
    for (cmMachine *m : machines) ZV_MACHINE_LOCK_RELEASE(m->machineLock(), "cm_machine");
}

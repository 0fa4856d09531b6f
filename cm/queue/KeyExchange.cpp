/*
 * Takes a step out of its queue trees and files it again, each move in one of two ways. The short
 * way edits the class, group class and secondary global trees through kept cursors; the full way
 * calls the step's and the process's own dequeue and enqueue. The way out decides the way in:
 * takeOut and putBack carry that choice in by_keys and hold the step's lock in between, while out
 * and in pass it through the caller.
 */
#include "cm/queue/KeyExchange.h"

#include <algorithm>

#include "cm/core/cm.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/cmQueueFatal.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/job/StepVars.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"

namespace {

// The states in which a step is in the system queues by its keys.
bool inSystemQueues(cmStep *step) {
    return step->state() == STATE_IDLE || step->state() == STATE_PREEMPTED ||
           step->state() == STATE_PREEMPT_PENDING;
}

}  // namespace

// The clock is read once, so every start date is judged against the same moment for the life of
// the object.
KeyExchange::KeyExchange(cm *process, ClassRec *cls, bool logged)
    : process(process),
      cls(cls),
      class_wait(cls->waitpath),
      global_wait(process->globalwaitpath.tree()),
      now(Clock::current()->now()),
      logged(logged) {}

// However many steps were filed in the global tree by their keys, the process is told once, here,
// so it must outlive this object.
KeyExchange::~KeyExchange() {
    if (global_changed) process->markGlobalWaitChanged();
}

void KeyExchange::takeOut(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    ZV_LOCK_WRITE(step->stepLock(), ZvLockName(OTHER_STEP_LOCK, step->id()));
    if (out(step)) by_keys.push_back(step);
}

void KeyExchange::putBack(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    // The way out is looked up, not tested again: filedByKeys may answer otherwise once the step
    // has changed, and the step could then go into trees it never left.
    auto found = std::find(by_keys.begin(), by_keys.end(), step);
    const bool keys = found != by_keys.end();
    if (keys) by_keys.erase(found);
    in(step, keys);
    ZV_LOCK_RELEASE(step->stepLock(), ZvLockName(OTHER_STEP_LOCK, step->id()));
}

bool KeyExchange::out(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    if (keysOnly(step) && takeOutByKeys(step)) return true;
    // The calls below can change the trees behind the cursors, so the kept positions are dropped
    // first.
    forgetPositions();
    step->dequeue_group();
    if (inSystemQueues(step)) process->dequeue_step(step);
    return false;
}

void KeyExchange::in(cmStep *step, bool by_keys_alone)NO_THREAD_SAFETY_ANALYSIS {
    if (by_keys_alone) {
        putBackByKeys(step);
        return;
    }
    forgetPositions();
    step->enqueue_group();
    step->refiling = true;
    if (inSystemQueues(step)) process->enqueue_step(step);
    step->refiling = false;
}

bool KeyExchange::filedByKeys(cmStep *step, ClassRec *cls, time_t now) {
    const StepVars &vars = step->stepVars();
    const unsigned marks = step->cmStepFlags();
    // With now at 1000, start dates 0 and 1000 pass and 1001 fails.
    return step->class_rec == cls && step->state() == STATE_IDLE &&
           step->last_status == STATE_IDLE && (marks & cmStep::QUEUED_STEP) &&
           !step->isRecovery() && step->reservationId().empty() &&
           step->requestedReservationId().empty() && !step->systemHold() &&
           !(step->flags() & Step::FLAG_SCHEDD_DOWN) &&
           (vars.startdate() == 0 || vars.startdate() <= now) && !vars.dstgStep() &&
           !vars.isDstgDependentFlagSet() && step->num_nodes == 0 && step->runMachEmpty() &&
           step->rc() == 0 && step->completed() == 0 && step->holdUntil() == 0 &&
           !step->resourcesPreempted() && step->get_expected_end_time() == 0;
}

// What the full dequeue of such a step does; false, with nothing moved,
// when it waits in the secondary global queue.
bool KeyExchange::takeOutByKeys(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    // The global tree comes first because a miss there still allows the full dequeue; once it has
    // given the step up, a miss in the other two is an error.
    if (step->waitsGlobally()) {
        process->globalwaitpath.lock.p();
        bool out = global_wait.remove(step);
        process->globalwaitpath.lock.v();
        if (!out) return false;
        step->resetQueuePosition(__PRETTY_FUNCTION__);
    }
    if (!groupPosition(step->gclass_rec).remove(step))
        ZVEXCEPT("Step %s not in group class queue.", step->id());
    if (!class_wait.remove(step)) ZVEXCEPT("Step %s not in class queue.", step->id());
    return true;
}

void KeyExchange::putBackByKeys(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    if (!groupPosition(step->gclass_rec).insert(step))
        ZVEXCEPT("Step %s already in group class queue.", step->id());
    if (step->waitsGlobally()) {
        process->globalwaitpath.lock.p();
        bool in = global_wait.insert(step);
        process->globalwaitpath.lock.v();
        if (!in) QUEUES_FATAL("Step %s already in global wait queue.", step->id());
        global_changed = true;
    }
    if (!class_wait.insert(step)) ZVEXCEPT("Step %s already in class queue.", step->id());
    // A change not yet seen by a pass is dated again, as any refiling does.
    if (step->cmStepFlags() & cmStep::STATE_CHANGED_STEP) {
        step->step_stamp = process->get_based_time();
        cls->flags |= ClassRec::CLASS_RESCAN;
    }
}

StepTreeCursor &KeyExchange::groupPosition(AuxClassRec *gc) {
    for (auto &[rec, position] : groups)
        if (rec == gc) return *position;
    // The cursors sit behind unique_ptr, so a reference returned earlier stays good when the
    // vector grows.
    groups.emplace_back(gc, std::make_unique<StepTreeCursor>(gc->steppath));
    return *groups.back().second;
}

void KeyExchange::forgetPositions() {
    class_wait.forget();
    global_wait.forget();
    for (auto &group : groups) group.second->forget();
}

// A machine's daemons declared down by the central manager: the execution
// daemon joins the machines down, the job-queue daemon's waiting steps are
// queued again by what their flags now select.
#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/ScaleAcrossStepData.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"

void cmMachine::startd_down() {
    set_time_stamp(Clock::current()->now());
    if ((machine_flags & STARTD_UP) == 0) return;
    machine_flags &= ~STARTD_UP;
    set_startd_state("Down");
    cm::thecm->add_to_machine_down_list(this);
    dprintfx(DBG_ALWAYS, "Startd on machine %s is down\n", name());
    update_serverpath();
}

namespace {
bool heldByItsStarter(const cmStep *step) {
    int s = step->state();
    return s == STATE_PENDING || s == STATE_STARTING || s == STATE_RUNNING ||
           s == STATE_VACATE_PENDING;
}

bool backfillScheduler() {
    Scheduler *s = cm::thecm->the_scheduler;
    return s != nullptr && s->internal_scheduler == HARD_ALGO;
}

// A scale-across step gives up what its distribution holds. Expects the
// step's lock held for write.
void clearDistribution(cmStep *step) {
    step->initializeScaleAcrossStepData();
    ZV_LOCK_WRITE(step->_scale_across_lock, ZvLockName("_scale_across_lock, step=%s", step->id()));
    step->getScaleAcross()->_distribute.clear();
    ZV_LOCK_RELEASE(step->_scale_across_lock,
                    ZvLockName("_scale_across_lock, step=%s", step->id()));
}

// The step is filed again by what its flags now select.
void requeue(cmStep *step) REQUIRES(cm::thecm->Queues) {
    dprintfx(DBG_DETAIL, "Moving step %s because schedd is down.\n", step->id());
    cm::thecm->dequeue_step(step);
    cm::thecm->enqueue_step(step);
}

// With a collection (the backfill scheduler, a scale-across step, its lock
// held for write) the starting steps learn that the step ended. Expects
// Queues and the step's lock held for write.
void moveStep(cmStep *step, JobStartPreemptCollection *collection) REQUIRES(cm::thecm->Queues) {
    if (!step->scaleAcross()) {
        requeue(step);
        return;
    }
    dprintfx(DBG_DETAIL, "Release resources held for scale-across step %s\n", step->id());
    StartingPosition position{};
    if (collection != nullptr) position = collection->terminateSuccessEventHandler(step);
    clearDistribution(step);
    requeue(step);
    if (collection != nullptr) collection->postTerminateSuccessEventHandler(step, position);
}
}  // namespace

// Unchecked: the machine's lock is given up and taken again in the body.
void cmMachine::schedd_down() NO_THREAD_SAFETY_ANALYSIS {
    if ((machine_flags & SCHEDD_UP) == 0) return;
    dprintfx(DBG_ALWAYS, "Schedd on machine %s is down\n", name());
    machine_flags &= ~(SCHEDD_UP | SCHEDD_CONNECTED);
    set_schedd_state(scheddDown);
    set_time_stamp(Clock::current()->now());
    ZV_MACHINE_LOCK_RELEASE(machineLock(), name());

    // Moving a step takes queue locks and its other machines' locks, so the
    // steps are collected first, with a reference each, and moved outside
    // the path's lock. A step that left the path meanwhile is skipped and
    // the walk goes on with the next one.
    SimpleVector<cmStep *> steps;
    ZV_LOCK_WRITE(schedd_steppath.lock, "schedd_steppath");
    BT_Path::Level level;
    for (cmStep *step = schedd_steppath.first(level); step != nullptr;
         step = schedd_steppath.next(level)) {
        step->get_ref(nullptr);
        steps.insert(step);
    }
    ZV_LOCK_RELEASE(schedd_steppath.lock, "schedd_steppath");
    for (int i = 0; i < steps.size(); i++) {
        cmStep *step = steps[i];
        cmStep *still = schedd_steppath.find_r(step);
        if (still != nullptr) still->rel_ref(nullptr);
        if (still == step) {
            // The collection's lock comes before a step's.
            JobStartPreemptCollection *collection = step->scaleAcross() && backfillScheduler()
                                                        ? JobStartPreemptCollection::theInstance()
                                                        : nullptr;
            if (collection != nullptr) ZV_LOCK_WRITE(collection->lock, "JobStartPreemptCollection");
            ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
            step->flags(step->flags() | Step::FLAG_SCHEDD_DOWN);
            if ((step->cmStepFlags() & cmStep::QUEUED_STEP) == 0 || heldByItsStarter(step)) {
                ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
                dprintfx(DBG_DETAIL, "Schedd is down for step %s, but no need to requeue step.\n",
                         step->id());
            } else {
                moveStep(step, collection);
                ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
            }
            if (collection != nullptr)
                ZV_LOCK_RELEASE(collection->lock, "JobStartPreemptCollection");
        }
        step->rel_ref(nullptr);
    }
    ZV_MACHINE_LOCK_WRITE(machineLock(), name());
}

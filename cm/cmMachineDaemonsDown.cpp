// A machine's daemons declared down by the central manager: the execution
// daemon joins the machines down, the job-queue daemon's waiting steps are
// queued again by what their flags now select.
#include "cm/cm.h"
#include "cm/cmMachine.h"
#include "cm/cmStep.h"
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
    // steps are collected first and moved outside the path's lock.
    SimpleVector<cmStep *> steps;
    ZV_LOCK_READ(schedd_steppath.lock, "schedd_steppath");
    BT_Path::Level level;
    for (cmStep *step = schedd_steppath.first(level); step != nullptr;
         step = schedd_steppath.next(level)) {
        step->get_ref(nullptr);
        steps.insert(step);
    }
    ZV_LOCK_RELEASE(schedd_steppath.lock, "schedd_steppath");
    for (int i = 0; i < steps.size(); i++) {
        cmStep *step = steps[i];
        ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
        if ((step->cmStepFlags() & cmStep::QUEUED_STEP) == 0 || heldByItsStarter(step)) {
            dprintfx(DBG_DETAIL, "Schedd is down for step %s, but no need to requeue step.\n",
                     step->id());
        } else {
            dprintfx(DBG_DETAIL, "Moving step %s because schedd is down.\n", step->id());
            cm::thecm->dequeue_step(step);
            cm::thecm->enqueue_step(step);
        }
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        step->rel_ref(nullptr);
    }
    ZV_MACHINE_LOCK_WRITE(machineLock(), name());
}

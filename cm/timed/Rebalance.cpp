// The rebalance of system priorities: a scan collects, under the queues lock,
// the steps whose SYSPRIO changed; a second hold of the lock re-files them.
// Steps may change between the two, so the re-filing computes again.
#include "cm/core/cm.h"
#include "cm/step/cmStep.h"
#include "cm/timed/IntervalTimers.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"

namespace {

const char *const PASS = "Rebalance::IntervalAction";

// States in which the step is placed or done: its priority no longer orders
// anything.
bool settled(Step::state_code s) {
    switch (s) {
        case STATE_PENDING:
        case STATE_STARTING:
        case STATE_RUNNING:
        case STATE_REMOVE_PENDING:
        case STATE_VACATE_PENDING:
        case STATE_COMPLETED:
        case STATE_REMOVED:
        case STATE_CANCELED:
        case STATE_NOTRUN:
            return true;
        default:
            return false;
    }
}

}  // namespace

void Rebalance::IntervalAction() {
    dprintfx(DBG_TRANSACTION, "Rebalance::IntervalAction: Entered\n");
    dprintfx(DBG_DETAIL, "Entering Rebalancing waiting jobs interval - %d secs \n",
             interval / 1000);
    SimpleVector<cmStep *> list;
    check_needed = 1;
    cm::thecm->scan_steps(&list, this);
    check_needed = 0;
    cm::thecm->lockQueues(PASS);
    process_step_list(&list);
    cm::thecm->unlockQueues(PASS);
    dprintfx(DBG_TRANSACTION, "Rebalance::IntervalAction: Exiting\n");
}

int Rebalance::check_step(cmStep *step) {
    ZV_STEP_LOCK_READ(step->stepLock(), step->id());
    int answer = 0;
    if (!settled(step->state())) {
        if (check_needed == 0) {
            answer = 1;
        } else {
            int now = step->calculate_sysprio();
            if (now != step->sysprio()) {
                dprintfx(DBG_DETAIL, "Sysprio of step %s has changed from %d to %d\n", step->id(),
                         step->sysprio(), now);
                answer = 1;
            }
        }
    }
    // Released on every path: an answer given before the release would leave
    // the step locked for good.
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    return answer;
}

void Rebalance::process_step(cmStep *step) {
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    int now = step->calculate_sysprio();
    if (now != step->sysprio()) {
        cm *process = cm::thecm;
        process->dequeue_step(step);
        if (step->cmStepFlags() & cmStep::QUEUED_STEP)
            step->dequeue_usergroup();
        else
            step->dequeue_usergroup_notqueued();
        if (now != step->queueSysprio()) {
            step->previousQueueSysprio(step->queueSysprio());
            step->queueSysprio(now);
        }
        step->sysprio(now);
        process->add_to_user(step);
        process->enqueue_step(step);
        dprintfx(DBG_DETAIL, "Changed sysprio of step %s to %d\n", step->id(), now);
    }
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    step->refreshQueryCopy();
}

// The wall-clock limit queues: a step whose hard or soft limit ran out
// leaves its queue, and the execution daemon of its first machine is told
// to enforce the limit. The step's state changes only when that daemon
// reports the step's end.
#include "cm/core/cm.h"
#include "cm/daemon/StepLimitOrder.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/StateChangeRas.h"
#include "cm/step/cmStep.h"
#include "cm/timed/ThreadQueues.h"
#include "common/StepLimitOutboundTransaction.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/thread/LockTrace.h"

namespace {

struct WallClockKind {
    const char *queue;  // the class name, as the log lines give it
    const char *reached;
    int limit_type;
    bool soft;
};

const WallClockKind HARD = {"WallClockHardQueue", "Step %s exceeded the hard wallclock limit\n",
                            StepLimitOutboundTransaction::HARD_LIMIT, false};
const WallClockKind SOFT = {"WallClockSoftQueue", "Step %s has reached soft wallclock limit\n",
                            StepLimitOutboundTransaction::SOFT_LIMIT, true};

// The scheduler asked for the step's removal: only the record, the state
// waits for the execution daemon.
void hardLimitRas(cmStep *step) {
    RASModule *ras = stateChangeRasModule(step);
    if (ras == nullptr) return;
    RASMsg msg(RAS_INFO);
    stateChangeRasHead(msg, step, STATE_REMOVE_PENDING, "system event");
    msg.appendDetail("%s", ">:The scheduler requested that the step be removed.");
    msg.appendDetail("%s", ">:Reason:");
    msg.appendDetail(">>:%s", "Step exceeded the hard wall clock limit.");
    msg.setJobStepID(step->id());
    ras->printMsg(&msg, nullptr, 0);
}

// Expects the queues lock and the step's write lock held.
void sendLimit(const WallClockKind &kind, cmStep *step) {
    cmMachine *first = step->first_run_mach;
    if (first == nullptr) {
        dprintfx(DBG_ALWAYS, "%s::process: Step %s has no machine; no limit order is sent.\n",
                 kind.queue, step->id());
        return;
    }
    if (!queueStepLimitOrder(kind.queue, first, string(step->id()), kind.limit_type))
        dprintfx(DBG_ALWAYS, "%s::process: the order for step %s could not be queued to %s.\n",
                 kind.queue, step->id(), first->name());
}

int processWallClock(TimeDelayQueue &queue, const WallClockKind &kind, cmStep *step) {
    cm *c = cm::thecm;
    // Simulator mode enforces no limit; the step still leaves the queue,
    // or the pass would be handed the same step at once again.
    const bool simulated = c->zv_simulator != 0;
    if (!simulated) dprintfx(DBG_ALWAYS, kind.reached, step->id());
    c->lockQueues(kind.queue);
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    if (queue.dequeue(step)) {
        dprintfx(DBG_DETAIL, "%s::process: Step %s removed from the queue\n", kind.queue,
                 step->id());
        if (!simulated) {
            if (kind.soft) step->soft_wall_clock_limit_expired = 1;
            ZvCluster *cluster = ZvConfig::this_cluster;
            bool from_main =
                step->scaleAcross() && cluster != nullptr && cluster->isScaleAcrossMain();
            if (!from_main) sendLimit(kind, step);
            if (!kind.soft) hardLimitRas(step);
        }
    }
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    step->refreshQueryCopy();
    c->unlockQueues(kind.queue);
    return 0;
}

}  // namespace

WallClockHardQueue::~WallClockHardQueue() {
    update_interval(0);
    wait_till_inactive();
}

int WallClockHardQueue::process(Context *obj) {
    return processWallClock(*this, HARD, static_cast<cmStep *>(obj));
}

WallClockSoftQueue::~WallClockSoftQueue() {
    update_interval(0);
    wait_till_inactive();
}

int WallClockSoftQueue::process(Context *obj) {
    return processWallClock(*this, SOFT, static_cast<cmStep *>(obj));
}

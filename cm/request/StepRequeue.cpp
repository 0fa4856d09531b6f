/*
 * Re-files a step around a change made by the caller, and prints the queues before and after when
 * that debug flag is on. Removal, change and return all happen under the step's write lock, so no
 * other holder of that lock finds the step half filed. The query copy and the outgoing order
 * follow after the lock is released, and a job reference taken under it covers that stretch.
 */
#include "cm/request/StepRequeue.h"

#include "cm/daemon/SendJobMap.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/Printer.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/thread/LockTrace.h"

bool queueDumpsOn() {
    Printer *printer = Printer::defPrinter();
    return printer != nullptr && printer->isEnabled(DBG_QUEUECOUNT);
}

void showRequestQueues(cmStep *step, const char *title, bool after) {
    if (!queueDumpsOn()) return;
    dprintfx(DBG_QUEUECOUNT, "\n");
    dprintfx(DBG_QUEUECOUNT, "%s", title);
    cm::thecm->show_queues(step);
    if (after) dprintfx(DBG_QUEUECOUNT, "\n");
}

namespace {

// A distributed step of a local scale-across cluster changes on the main
// cluster: its job's map goes there instead of the step order.
bool travelsAsJobMap(cmStep *step) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    return cluster != nullptr && cluster->isScaleAcrossLocal() && step->stepVars().isDistribute();
}

}  // namespace

void requeueOrderedStep(cmStep *step, const RequeueTexts &texts,
                        const std::function<void(cmStep *)> &change,
                        const std::function<OutboundTransAction *(cmStep *)> &order) {
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    if (queueDumpsOn()) dprintfx(DBG_QUEUECOUNT, "%s %s\n", texts.heading, step->id());
    showRequestQueues(step, texts.before, false);
    cm::thecm->dequeue_step(step);
    if (step->cmStepFlags() & cmStep::QUEUED_STEP)
        step->dequeue_usergroup();
    else
        step->dequeue_usergroup_notqueued();
    // The change has to fall between removal and return: altering an ordering key while the step
    // is still filed would leave it in the wrong place.
    change(step);
    cm::thecm->add_to_user(step);
    cm::thecm->enqueue_step(step);
    cm::thecm->inbound_updated_queue = 1;
    showRequestQueues(step, texts.after, true);
    cmJob *job = step->cm_job;
    if (job == nullptr) ZVEXCEPT("Assertion failed: cm_job != __null (%s)", texts.label);
    job->get_ref(texts.label);
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    step->refreshQueryCopy();
    if (travelsAsJobMap(step)) {
        datum *map = job->prepareMap(SendJobMapOutboundTransaction::JOB_MAP_ROUTE);
        step->queueScheddOrder(new SendJobMapOutboundTransaction(job, map, nullptr), "The job map");
    } else {
        // The order callback runs only on this branch, so no order is built when the job map goes
        // out instead.
        step->queueScheddOrder(order(step), "The step order");
    }
    job->rel_ref(texts.label);
}

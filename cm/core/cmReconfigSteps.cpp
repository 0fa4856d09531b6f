// The steps of a configuration re-read around the machines: the
// data-staging time noted before the re-read, the steps an external scheduler was given, the
// SYSPRIO of every step and the data-staging windows.
#include "cm/core/cmReconfigSteps.h"

#include "cm/queue/ClassRec.h"
#include "cm/step/DstgSchedHelper.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"

namespace {
const char *const RECONFIG_LABEL = "void cm::reconfig()";
}  // namespace

void noteDstgTime(ReconfigRun &run) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    run.DstgTimeBeforeReconfig = cluster != nullptr ? cluster->get_dstg_time() : 0;
}

void requeueAssignedSteps(cm *c) {
    if (!c->disable_internal_scheduler) return;
    SimpleVector<Context *> context_list;
    c->assignedqueue.scan(&insert_context, &context_list, nullptr);
    for (int i = 0; i < context_list.size(); i++) {
        cmStep *step = static_cast<cmStep *>(context_list[i]);
        ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
        c->dequeue_step(step);
        c->enqueue_step(step);
        // Whatever its state: the external scheduler is to see it again.
        if (step->class_rec != nullptr) step->class_rec->flags |= ClassRec::CLASS_RESCAN;
        step->step_stamp = c->get_based_time();
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        step->rel_ref(RECONFIG_LABEL);
    }
}

// The steps are collected under global_steppath and locked after it is
// released: a step's lock never waits inside that index's lock.
void resetAllSysprios(cm *c) {
    SimpleVector<cmStep *> steps;
    ZV_LOCK_READ(c->global_steppath.lock, "global_steppath");
    BT_Path::Level level;
    for (cmStep *step = c->global_steppath.first(level); step != nullptr;
         step = c->global_steppath.next(level)) {
        step->get_ref(RECONFIG_LABEL);
        steps.insert(step);
    }
    ZV_LOCK_RELEASE(c->global_steppath.lock, "global_steppath");
    const bool copies = cmStep::queryCopies();
    for (int i = 0; i < steps.size(); i++) {
        cmStep *step = steps[i];
        ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
        step->resetSysprio();
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        if (copies) {
            ZV_LOCK_READ(step->step_for_query_lock, "step_for_query_lock");
            cmStep *copy = step->getStepForQuery();
            if (copy != nullptr) {
                ZV_LOCK_WRITE(copy->stepLock(), ZvLockName(cmStep::QUERY_COPY_LOCK, copy->id()));
                copy->resetSysprio();
                ZV_LOCK_RELEASE(copy->stepLock(), ZvLockName(cmStep::QUERY_COPY_LOCK, copy->id()));
            }
            ZV_LOCK_RELEASE(step->step_for_query_lock, "step_for_query_lock");
        }
        step->rel_ref(RECONFIG_LABEL);
    }
}

void dropDstgWindows(const ReconfigRun &run) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (run.DstgTimeBeforeReconfig != 0 || cluster == nullptr || cluster->get_dstg_time() != 1)
        return;
    DstgSchedHelper *helper = DstgSchedHelper::theInstance();
    dprintfx(DBG_DETAIL,
             "DSTG: JIT was changed to AT_SUBMIT upon reconfig. Current number of SchedWindows = "
             "%d\n",
             helper->countOfSchedWindows());
    helper->removeAllSchedWindows();
}

// Least form of the cluster-wide resource check: it bypasses every step,
// with a reason, until the class, quota, task-limit and floating-resource
// tests are built.
#include "cm/sched/Scheduler.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"

bool Scheduler::globalResource_check(cmStep *step, int &, int &) {
    dprintfx(DBG_ALWAYS,
             "globalResource_check: step %s: the cluster-wide resource check is not "
             "built yet.\n",
             step->id());
    SchedulingReasons::addReason(
        string("The cluster-wide resource check is not built yet: the step is bypassed.\n"));
    return true;
}

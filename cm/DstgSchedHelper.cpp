/*
 * Answers the backfill cycle's questions about data-staging windows while none exist: the count is
 * zero, and removal and dependency checks only log. One shared object is built on the first call
 * of theInstance.
 */
#include "cm/DstgSchedHelper.h"

#include "cm/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"

DstgSchedHelper *DstgSchedHelper::theInstance() {
    static DstgSchedHelper instance;
    return &instance;
}

int DstgSchedHelper::countOfSchedWindows() {
    // The lock is taken although the answer is constant, so callers already meet the locking order
    // of this call.
    ZV_LOCK_READ(_schedWindowListLock, "_schedWindowListLock");
    ZV_LOCK_RELEASE(_schedWindowListLock, "_schedWindowListLock");
    return 0;
}

void DstgSchedHelper::removeAllSchedWindows() {
    ZV_LOCK_WRITE(_schedWindowListLock, "_schedWindowListLock");
    dprintfx(DBG_ALWAYS,
             "DstgSchedHelper::removeAllSchedWindows: data-staging windows are not built yet; "
             "there are none to remove.\n");
    ZV_LOCK_RELEASE(_schedWindowListLock, "_schedWindowListLock");
}

void DstgSchedHelper::checkDstgDependentSteps(cmStep *step) {
    if (step->isDstgStep())
        dprintfx(DBG_ALWAYS,
                 "Data staging dependencies are not built yet; finished step %s releases none.\n",
                 step->id());
}

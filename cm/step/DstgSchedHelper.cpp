#include "cm/step/DstgSchedHelper.h"

#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"

DstgSchedHelper *DstgSchedHelper::theInstance() {
    static DstgSchedHelper instance;
    return &instance;
}

int DstgSchedHelper::countOfSchedWindows() {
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

void DstgSchedHelper::insertSchedWindowVirtualSpaces(cmStep *step, time_t from, time_t to) {
    ZV_LOCK_READ(_schedWindowListLock, "_schedWindowListLock");
    dprintfx(DBG_ALWAYS,
             "DstgSchedHelper::insertSchedWindowVirtualSpaces: data-staging windows are not built "
             "yet; none is placed between %d and %d for step %s.\n",
             static_cast<int>(from), static_cast<int>(to), step->id());
    ZV_LOCK_RELEASE(_schedWindowListLock, "_schedWindowListLock");
}

void DstgSchedHelper::checkDstgDependentSteps(cmStep *step) {
    if (step->isDstgStep())
        dprintfx(DBG_ALWAYS,
                 "Data staging dependencies are not built yet; finished step %s releases none.\n",
                 step->id());
}

namespace {

bool blank(const string &text) {
    for (const char *c = text.c_str(); *c != '\0'; c++)
        if (*c != ' ' && *c != '\t') return false;
    return true;
}

}  // namespace

int DstgSchedHelper::evaluateDstgDependency(cmStep *step) {
    StepVars &vars = step->stepVars();
    // Only a dependent or stage-out step with staging steps named waits.
    bool may_wait = vars.isDstgDependentFlagSet() || vars.dstgoutStep();
    if (!may_wait || blank(vars.dstgDependency())) return 1;
    dprintfx(DBG_ALWAYS,
             "Data staging dependencies are not built yet; step %s is admitted without waiting "
             "for its staging steps.\n",
             step->id());
    return 1;
}

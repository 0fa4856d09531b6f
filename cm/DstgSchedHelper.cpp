#include "cm/DstgSchedHelper.h"

#include "cm/cmStep.h"
#include "lib/fwork/Debug.h"

DstgSchedHelper *DstgSchedHelper::theInstance() {
    static DstgSchedHelper me;
    return &me;
}

int DstgSchedHelper::evaluateDstgDependency(cmStep *step) {
    if (step->isDstgStep())
        dprintfx(DBG_ALWAYS,
                 "Data staging dependencies are not built yet; step %s is admitted without "
                 "waiting for them.\n",
                 step->id());
    return 1;
}

void DstgSchedHelper::checkDstgDependentSteps(cmStep *step) {
    if (step->isDstgStep())
        dprintfx(DBG_ALWAYS,
                 "Data staging dependencies are not built yet; finished step %s releases none.\n",
                 step->id());
}

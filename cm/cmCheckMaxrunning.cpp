/*
 * Logs the step's id and marks no step for a rescan.
 */
#include "cm/cm.h"
#include "cm/cmStep.h"
#include "lib/fwork/Debug.h"

void cm::check_maxrunning(cmStep *step) {
    dprintfx(
        DBG_ALWAYS,
        "cm::check_maxrunning is not built yet; step %s leaves no idle step marked for a rescan.\n",
        step->id());
}

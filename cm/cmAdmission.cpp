// Admission of a step to its user, group and class queues, and the running
// limit's rescan. Not built yet: both refuse and say so, and a step keeps
// the admission it had.
#include "cm/cm.h"
#include "cm/cmStep.h"
#include "lib/fwork/Debug.h"

void cm::add_to_user(cmStep *step) {
    dprintfx(DBG_ALWAYS, "cm::add_to_user is not built yet; step %s is not admitted again.\n",
             step->id());
}

void cm::check_maxrunning(cmStep *step) {
    dprintfx(DBG_ALWAYS,
             "cm::check_maxrunning is not built yet; no steps are marked after step %s.\n",
             step->id());
}

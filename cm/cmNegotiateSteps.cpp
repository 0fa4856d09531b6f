/*
 * Answers each selection request with a log line and 0, leaving the caller's step pointer as it
 * was.
 */
#include "cm/cm.h"
#include "lib/fwork/Debug.h"

int cm::negotiate_steps(Machine_Allocation *, RunClassRec *, BTreePath<cmStep, cmStep> *, cmStep *&,
                        int) {
    dprintfx(DBG_ALWAYS, "%s: step selection is not built yet; no step chosen.\n",
             __PRETTY_FUNCTION__);
    return 0;
}

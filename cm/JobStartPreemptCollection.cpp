#include "cm/JobStartPreemptCollection.h"

#include "cm/cmStep.h"
#include "lib/fwork/Debug.h"

JobStartPreemptCollection *JobStartPreemptCollection::theInstance() {
    static JobStartPreemptCollection *instance = new JobStartPreemptCollection;
    return instance;
}

// The list of starting steps comes with preemption; until then no step is
// found in it and nothing is taken out.
int JobStartPreemptCollection::terminateSuccessEventHandler(cmStep *step) {
    dprintfx(DBG_ALWAYS,
             "JobStartPreemptCollection::terminateSuccessEventHandler is not built yet; step %s "
             "is not looked for among the starting steps.\n",
             step->id());
    return -1;
}

void JobStartPreemptCollection::postTerminateSuccessEventHandler(cmStep *step, int position) {
    dprintfx(DBG_ALWAYS,
             "JobStartPreemptCollection::postTerminateSuccessEventHandler is not built yet; step "
             "%s (position %d) stays as it is.\n",
             step->id(), position);
}

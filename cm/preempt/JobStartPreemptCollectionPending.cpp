// Recording a starting step's adapter windows is not built yet: no windows
// are recorded.
#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/step/StepLockSteps.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"

// Writes one line to the log, under DBG_ALWAYS, for each request to record the windows of a
// starting or resuming step, and changes neither the step nor the lists passed in. Callers choose
// between the two methods by the step's state, idle or preempted, and hold the machines' locks
// around the call.
void JobStartPreemptCollection::recordPreemptionWindowInfo(cmStep *step,
                                                           const std::vector<cmStep *> &, bool) {
    dprintfx(DBG_ALWAYS,
             "JobStartPreemptCollection::recordPreemptionWindowInfo is not built yet; no window "
             "of step %s is recorded.\n",
             step->id());
}

void JobStartPreemptCollection::recordPreemptedResumeByPreemption(cmStep *step,
                                                                  const std::vector<cmStep *> &,
                                                                  bool) {
    dprintfx(DBG_ALWAYS,
             "JobStartPreemptCollection::recordPreemptedResumeByPreemption is not built yet; no "
             "window of step %s is recorded.\n",
             step->id());
}

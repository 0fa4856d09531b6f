#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"

void JobStartPreemptCollection::addStartingCMStep(cmStep *step, const std::vector<cmStep *> &,
                                                  const std::vector<cmStep *> &,
                                                  const std::vector<cmStep *> &) {
    dprintfx(DBG_ALWAYS,
             "JobStartPreemptCollection::addStartingCMStep: step %s: starting by preemption is "
             "not built yet; the step is not recorded.\n",
             step->id());
}

void JobStartPreemptCollection::preemptStartingCMStep(StartingCMStepContainer *starting) {
    dprintfx(DBG_ALWAYS,
             "JobStartPreemptCollection::preemptStartingCMStep: step %s: preempting a starting "
             "step is not built yet; it stays starting.\n",
             starting->cm_step->id());
}

bool JobStartPreemptCollection::findToBePreemptedStep(cmStep *step) {
    dprintfx(DBG_ALWAYS,
             "JobStartPreemptCollection::findToBePreemptedStep: step %s: the to-be-preempted list "
             "is not built yet.\n",
             step->id());
    return false;
}

bool JobStartPreemptCollection::findPreemptPendingStep(cmStep *step) {
    dprintfx(DBG_ALWAYS,
             "JobStartPreemptCollection::findPreemptPendingStep: step %s: the preempt-pending set "
             "is not built yet.\n",
             step->id());
    return false;
}

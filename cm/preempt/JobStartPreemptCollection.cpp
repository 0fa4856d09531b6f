#include "cm/preempt/JobStartPreemptCollection.h"

#include "cm/step/cmStep.h"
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

// Preemption is not built: no step waits to be preempted for one that
// starts, and no list of starting or preempt-pending steps is kept.
void JobStartPreemptCollection::startSuccessEventHandler(cmStep *step) {
    dprintfx(DBG_ALWAYS,
             "JobStartPreemptCollection::startSuccessEventHandler is not built yet; no step "
             "waiting to be preempted for step %s is preempted.\n",
             step->id());
}

void JobStartPreemptCollection::preemptSuccessEventHandler(cmStep *step) {
    dprintfx(DBG_ALWAYS,
             "JobStartPreemptCollection::preemptSuccessEventHandler is not built yet; the "
             "starting and preempt-pending lists are not updated for step %s.\n",
             step->id());
}

StartingCMStepContainer::StartingCMStepContainer(cmStep *step, _backfill_preempt_method method,
                                                 time_t created)
    : cm_step(step), preemptMethod(method), creationTime(created) {
    dprintfx(DBG_ALWAYS, "%s is not built yet.\n", __PRETTY_FUNCTION__);
}

StartingCMStepContainer::~StartingCMStepContainer() {}

void JobStartPreemptCollection::insertStartingCMStepContainer(StartingCMStepContainer *starting) {
    dprintfx(DBG_ALWAYS, "%s is not built yet.\n", __PRETTY_FUNCTION__);
    delete starting;
}

void JobStartPreemptCollection::removeStartingCMStep(cmStep *) {
    dprintfx(DBG_ALWAYS, "%s is not built yet.\n", __PRETTY_FUNCTION__);
}

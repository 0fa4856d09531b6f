#include "cm/preempt/JobStartPreemptCollection.h"

#include <algorithm>

#include "cm/backfill/ClusterAvailabilitySpace.h"
#include "cm/backfill/ResourceUpdatingContainer.h"
#include "cm/core/cm.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/util/VirtualSpaces.h"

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
    cm_step->get_ref(__PRETTY_FUNCTION__);
}

StartingCMStepContainer::~StartingCMStepContainer() {
    for (cmStep *s : preemptedResumeStepList) s->rel_ref(__PRETTY_FUNCTION__);
    for (cmStep *s : extraChargedSteps) s->rel_ref(__PRETTY_FUNCTION__);
    cm_step->rel_ref(__PRETTY_FUNCTION__);
}

PreemptPendingCMStepContainer::PreemptPendingCMStepContainer(cmStep *step) : cm_step(step) {
    cm_step->get_ref(__PRETTY_FUNCTION__);
}

PreemptPendingCMStepContainer::~PreemptPendingCMStepContainer() {
    cm_step->rel_ref(__PRETTY_FUNCTION__);
}

void JobStartPreemptCollection::insertStartingCMStepContainer(StartingCMStepContainer *starting) {
    ClusterAvailabilityVSpace *cas = cm::thecm->_cas;
    cmStep *step = starting->cm_step;
    if (cas != nullptr && step->state() != STATE_REMOVE_PENDING) {
        const time_t v0 = virtual_spaces().getTimeAtVirtualSpace(0);
        auto *c =
            new ResourceUpdatingStartingCMStepContainer(starting, v0, step->expectedEndTime(v0));
        c->preemptMethod = TERMINATE;
        cas->addResourceContainer(c);
    }
    startingCMStepContainerList.push_back(starting);
}

void JobStartPreemptCollection::removeStartingCMStep(cmStep *step) {
    // The space's container names the starting container: it goes first.
    if (ClusterAvailabilityVSpace *cas = cm::thecm->_cas) {
        const int at = cas->findStartingCMStepContainer(step);
        if (at >= 0) cas->removeResourceContainer(at);
    }
    auto found =
        std::find_if(startingCMStepContainerList.begin(), startingCMStepContainerList.end(),
                     [step](StartingCMStepContainer *s) { return s->cm_step == step; });
    if (found == startingCMStepContainerList.end()) return;
    StartingCMStepContainer *starting = *found;
    startingCMStepContainerList.erase(found);
    delete starting;
}

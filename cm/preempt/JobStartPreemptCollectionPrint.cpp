// What the collection shows: the steps a starting step waits for (job
// queries) and the dump of the daemon-information request.
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"

// Turns the links between starting steps and the steps they preempt into two views. For queries,
// the ids of a step's direct victims replace the list kept on that step, leaving indirect victims
// out. For the log, the collection's print hands over to the containers, which print themselves
// and their links. The links themselves are only read.
void StartingCMStepContainer::buildPreemptWaitList(Vector<string> &list) const {
    list.clear();
    for (PreemptPendingCMStepContainer *victim : directPreemptDependenceStepList)
        list.insert(string(victim->cm_step->id()));
}

int JobStartPreemptCollection::buildPreemptWaitList(StartingCMStepContainer *starting) {
    cmStep *step = starting->cm_step;
    starting->buildPreemptWaitList(step->waitingOnSteps());
    step->_waiting_on_steps_uptodate = true;
    return step->waitingOnSteps().size();
}

int JobStartPreemptCollection::buildPreemptWaitList(cmStep *step) {
    StartingPosition at = findStartingStep(step);
    if (at != startingCMStepContainerList.end()) return buildPreemptWaitList(*at);
    // A step that is not starting waits for no victim, so ids left from an earlier pass are
    // dropped and the empty list counts as current.
    step->waitingOnSteps().clear();
    step->_waiting_on_steps_uptodate = true;
    return 0;
}

void PreemptPendingCMStepContainer::print() const {
    dprintfx(DBG_SCHEDULE, "BF PR:     %s in state %s\n", cm_step->id(),
             step_state_name(cm_step->state()));
    // The preemptor is held as a pointer to a list position, null when there is none: the first
    // dereference gives the position, the second the container.
    dprintfx(DBG_SCHEDULE, "BF PR:        Direct preemptor step:   %s\n",
             directPreemptorStep ? (**directPreemptorStep)->cm_step->id() : "(none)");
    dprintfx(DBG_SCHEDULE, "BF PR:        Indirect preemptor list:\n");
    for (StartingPosition starting : indirectPreemptorStepList)
        dprintfx(DBG_SCHEDULE, "BF PR:         - indirect preemptor step = %s\n",
                 (*starting)->cm_step->id());
}

void StartingCMStepContainer::print() const {
    dprintfx(DBG_SCHEDULE, "BF PR: starting step %s in %s\n", cm_step->id(),
             step_state_name(cm_step->state()));
    dprintfx(DBG_SCHEDULE, "BF PR:   direct dep list:\n");
    for (PreemptPendingCMStepContainer *victim : directPreemptDependenceStepList) victim->print();
    dprintfx(DBG_SCHEDULE, "BF PR:   indirect dep list:\n");
    for (PreemptPendingCMStepContainer *victim : indirectPreemptDependenceStepList) victim->print();
}

// Takes no lock itself, while startStartableCMSteps deletes starting containers under the
// collection's lock; the lists must not change during this walk.
void JobStartPreemptCollection::print() {
    dprintfx(DBG_SCHEDULE, "BF PR: StartingSet: \n");
    // Only the walk over starting steps depends on this test; the pending set below is walked
    // regardless.
    if (dprintf_flag_is_set(DBG_SCHEDULE | DBG_DETAIL))
        for (StartingCMStepContainer *starting : startingCMStepContainerList) starting->print();
    dprintfx(DBG_SCHEDULE, "BF PR: PreemptPendingSet: \n");
    for (PreemptPendingCMStepContainer *victim : preemptPendingCMStepContainerSet) victim->print();
}

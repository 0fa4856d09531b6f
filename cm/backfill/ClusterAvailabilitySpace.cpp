// What every availability space shares: its iterator, the whole-range move
// the preemption space uses, and the trial placement that keeps the lowest
// fitting position.
#include "cm/backfill/ClusterAvailabilitySpace.h"

#include "cm/backfill/Hard.h"
#include "cm/backfill/ResourceUpdatingContainer.h"
#include "cm/core/cm.h"
#include "cm/place/Accumulator.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// Dereferencing an iterator first moves the space to that position and then asks the scheduler to
// place the step there. _index records which containers are applied, so a move works only on the
// difference between the old and the new position. Retrieval has to come first, because moves and
// trials read the containers it builds. A fit at a lower position replaces the best one; its
// placement is held by one reference, dropped on replacement, reset or free.
const char *const STEPPATH_LOCK = "global_steppath";
const char *const COLLECTION_LOCK = "JobStartPreemptCollection";

bool dpOn() {
    return RASModule::getDefRASModule()->isEnabledDP();
}

// The RAS message a space's trials report into: the preemption one for the
// preemption space, the top-dog one for the cycle's.
RASMsg *trialMsg(cmStep *step, ClusterAvailabilitySpace::_clusterAvailabilitySpaceType kind) {
    if (step == nullptr) return nullptr;
    return kind == ClusterAvailabilitySpace::PM ? step->preemptRASMsg : step->topdogRASMsg;
}

// The step's text for its caller goes to the trial's message and is cleared.
void handOverExtraText(cmStep *step, ClusterAvailabilitySpace::_clusterAvailabilitySpaceType kind) {
    // The text is cleared even when there is no message to take it, so it can't run into the
    // report of the next trial.
    if (step == nullptr) return;
    if (RASMsg *msg = trialMsg(step, kind)) msg->appendRawData("%s", step->extraRASMsg().c_str());
    step->clearextraRASMsg();
}

}  // namespace

int ClusterAvailabilitySpaceIter::operator*() const {
    // Both calls are virtual and their order matters: the trial sees the timeline as the move left
    // it.
    _cas->setCurrentIndex(*this);
    return _cas->solutionExistsAtCurrentIndex();
}

ClusterAvailabilitySpace::ClusterAvailabilitySpace(cmStep *step, Hard *scheduler)
    : cm_step(step), hardScheduler(scheduler) {}

ClusterAvailabilitySpace::~ClusterAvailabilitySpace() {
    // Named with its class because a destructor never dispatches to a derived override; a derived
    // space's own lists are not touched here.
    ClusterAvailabilitySpace::freeAllocatedData();
}

void ClusterAvailabilitySpace::initialize() {
    retrieveResourceContainers();
    // Set directly rather than through setCurrentIndex: freshly retrieved containers have nothing
    // applied that would need undoing.
    _index = -1;
}

void ClusterAvailabilitySpace::setCurrentIndex(ClusterAvailabilitySpaceIter it) {
    const int p = it._index;
    dprintfx(DBG_SCHEDULE, "BF PR: cas::setCurrentIndex(thisIndex=%d, lastIndex=%d)\n", p, _index);
    // Staying at the same position must do nothing, or the same containers would be applied twice.
    if (p == _index || solutionCannotExist || resource_containers == nullptr) return;
    if (cm_step != nullptr && type() == PM && dpOn()) {
        if (p == total_resource_containers - 1) {
            if (_index == -1) cm_step->extraRASMsg("preempt all preemptable steps");
        } else {
            string text;
            dprintfToBuf(text, "preempt [%d,%d] ", 0, p);
            cm_step->extraRASMsg(text.c_str());
        }
    }
    // Position p means containers 0 to p are applied. Going from 1 to 4 increases 2, 3 and 4;
    // going back from 4 to 1 decreases the same three, so the amounts return to where they were.
    if (p > _index) {
        for (int i = _index + 1; i <= p; i++) (*resource_containers)[i]->increaseVirtualResources();
    } else {
        for (int i = p + 1; i <= _index; i++) (*resource_containers)[i]->decreaseVirtualResources();
    }
    _index = p;
}

void ClusterAvailabilitySpace::reset() {
    // Goes through the virtual move, so whatever is applied gets undone; assigning _index alone
    // would leave it on the timeline.
    setCurrentIndex(ClusterAvailabilitySpaceIter(-1, this));
}

void ClusterAvailabilitySpace::resetSchedulingState() {
    if (bestSolutionAccumulator != nullptr) bestSolutionAccumulator->rel_ref(__PRETTY_FUNCTION__);
    bestSolutionAccumulator = nullptr;
    // Larger than any real position, so the next fit, wherever it is, counts as lower and is kept.
    // setStep does not clear the result, so call this before trying another step.
    bestSolutionIndex = NO_SOLUTION_INDEX;
}

int ClusterAvailabilitySpace::solutionExistsAtCurrentIndex() {
    const bool dp = dpOn();
    if (solutionCannotExist) {
        if (dp) {
            if (RASMsg *msg = trialMsg(cm_step, type()))
                msg->appendRawData("solution Cannot Exist");
        }
        return 0;
    }
    // The best position has already been shown to fit, so it is answered without a second
    // placement.
    if (bestSolutionIndex == _index) return 1;
    lastScheduleStepIndex = _index;
    // Only this kind needs the text here; the preemption space wrote its own during the move.
    if (dp && cm_step != nullptr && type() == VS) {
        string text;
        dprintfToBuf(text, "topdog check %d", _index);
        cm_step->extraRASMsg(text.c_str());
    }
    Accumulator *acc = nullptr;
    // Without a step there is no placement, which counts as not fitting.
    if (cm_step != nullptr) acc = hardScheduler->schedule_step(cm_step, 0);
    dprintfx(DBG_SCHEDULE,
             "BF PR: solutionExistsAtCurrentIndex(), lo,mid,hi,sol?: %2d %2d %2d %s\n", 0, _index,
             total_resource_containers - 1, acc != nullptr ? "T" : "F");
    if (acc == nullptr) {
        if (dp) handOverExtraText(cm_step, type());
        return 0;
    }
    // With a best position of 5, a fit at 3 takes its place, while a fit at 7 still answers 1 but
    // has its placement released.
    if (_index < bestSolutionIndex) {
        if (bestSolutionAccumulator != nullptr)
            bestSolutionAccumulator->rel_ref(__PRETTY_FUNCTION__);
        bestSolutionIndex = _index;
        // Position -1 is now itself.
        bestSolutionTime = _index >= 0 ? (*resource_containers)[_index]->getExpectedEndTime()
                                       : virtual_spaces().getTimeAtVirtualSpace(0);
        bestSolutionAccumulator = acc;
    } else {
        acc->rel_ref("del solutionAccumulator");
    }
    if (dp) handOverExtraText(cm_step, type());
    return 1;
}

void ClusterAvailabilitySpace::freeAllocatedData() {
    if (bestSolutionAccumulator != nullptr) bestSolutionAccumulator->rel_ref(__PRETTY_FUNCTION__);
    bestSolutionAccumulator = nullptr;
    if (resource_containers != nullptr) {
        for (ResourceUpdatingContainer *c : *resource_containers) delete c;
        delete resource_containers;
        resource_containers = nullptr;
    }
}

ClusterAvailabilitySpaceIter ClusterAvailabilitySpace::nextInterference(
    ClusterAvailabilitySpaceIter it, int d, time_t limit) {
    // Ends 100, 200 and 300 with d 50 and limit 260 give 150, 250 and 350, so the result is index
    // 2. The space itself is not moved.
    int i = it._index < 0 ? 0 : it._index;
    while (i < total_resource_containers &&
           (*resource_containers)[i]->getExpectedEndTime() + d <= limit)
        i++;
    return {i, this};
}

void ClusterAvailabilitySpace::exchangeLocksForStepPath(JobStartPreemptCollection *coll,
                                                        cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    // The held locks are released first, so that the outer lock is never waited for while an inner
    // one is held. Other threads can get in between, so state read under the old locks may have
    // changed.
    if (step != nullptr) ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    ZV_LOCK_RELEASE(coll->lock, COLLECTION_LOCK);
    ZV_LOCK_READ(cm::thecm->global_steppath.lock, STEPPATH_LOCK);
    ZV_LOCK_WRITE(coll->lock, COLLECTION_LOCK);
    if (step != nullptr) ZV_STEP_LOCK_READ_PROMOTABLE(step->stepLock(), step->id());
}

void ClusterAvailabilitySpace::releaseStepPath() NO_THREAD_SAFETY_ANALYSIS {
    // Only the path's lock goes; the collection's and the step's stay with the caller.
    ZV_LOCK_RELEASE(cm::thecm->global_steppath.lock, STEPPATH_LOCK);
}

ResourceUpdatingContainer *ClusterAvailabilitySpace::getResourceContainer(int i) const {
    if (resource_containers == nullptr || i < 0 || i >= total_resource_containers) return nullptr;
    return (*resource_containers)[i];
}

// Placeholder until the availability spaces are built: every operation
// refuses and says so; a space holds no container and finds no solution.
#include "cm/backfill/ClusterAvailabilitySpace.h"

#include "cm/backfill/ResourceUpdatingContainer.h"
#include "lib/fwork/Debug.h"

namespace {
void notBuilt(const char *what) {
    dprintfx(DBG_ALWAYS, "%s is not built yet.\n", what);
}
}  // namespace

int ClusterAvailabilitySpaceIter::operator*() const {
    notBuilt(__PRETTY_FUNCTION__);
    return 0;
}

ClusterAvailabilitySpace::ClusterAvailabilitySpace(cmStep *step, Hard *scheduler)
    : cm_step(step), hardScheduler(scheduler) {}
ClusterAvailabilitySpace::~ClusterAvailabilitySpace() {}
void ClusterAvailabilitySpace::initialize() {
    notBuilt(__PRETTY_FUNCTION__);
}
void ClusterAvailabilitySpace::setCurrentIndex(ClusterAvailabilitySpaceIter) {
    notBuilt(__PRETTY_FUNCTION__);
}
void ClusterAvailabilitySpace::reset() {
    notBuilt(__PRETTY_FUNCTION__);
}
void ClusterAvailabilitySpace::resetSchedulingState() {
    notBuilt(__PRETTY_FUNCTION__);
}
int ClusterAvailabilitySpace::solutionExistsAtCurrentIndex() {
    notBuilt(__PRETTY_FUNCTION__);
    return 0;
}
void ClusterAvailabilitySpace::freeAllocatedData() {
    notBuilt(__PRETTY_FUNCTION__);
}
ClusterAvailabilitySpaceIter ClusterAvailabilitySpace::nextInterference(
    ClusterAvailabilitySpaceIter, int, time_t) {
    notBuilt(__PRETTY_FUNCTION__);
    return end();
}
ResourceUpdatingContainer *ClusterAvailabilitySpace::getResourceContainer(int) const {
    notBuilt(__PRETTY_FUNCTION__);
    return nullptr;
}

ClusterAvailabilityVSpace::~ClusterAvailabilityVSpace() {}
void ClusterAvailabilityVSpace::setCurrentIndex(ClusterAvailabilitySpaceIter) {
    notBuilt(__PRETTY_FUNCTION__);
}
void ClusterAvailabilityVSpace::retrieveResourceContainers() {
    notBuilt(__PRETTY_FUNCTION__);
}
void ClusterAvailabilityVSpace::freeAllocatedData() {
    notBuilt(__PRETTY_FUNCTION__);
}
void ClusterAvailabilityVSpace::addResourceContainer(ResourceUpdatingContainer *c) {
    notBuilt(__PRETTY_FUNCTION__);
    delete c;
}
bool ClusterAvailabilityVSpace::removeResourceContainer(int) {
    notBuilt(__PRETTY_FUNCTION__);
    return false;
}
int ClusterAvailabilityVSpace::findStartingCMStepContainer(cmStep *) {
    return -1;
}
int ClusterAvailabilityVSpace::findCMStepContainer(cmStep *) {
    return -1;
}
int ClusterAvailabilityVSpace::findTopDogContainer(TopDog *) {
    return -1;
}
int ClusterAvailabilityVSpace::findCMReservationContainer(long, string) {
    return -1;
}
int ClusterAvailabilityVSpace::findSchedWindowAllocationContainer(SchedWindowAllocation *) {
    return -1;
}
int ClusterAvailabilityVSpace::computeIndexAtTime(long) {
    notBuilt(__PRETTY_FUNCTION__);
    return -1;
}
void ClusterAvailabilityVSpace::printRASMsg() {
    notBuilt(__PRETTY_FUNCTION__);
}
void ClusterAvailabilityVSpace::printResourceContainers() {
    notBuilt(__PRETTY_FUNCTION__);
}

// Placeholder until the resource-updating containers are built: every
// operation refuses and says so.
#include "cm/backfill/ResourceUpdatingContainer.h"

#include "cm/backfill/ResourceAllocation.h"
#include "lib/fwork/Debug.h"

namespace {
void notBuilt(const char *what) {
    dprintfx(DBG_ALWAYS, "%s is not built yet.\n", what);
}
}  // namespace

int ResourceUpdatingContainer::lastSpaceBefore(time_t) {
    notBuilt(__PRETTY_FUNCTION__);
    return 0;
}

ResourceUpdatingContainerList::~ResourceUpdatingContainerList() {
    for (ResourceUpdatingContainer *c : *this) delete c;
}
void ResourceUpdatingContainerList::increaseVirtualResources() {
    notBuilt(__PRETTY_FUNCTION__);
}
void ResourceUpdatingContainerList::decreaseVirtualResources() {
    notBuilt(__PRETTY_FUNCTION__);
}
void ResourceUpdatingContainerList::increaseVirtualResources(int, int) {
    notBuilt(__PRETTY_FUNCTION__);
}
void ResourceUpdatingContainerList::decreaseVirtualResources(int, int) {
    notBuilt(__PRETTY_FUNCTION__);
}
void ResourceUpdatingContainerList::dprintfMe() {
    notBuilt(__PRETTY_FUNCTION__);
}

ResourceUpdatingCMStepContainer::ResourceUpdatingCMStepContainer(cmStep *step, time_t start,
                                                                 time_t end,
                                                                 _backfill_preempt_method method)
    : cm_step(step), _end_time(end), _start_time(start), preemptMethod(method) {
    notBuilt(__PRETTY_FUNCTION__);
}
ResourceUpdatingCMStepContainer::~ResourceUpdatingCMStepContainer() {}
void ResourceUpdatingCMStepContainer::increaseVirtualResources() {
    notBuilt(__PRETTY_FUNCTION__);
}
void ResourceUpdatingCMStepContainer::decreaseVirtualResources() {
    notBuilt(__PRETTY_FUNCTION__);
}
void ResourceUpdatingCMStepContainer::increaseVirtualResources(int, int) {
    notBuilt(__PRETTY_FUNCTION__);
}
void ResourceUpdatingCMStepContainer::decreaseVirtualResources(int, int) {
    notBuilt(__PRETTY_FUNCTION__);
}
string ResourceUpdatingCMStepContainer::name() {
    return string("");
}
void ResourceUpdatingCMStepContainer::dprintfMe() {
    notBuilt(__PRETTY_FUNCTION__);
}

ResourceUpdatingStartingCMStepContainer::ResourceUpdatingStartingCMStepContainer(
    StartingCMStepContainer *starting, time_t start, time_t end)
    : s_step_c(starting), _start_time(start), expectedEndTime(end), preemptMethod(TERMINATE) {
    notBuilt(__PRETTY_FUNCTION__);
}
void ResourceUpdatingStartingCMStepContainer::increaseVirtualResources() {
    notBuilt(__PRETTY_FUNCTION__);
}
void ResourceUpdatingStartingCMStepContainer::decreaseVirtualResources() {
    notBuilt(__PRETTY_FUNCTION__);
}
void ResourceUpdatingStartingCMStepContainer::increaseVirtualResources(int, int) {
    notBuilt(__PRETTY_FUNCTION__);
}
void ResourceUpdatingStartingCMStepContainer::decreaseVirtualResources(int, int) {
    notBuilt(__PRETTY_FUNCTION__);
}
string ResourceUpdatingStartingCMStepContainer::name() {
    return string("");
}
void ResourceUpdatingStartingCMStepContainer::dprintfMe() {
    notBuilt(__PRETTY_FUNCTION__);
}

time_t ResourceUpdatingTopDogContainer::getStartTime() {
    return top_dog->getStartTime();
}
time_t ResourceUpdatingTopDogContainer::getExpectedEndTime() {
    return top_dog->expectedEndTime();
}
void ResourceUpdatingTopDogContainer::increaseVirtualResources() {
    notBuilt(__PRETTY_FUNCTION__);
}
void ResourceUpdatingTopDogContainer::decreaseVirtualResources() {
    notBuilt(__PRETTY_FUNCTION__);
}
void ResourceUpdatingTopDogContainer::increaseVirtualResources(int, int) {
    notBuilt(__PRETTY_FUNCTION__);
}
void ResourceUpdatingTopDogContainer::decreaseVirtualResources(int, int) {
    notBuilt(__PRETTY_FUNCTION__);
}
string ResourceUpdatingTopDogContainer::name() {
    return string("");
}
void ResourceUpdatingTopDogContainer::dprintfMe() {
    notBuilt(__PRETTY_FUNCTION__);
}
time_t ResourceUpdatingTopDogContainer::getExpectedEndTime(cmStep *) {
    notBuilt(__PRETTY_FUNCTION__);
    return 0;
}

void ResourceUpdatingCMReservationContainer::dprintfMe() {
    notBuilt(__PRETTY_FUNCTION__);
}

time_t ResourceUpdatingSchedWindowAllocationContainer::getStartTime() {
    notBuilt(__PRETTY_FUNCTION__);
    return 0;
}
void ResourceUpdatingSchedWindowAllocationContainer::increaseVirtualResources() {
    notBuilt(__PRETTY_FUNCTION__);
}
void ResourceUpdatingSchedWindowAllocationContainer::decreaseVirtualResources() {
    notBuilt(__PRETTY_FUNCTION__);
}
void ResourceUpdatingSchedWindowAllocationContainer::increaseVirtualResources(int, int) {
    notBuilt(__PRETTY_FUNCTION__);
}
void ResourceUpdatingSchedWindowAllocationContainer::decreaseVirtualResources(int, int) {
    notBuilt(__PRETTY_FUNCTION__);
}
string ResourceUpdatingSchedWindowAllocationContainer::name() {
    return string("");
}
void ResourceUpdatingSchedWindowAllocationContainer::dprintfMe() {
    notBuilt(__PRETTY_FUNCTION__);
}

time_t SchedWindowAllocation::expectedEndTime() {
    notBuilt(__PRETTY_FUNCTION__);
    return 0;
}
ResourceUpdatingContainer *SchedWindowAllocation::createResourceUpdatingContainer() {
    notBuilt(__PRETTY_FUNCTION__);
    return nullptr;
}

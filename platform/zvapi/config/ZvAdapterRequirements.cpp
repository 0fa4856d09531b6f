// An adapter's requirements: tasks, and for a switch adapter the windows
// of US usages, added up and then applied as one change; and the copy of
// its amounts into a new virtual space.
#include "lib/config/ZvAdapter.h"

// Must run before the amounts of a new request are added up, or the previous sum is applied along
// with them.
void ZvAdapter::initializeRequirementsOnResources() {
    tasks_in_use.resetRequirement();
}

// The usage is ignored here: the base class counts tasks whatever network they use.
void ZvAdapter::increaseRequirementsOnResources(const ZvNetworkUsage &, int tasks) {
    tasks_in_use.increaseRequirement(tasks);
}

void ZvAdapter::decreaseRequirementsOnResources(const ZvNetworkUsage &, int tasks) {
    tasks_in_use.decreaseRequirement(tasks);
}

void ZvAdapter::increaseVirtualResourcesByRequirements() {
    tasks_in_use.increaseVirtualResourcesByRequirements();
}

void ZvAdapter::decreaseVirtualResourcesByRequirements() {
    tasks_in_use.decreaseVirtualResourcesByRequirements();
}

void ZvAdapter::decreaseRealResourcesByRequirements() {
    tasks_in_use.decreaseRealResourcesByRequirements();
}

void ZvAdapter::initializeVirtualResources(int space) {
    tasks_in_use.resetVirtual(space);
}

// Both sums are cleared together; a leftover window sum would be applied with the next tasks.
void ZvSwitchAdapter::initializeRequirementsOnResources() {
    ZvAdapter::initializeRequirementsOnResources();
    windows_in_use.resetRequirement();
}

// Three tasks of a US usage with 2 windows each add 3 to the tasks and 6 to the windows; other
// usages add tasks alone.
void ZvSwitchAdapter::increaseRequirementsOnResources(const ZvNetworkUsage &usage, int tasks) {
    ZvAdapter::increaseRequirementsOnResources(usage, tasks);
    if (usage.getSubsystem() == ZvNetworkUsage::US)
        windows_in_use.increaseRequirement(tasks * usage.getNumberOfWindowsPerTask());
}

// Cancels an earlier increase only when given the same usage and task count, since the window
// amount is worked out anew.
void ZvSwitchAdapter::decreaseRequirementsOnResources(const ZvNetworkUsage &usage, int tasks) {
    ZvAdapter::decreaseRequirementsOnResources(usage, tasks);
    if (usage.getSubsystem() == ZvNetworkUsage::US)
        windows_in_use.decreaseRequirement(tasks * usage.getNumberOfWindowsPerTask());
}

// Applies both sums, so that virtual tasks and virtual windows change in step.
void ZvSwitchAdapter::increaseVirtualResourcesByRequirements() {
    ZvAdapter::increaseVirtualResourcesByRequirements();
    windows_in_use.increaseVirtualResourcesByRequirements();
}

void ZvSwitchAdapter::decreaseVirtualResourcesByRequirements() {
    ZvAdapter::decreaseVirtualResourcesByRequirements();
    windows_in_use.decreaseVirtualResourcesByRequirements();
}

void ZvSwitchAdapter::decreaseRealResourcesByRequirements() {
    ZvAdapter::decreaseRealResourcesByRequirements();
    windows_in_use.decreaseRealResourcesByRequirements();
}

// Both counters are prepared for the same space, so that tasks and windows there start from
// matching states.
void ZvSwitchAdapter::initializeVirtualResources(int space) {
    ZvAdapter::initializeVirtualResources(space);
    windows_in_use.resetVirtual(space);
}

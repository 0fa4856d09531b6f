/*
 * Passes each operation on a resource's requirements to the amount kept in its current usage(),
 * which does the actual counting and bounding.
 */
#include "lib/config/ZvResource.h"

void ZvResource::initializeRequirementsOnResources() {
    usage().amount.resetRequirement();
}

uint64_t ZvResource::requirement() {
    return usage().amount.getBoundedAmountRequirement();
}

void ZvResource::increaseVirtualResourcesByRequirements() {
    usage().amount.increaseVirtualResourcesByRequirements();
}

void ZvResource::decreaseVirtualResourcesByRequirements() {
    usage().amount.decreaseVirtualResourcesByRequirements();
}

#include "cm/backfill/ClusterAvailabilityPreemptSpace.h"

#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"

void ClusterAvailabilityPreemptSpace::retrieveResourceContainers() {
    dprintfx(DBG_ALWAYS,
             "ClusterAvailabilityPreemptSpace: step %s: collecting preemption candidates is not "
             "built yet; none are offered.\n",
             cm_step->id());
    freeAllocatedData();
    resource_containers = new std::vector<ResourceUpdatingContainer *>();
    total_resource_containers = 0;
    solutionCannotExist = 1;
}

void ClusterAvailabilityPreemptSpace::printRASMsg() {}

void ClusterAvailabilityPreemptSpace::printResourceContainers() {}

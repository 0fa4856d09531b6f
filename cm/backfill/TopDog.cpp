// A top dog's life: its step, its expected end and its container.
#include "cm/backfill/ResourceAllocation.h"
#include "cm/backfill/ResourceUpdatingContainer.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"

TopDog::TopDog(cmStep *step) : cm_step(step) {
    step->setTopDog(this);
    step->get_ref("TopDog::TopDog(cmStep*)");
}

TopDog::~TopDog() {
    cm_step->setTopDog(nullptr);
    cm_step->rel_ref(__PRETTY_FUNCTION__);
}

time_t TopDog::expectedEndTime() {
    return cm_step->expectedEndTime(start_time);
}

ResourceUpdatingContainer *TopDog::createResourceUpdatingContainer() {
    return new ResourceUpdatingTopDogContainer(this, TERMINATE);
}

void TopDog::recordUsage() {
    dprintfx(DBG_ALWAYS, "TopDog::recordUsage is not built yet; top dog %s is not recorded.\n",
             cm_step->id());
}

void TopDog::removeUsage() {
    dprintfx(DBG_ALWAYS, "TopDog::removeUsage is not built yet; top dog %s is not removed.\n",
             cm_step->id());
}

void TopDog::preempt() {
    dprintfx(DBG_ALWAYS, "TopDog::preempt is not built yet; top dog %s is not preempted.\n",
             cm_step->id());
}

// A top dog's life: its step, its expected end, its container, and its
// charges to the lists that name it.
#include "cm/backfill/ClusterAvailabilitySpace.h"
#include "cm/backfill/Hard.h"
#include "cm/backfill/ResourceAllocation.h"
#include "cm/backfill/ResourceUpdatingContainer.h"
#include "cm/backfill/TopDogMachines.h"
#include "cm/core/cm.h"
#include "cm/queue/ClassRec.h"
#include "cm/sched/MachineCheckGeneration.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// A coscheduled job counts once, by its primary step.
bool countsForClass(cmStep *step) {
    // Tested first, so that callers may use class_rec unchecked once the answer is true.
    if (step->class_rec == nullptr) return false;
    // A coscheduled job of three steps adds one to its class, not three. Charge and removal each
    // ask anew, so the answer must stay the same between them or the class total drifts.
    return !(step->stepVars().coschedule() && step->secondary_coschedule_step);
}

}  // namespace

TopDog::TopDog(cmStep *step) : cm_step(step) {
    step->setTopDog(this);
    step->get_ref("TopDog::TopDog(cmStep*)");
}

TopDog::~TopDog() {
    // The step may already carry a newer top dog; that one stays.
    if (cm_step->getTopDog() == this) cm_step->setTopDog(nullptr);
    // Last, because the lines above still use the step, which this reference may be keeping alive.
    cm_step->rel_ref("virtual TopDog::~TopDog()");
}

time_t TopDog::expectedEndTime() {
    // Follows start_time, so a new start moves the end with it.
    return cm_step->expectedEndTime(start_time);
}

ResourceUpdatingContainer *TopDog::createResourceUpdatingContainer() {
    return new ResourceUpdatingTopDogContainer(this, TERMINATE);
}

void TopDog::recordUsage() {
    cm *process = cm::thecm;
    process->resource_allocation_list.insert(this);
    forEachMachineOfStep(cm_step, [this](cmMachine *m) {
        m->top_dogs.insert_last(this);
        machine_check::changed(m);
    });
    if (countsForClass(cm_step)) cm_step->class_rec->total_top_dogs++;
    instances.setReal(0, virtual_spaces().getNumberVirtualSpaces() - 1);
    process->getClusterAvailabilityVSpace()->addResourceContainer(
        createResourceUpdatingContainer());
    // Set again although the constructor did so: removeUsage clears it, and the same top dog may
    // be charged once more.
    cm_step->setTopDog(this);
}

void TopDog::removeUsage() {
    cm *process = cm::thecm;
    int at = process->resource_allocation_list.locate(this, 0);
    if (at >= 0) process->resource_allocation_list.fast_remove(at);
    forEachMachineOfStep(cm_step, [this](cmMachine *m) {
        // A machine listed by two nodes is visited twice when charging and so holds this top dog
        // twice. The first visit here takes off both entries and the second finds none.
        while (m->top_dogs.delete_elem(this) != nullptr) {
        }
        machine_check::changed(m);
    });
    // Not tied to what was found on the lists, so each removal must follow one recordUsage.
    if (countsForClass(cm_step)) cm_step->class_rec->total_top_dogs--;
    ClusterAvailabilityVSpace *cas = process->getClusterAvailabilityVSpace();
    int i = cas->findTopDogContainer(this);
    if (i < 0) {
        dprintfx(DBG_ALWAYS, "ERROR: TopDog::removeUsage() did not find %s in CAS\n",
                 cm_step->id());
        cm_step->setTopDog(nullptr);
        return;
    }
    cas->removeResourceContainer(i);
    dprintfx(DBG_DETAIL, "BF PR: %s (td) removed from CAS\n", cm_step->id());
    cm_step->setTopDog(nullptr);
}

void TopDog::preempt() {
    // Comes first so that the emptiness test below sees the timeline without this top dog. The
    // object itself is not deleted here.
    removeUsage();
    Hard *hard = dynamic_cast<Hard *>(cm::thecm->the_scheduler);
    if (hard != nullptr && hard->isEmptyVirtualSpace(virtual_space))
        hard->removeVirtualSpace(virtual_space);
}

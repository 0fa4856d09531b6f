/*
 * Ties the step's lifetime to the pair's; the machine pointer is merely copied.
 */
#include "cm/timed/RejectedStepMach.h"

#include "cm/step/cmStep.h"

RejectedStepMach::RejectedStepMach(cmStep *step, cmMachine *machine)
    : cm_step(step), cm_machine(machine), reject_stamp{0, 0} {
    cm_step->get_ref("");
}

RejectedStepMach::~RejectedStepMach() {
    cm_step->rel_ref("");
}

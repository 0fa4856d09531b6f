/*
 * Finds how many instances a machine's adapters can serve for a step, walking them against copies
 * of its requirements; a failure is recorded under the machine's name and answered with 0.
 */
#include <memory>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/SchedStructs.h"
#include "cm/sched/AdapterChecks.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvError.h"

int cm::check_adapter_usage(cmStep *step, Node *node, Machine_Allocation *mach_alloc,
                            ZvAdapter::_can_service_when when, int) {
    AdapterReqCopies copies(step);
    AdapterWalk walk =
        walkAdapters(step, node, mach_alloc, copies.reqs, copies.originals, when, -1);
    // Owned before the early return, so the errors are freed on both ways out.
    std::unique_ptr<ZvError> errors(walk.errors);
    if (walk.served) return walk.instances;
    cmMachine *machine = mach_alloc->cm_machine;
    dprintfx(DBG_SCHEDULE,
             "%s: adapters on machine %s cannot service adapter requirements for step.\n",
             step->id(), machine->name());
    recordAdapterReason(machine->name());
    if (errors) errors->explain(DBG_SCHEDULE);
    return 0;
}

/*
 * Checks, just before a job starts, whether the machines allocated to a node can give the step its
 * processors and adapters now. The static tests tell what an allocation still lacks, and do_work
 * puts the questions to the scheduler machine by machine. The first failure ends the walk and its
 * code goes back in the result item.
 */
#include "cm/timed/CompleteUsageWorkItem.h"

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/place/SchedStructs.h"
#include "cm/sched/Scheduler.h"
#include "cm/sched/SchedulerMachineAffinity.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/job/Node.h"

namespace {

// Called from the initializer list so that the tests come before *allocs is dereferenced. Members
// are initialized in the order of their declaration, so cm_step must stay declared ahead of
// machine_list.
cmStep *checked(cmStep *step, const std::vector<Machine_Allocation *> *allocs) {
    auto fatal = [](const char *text) {
        zvexcept_set("cm/cmStep", __LINE__, 1);
        zvexcept("%s\n", text);
    };
    if (step == nullptr) fatal("CompleteUsageWorkItem received a NULL cmStep pointer.");
    if (allocs == nullptr) fatal("CompleteUsageWorkItem received a NULL mlist pointer.");
    return step;
}

}  // namespace

CompleteUsageWorkItem::CompleteUsageWorkItem(cmStep *step,
                                             const std::vector<Machine_Allocation *> *allocs,
                                             Node *n, const bool &go)
    : cm_step(checked(step, allocs)),
      machine_list(*allocs),
      node(n),
      continue_processing(go),
      step_req(step) {
    // Only the step is referenced here; the node and the allocations must be kept alive by the
    // caller until the item has run.
    cm_step->get_ref(__PRETTY_FUNCTION__);
}

CompleteUsageWorkItem::~CompleteUsageWorkItem() {
    cm_step->rel_ref(__PRETTY_FUNCTION__);
}

// Processors already chosen are not asked for again.
bool CompleteUsageWorkItem::needsCpus(cmStep *step, Machine_Allocation *alloc) {
    return alloc->cpuUsages().empty() && rsetTestApplies(step, alloc->cm_machine);
}

// do_work does not use this test: it checks the adapters even of an allocation that already has
// some.
bool CompleteUsageWorkItem::needsAdapters(cmStep *step, Machine_Allocation *alloc) {
    return step->adapterReqCount() > 0 && alloc->adapterAllocationCount() == 0;
}

ResultItem *CompleteUsageWorkItem::do_work() {
    Scheduler *scheduler = cm::thecm->the_scheduler;
    // A step that requires SNI affinity skips the separate adapter check below.
    const bool adapters =
        cm_step->adapterReqCount() > 0 && cm_step->rsetReq().mcmReq.sniAffinity != MCM_SNI_REQ;
    int code = 0;
    for (Machine_Allocation *alloc : machine_list) {
        // Tested before each machine. Stopping here leaves the code at 0, so 0 means that no
        // failure was found, not that every machine was looked at.
        if (!continue_processing) break;
        cmMachine *machine = alloc->cm_machine;
        dprintfx(DBG_SCHEDULE, "completeUsageDataForJobStart is looking at mach %s\n",
                 machine->name());
        if (needsCpus(cm_step, alloc)) {
            int ins_met = 0;
            int rc = scheduler->check_rset_usage(node, alloc, ZvAdapter::NOW, ins_met);
            // ins_met alone decides; rc only goes into the log.
            if (ins_met == 0) {
                dprintfx(DBG_SCHEDULE,
                         "AFNT : RSET check fails on machine %s for step %s, rc = %d.\n",
                         machine->name(), cm_step->id(), rc);
                // With affinity merely preferred, the machine goes on to the adapter check as if
                // the processors had been found.
                if (!affinityOnlyPreferred(cm_step)) {
                    code = -2;
                    break;
                }
                dprintfx(DBG_SCHEDULE,
                         "AFNT : still returning success since affinity is requested as "
                         "preference.\n");
            }
        }
        if (adapters && scheduler->check_adapter_usage(cm_step, node, alloc, step_req.reqs,
                                                       ZvAdapter::NOW, 2) == 0) {
            dprintfx(DBG_SCHEDULE,
                     "Machine %s does not have free adapter to run the job step %s.\n",
                     machine->name(), cm_step->id());
            // If the second of three machines has no free adapter, the third is not looked at and
            // the result is -3; a processor failure gives -2.
            code = -3;
            break;
        }
    }
    return new CompleteUsageResultItem(code);
}

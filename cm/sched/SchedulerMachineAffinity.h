// What the resource check and the free-slot count share: the step's
// affinity request and the step's run-class record on a machine.
#pragma once

#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"

class RunClassRec;

// The step asks for processor-core affinity.
inline bool asksCoreAffinity(cmStep *step) {
    return step->rsetReq().pcoreReq.pcoreCnt > 0;
}
// The machine or the step takes part in resource-set binding.
inline bool rsetTestApplies(cmStep *step, cmMachine *machine) {
    return machine->get_rset_support_type() != RSET_NONE || step->rsetReq().type != RSET_NONE ||
           asksCoreAffinity(step);
}
// The affinity is only a preference: no core affinity, and either memory
// preferred without SNI required, or SNI preferred without memory required.
inline bool affinityOnlyPreferred(cmStep *step) {
    const McmReq &mcm = step->rsetReq().mcmReq;
    return !asksCoreAffinity(step) &&
           ((mcm.memAffinity == MCM_MEM_PREF && mcm.sniAffinity != MCM_SNI_REQ) ||
            (mcm.sniAffinity == MCM_SNI_PREF && mcm.memAffinity != MCM_MEM_REQ));
}
// The machine's record of the step's class, walked in key order; or null.
RunClassRec *stepRunClass(cmStep *step, cmMachine *machine);

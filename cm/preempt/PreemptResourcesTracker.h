// The preempted-resource tracker's marks on the machines of a step. The
// tracker's requirement bookkeeping is not built yet; only the marks are.
#pragma once

#include <string>
#include <vector>

#include "cm/backfill/Hard.h"
#include "lib/util/Hashtable.h"
#include "lib/util/MachineNameHash.h"

class cmMachine;
class cmStep;

class PreemptResourcesTracker {
public:
    // Set to 1, or to 0, requirementsOnResourcesMark of every machine of
    // the step's nodes. The caller holds the queues lock, which keeps the
    // marks to one user at a time.
    static void markMachinesOf(cmStep *step);
    static void unmarkMachinesOf(cmStep *step);

    // The tracker's calls made by the start accounting, in order. Its
    // requirement bookkeeping and charge are not built yet: each call is
    // only recorded (recordedCalls), and the charge of real resources marks
    // the step REAL_RESOURCES_STEP and logs that nothing was charged.
    static void lockMachinesOfStep(cmStep *step, bool migration);
    static void unlockMachinesOfStep(cmStep *step, bool migration);
    static void initializeRequirementsOnResources(cmStep *step);
    static void increaseRequirementsOnResourcesByStep(cmStep *step);
    static void decreaseRealResourcesByStep(cmStep *step, bool migration);
    // ---- the virtual charge the placement reads ----
    // Machines a caller has locked already, by name.
    typedef Hashtable<string, cmMachine *, machNameHash<string>, nmEqualTo<string>> LockedMachines;
    // Write-locks every machine the step runs on that locked does not hold
    // yet (entering it there); all_coscheduled false: this step only.
    static void lockMachinesOf(cmStep *step, LockedMachines *locked, bool all_coscheduled);
    // Releases the locks lockMachinesOf(step, null, ...) took.
    static void unlockMachinesOf(cmStep *step);
    // Takes the step's needs under method from (decrease) or gives them
    // back to (increase) every per-space amount from the current through
    // the last interfering virtual space. Expects the machines' locks.
    static void decreaseVirtualResourcesBy(cmStep *step, _backfill_preempt_method method,
                                           bool all_coscheduled);
    static void increaseVirtualResourcesBy(cmStep *step, _backfill_preempt_method method,
                                           bool all_coscheduled);
    // Sets the requirement amounts afresh before a resume test.
    static void initializeRequirementsOnResources(cmStep *step, _backfill_preempt_method method,
                                                  bool all_coscheduled);

    // "name(step id)" per call; its own lock.
    static std::vector<std::string> recordedCalls();
    static void clearRecordedCalls();
};

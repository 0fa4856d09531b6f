// The preempted-resource tracker's marks on the machines of a step. The
// tracker's requirement bookkeeping is not built yet; only the marks are.
#pragma once

#include <string>
#include <vector>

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
    // "name(step id)" per call; its own lock.
    static std::vector<std::string> recordedCalls();
    static void clearRecordedCalls();
};

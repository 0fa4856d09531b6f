// The preempted-resource tracker's marks on the machines of a step. The
// tracker's requirement bookkeeping is not built yet; only the marks are.
#pragma once

class cmStep;

class PreemptResourcesTracker {
public:
    // Set to 1, or to 0, requirementsOnResourcesMark of every machine of
    // the step's nodes. The caller holds the queues lock, which keeps the
    // marks to one user at a time.
    static void markMachinesOf(cmStep *step);
    static void unmarkMachinesOf(cmStep *step);
};

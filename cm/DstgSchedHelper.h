// The data-staging helper of the backfill scheduler, one per process,
// made on first use. Only steps without data staging are served so far.
#pragma once

class cmStep;

class DstgSchedHelper {
public:
    static DstgSchedHelper *theInstance();

    // 1 when the step may be admitted now. A data-staging step is admitted
    // too, with a log line that its staging dependencies are not built yet.
    int evaluateDstgDependency(cmStep *step);
    // Drops a finished data-staging step from its job's staging
    // dependencies; a step without staging has none.
    void checkDstgDependentSteps(cmStep *step);

private:
    DstgSchedHelper() {}
};

// The data-staging scheduling object of the backfill cycle: the windows it
// plans data staging in. The windows themselves are not built yet: the
// object holds none.
#pragma once

#include "lib/thread/Semaphore.h"

class cmStep;

class DstgSchedHelper {
public:
    static DstgSchedHelper *theInstance();
    // Takes "_schedWindowListLock" for read.
    int countOfSchedWindows();
    // Drops every window under "_schedWindowListLock" held for write.
    void removeAllSchedWindows();
    // Drops a finished data-staging step from its job's staging
    // dependencies; a step without staging has none.
    void checkDstgDependentSteps(cmStep *step);
    // 1 when the step may be counted as queued now; 0 when it was filed in
    // its user-in-class and group-in-class not-queued queues to wait for
    // its staging steps. Waiting is not built yet: a step that names
    // staging steps is admitted, and the log says so.
    int evaluateDstgDependency(cmStep *step);

private:
    DstgSchedHelper() : _schedWindowListLock(1, 0, Semaphore::SEM_DEFAULT) {}
    Semaphore _schedWindowListLock;
};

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

private:
    DstgSchedHelper() : _schedWindowListLock(1, 0, Semaphore::SEM_DEFAULT) {}
    Semaphore _schedWindowListLock;
};

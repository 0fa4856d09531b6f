// The one collection of starting and preempt-pending steps of the backfill
// scheduler; its lock is traced as "JobStartPreemptCollection".
#pragma once

#include "lib/thread/Semaphore.h"

class Hard;
class cmStep;

class JobStartPreemptCollection {
public:
    // Made on first use; lives as long as the process.
    static JobStartPreemptCollection *theInstance();

    // Around the requeue of a step that ended terminated, with lock held
    // for write: the first returns the step's position among the starting
    // steps (-1 when it is not one), the second takes it back.
    int terminateSuccessEventHandler(cmStep *step);
    void postTerminateSuccessEventHandler(cmStep *step, int position);
    // A step reported started or resumed, and one reported preempted; with
    // lock held for write.
    void startSuccessEventHandler(cmStep *step);
    void preemptSuccessEventHandler(cmStep *step);

    Semaphore lock;
    Hard *hard = nullptr;  // the backfill scheduler, once it is made

private:
    JobStartPreemptCollection() : lock(1, 0, Semaphore::SEM_DEFAULT) {}
};

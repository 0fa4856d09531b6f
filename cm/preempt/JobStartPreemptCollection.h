// The one collection of starting and preempt-pending steps of the backfill
// scheduler; its lock is traced as "JobStartPreemptCollection".
#pragma once

#include <ctime>
#include <list>
#include <vector>

#include "cm/backfill/Hard.h"
#include "lib/thread/Semaphore.h"

class cmStep;

// A step the backfill cycle has decided to start, recorded until it runs.
// Holds one reference on its step.
class StartingCMStepContainer {
public:
    StartingCMStepContainer(cmStep *step, _backfill_preempt_method method, time_t created);
    ~StartingCMStepContainer();
    StartingCMStepContainer(const StartingCMStepContainer &) = delete;
    StartingCMStepContainer &operator=(const StartingCMStepContainer &) = delete;

    cmStep *cm_step;
    _backfill_preempt_method preemptMethod;
    time_t creationTime;
};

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

    // With lock held for write: the starting container appended to the
    // list (owned from then on) and, while the cycle's availability space
    // exists and the step is not remove-pending, a STARTING_CM_STEP
    // container from V0's time to the step's expected end added to it.
    void insertStartingCMStepContainer(StartingCMStepContainer *starting) REQUIRES(lock);
    // With lock held for write: the step's starting container taken out
    // of the availability space (when it exists) and out of the list, and
    // deleted; nothing when the step has none.
    void removeStartingCMStep(cmStep *step) REQUIRES(lock);

    // The preemption search's hand-over, with lock held for write: the
    // step recorded to start once its direct victims are preempted, with
    // its indirect victims and the resumed steps among them.
    void addStartingCMStep(cmStep *step, const std::vector<cmStep *> &direct,
                           const std::vector<cmStep *> &indirect,
                           const std::vector<cmStep *> &resumed) REQUIRES(lock);
    // With lock held for write: a starting step chosen as a victim taken
    // out of the list and out of the availability space.
    void preemptStartingCMStep(StartingCMStepContainer *starting) REQUIRES(lock);
    // With lock held: whether the step waits on the to-be-preempted list,
    // or in the preempt-pending set.
    bool findToBePreemptedStep(cmStep *step) REQUIRES_SHARED(lock);
    bool findPreemptPendingStep(cmStep *step) REQUIRES_SHARED(lock);

    Semaphore lock;
    Hard *hard = nullptr;  // the backfill scheduler, once it is made
    // In insertion order; guarded by lock.
    std::list<StartingCMStepContainer *> startingCMStepContainerList;

private:
    JobStartPreemptCollection() : lock(1, 0, Semaphore::SEM_DEFAULT) {}
};

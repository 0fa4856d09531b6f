// The one collection of starting and preempt-pending steps of the backfill
// scheduler; its lock is traced as "JobStartPreemptCollection".
#pragma once

#include <ctime>
#include <list>
#include <set>
#include <vector>

#include "cm/backfill/Hard.h"
#include "lib/job/Preemption.h"
#include "lib/thread/Semaphore.h"

class cmStep;

// A step a starting step waits on to be preempted: at most one per step,
// kept in the collection's preempt-pending set. Holds one reference on its
// step.
class PreemptPendingCMStepContainer {
public:
    explicit PreemptPendingCMStepContainer(cmStep *step);
    ~PreemptPendingCMStepContainer();
    PreemptPendingCMStepContainer(const PreemptPendingCMStepContainer &) = delete;
    PreemptPendingCMStepContainer &operator=(const PreemptPendingCMStepContainer &) = delete;

    // SUSPEND for ZV_PREEMPT_SUSPEND, else TERMINATE.
    _backfill_preempt_method getPreemptMethod() const {
        return preempt_method == ZV_PREEMPT_SUSPEND ? SUSPEND : TERMINATE;
    }

    cmStep *cm_step;
    int preempt_method = ZV_PREEMPT_SUSPEND;  // a preempt_method
    // Set once the container is put on the to-be-preempted list.
    bool on_to_be_preempted_vector = false;
};

// The preempt-pending set's order: by step object, so that a step has at
// most one container and is found by its pointer.
struct lt_pp_container_p {
    using is_transparent = void;
    bool operator()(const PreemptPendingCMStepContainer *a,
                    const PreemptPendingCMStepContainer *b) const {
        return a->cm_step < b->cm_step;
    }
    bool operator()(const PreemptPendingCMStepContainer *a, const cmStep *b) const {
        return a->cm_step < b;
    }
    bool operator()(const cmStep *a, const PreemptPendingCMStepContainer *b) const {
        return a < b->cm_step;
    }
};

// A step the backfill cycle has decided to start, recorded until it runs.
// Holds one reference on its step and on each resumed step; the victims'
// containers belong to the collection's preempt-pending set.
class StartingCMStepContainer {
public:
    StartingCMStepContainer(cmStep *step, _backfill_preempt_method method, time_t created);
    ~StartingCMStepContainer();
    StartingCMStepContainer(const StartingCMStepContainer &) = delete;
    StartingCMStepContainer &operator=(const StartingCMStepContainer &) = delete;

    cmStep *cm_step;
    _backfill_preempt_method preemptMethod;
    time_t creationTime;
    // The steps it preempts itself, those another starting step preempts
    // whose resources it counts on too, and the preempted steps whose held
    // resources it takes over (referenced).
    std::list<PreemptPendingCMStepContainer *> directPreemptDependenceStepList;
    std::list<PreemptPendingCMStepContainer *> indirectPreemptDependenceStepList;
    std::vector<cmStep *> preemptedResumeStepList;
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

    // A step that preempts nothing, placed and assigned (virtually) at V0,
    // started at once through cm::start_step: every step of a coscheduled
    // set, the others locked one at a time. A step whose assigned machines
    // left the server path is given back its assignment and stays waiting.
    // The caller holds the queues lock, lock for read and the step's lock
    // as a promotable read lock, which it gets back so.
    void addStartingCMStep(cmStep *step) REQUIRES_SHARED(lock);
    // The preemption search's hand-over, with lock held for write: a step
    // that is not flagged as possibly preempted and has no victims starts
    // at once, as above; any other is recorded to start once its direct
    // victims are preempted, with its indirect victims and the resumed
    // steps among them (an earlier record of the step is replaced). A
    // direct victim still starting or resuming goes on the to-be-preempted
    // list. No start or preempt order is sent for a recorded step yet.
    void addStartingCMStep(cmStep *step, const std::vector<cmStep *> &direct,
                           const std::vector<cmStep *> &indirect,
                           const std::vector<cmStep *> &resumed) REQUIRES(lock);
    // With lock held for write: a starting step chosen as a victim taken
    // out of the list and out of the availability space, and deleted.
    void preemptStartingCMStep(StartingCMStepContainer *starting) REQUIRES(lock);
    // With lock held: whether the step waits on the to-be-preempted list,
    // or in the preempt-pending set.
    bool findToBePreemptedStep(cmStep *step) REQUIRES_SHARED(lock);
    bool findPreemptPendingStep(cmStep *step) REQUIRES_SHARED(lock);
    // With lock held for write: the step's preempt-pending container, made
    // (method ZV_PREEMPT_SUSPEND) when it has none.
    PreemptPendingCMStepContainer *getPreemptPendingCMStepContainer(cmStep *step) REQUIRES(lock);

    Semaphore lock;
    Hard *hard = nullptr;  // the backfill scheduler, once it is made
    // State below is guarded by lock.
    // In insertion order; owned.
    std::list<StartingCMStepContainer *> startingCMStepContainerList;
    // One per step; owned.
    std::set<PreemptPendingCMStepContainer *, lt_pp_container_p> preemptPendingCMStepContainerSet;
    // Victims whose preemption waits until their own start is reported, in
    // insertion order; members of the preempt-pending set.
    std::vector<PreemptPendingCMStepContainer *> toBePreempted;

private:
    JobStartPreemptCollection() : lock(1, 0, Semaphore::SEM_DEFAULT) {}

public:
    // The switch adapters' window records of a step started by preemption
    // (the first) or of a preempted step resumed so (the second), with its
    // resume list and, with include_dirPreeDepStep, the direct victims of
    // its starting container (nothing without one). The caller holds lock
    // (at least for read), the step's lock, and for write the resume list's
    // steps and, with include_dirPreeDepStep, the direct victims' steps; and
    // for write the machines of the step, of the resume list's steps and,
    // with include_dirPreeDepStep, of the direct victims (one table, in node
    // order), whose adapters hold the records, and the queues lock: the
    // steps whose windows a terminated victim used are found in the step
    // index without its lock and take the step as their preemptor without
    // their own locks.
    void recordPreemptionWindowInfo(cmStep *cm_step,
                                    const std::vector<cmStep *> &preempted_resume_step_list,
                                    bool include_dirPreeDepStep) REQUIRES_SHARED(lock);
    void recordPreemptedResumeByPreemption(cmStep *cm_step,
                                           const std::vector<cmStep *> &preempted_resume_step_list,
                                           bool include_dirPreeDepStep) REQUIRES_SHARED(lock);
};

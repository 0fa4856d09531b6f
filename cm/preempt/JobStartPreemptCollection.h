// The one collection of starting and preempt-pending steps of the backfill
// scheduler; its lock is traced as "JobStartPreemptCollection".
//
// Links go both ways and are kept so by every operation: a victim names at
// most one starting step as its direct preemptor, which lists the victim in
// its direct list; a starting step lists a victim as indirect exactly when
// the victim lists it as an indirect preemptor. A starting step that leaves
// the list tells its victims first, so no container keeps a position of one
// that is gone.
//
// Positions: a starting step's is its list iterator (the list's end stands
// for none); a victim's is its container's address, which stays as long as
// the container is in the set.
#pragma once

#include <ctime>
#include <list>
#include <optional>
#include <set>
#include <vector>

#include "cm/backfill/Hard.h"
#include "lib/fwork/AllCommands.h"
#include "lib/job/Preemption.h"
#include "lib/thread/Semaphore.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

class cmStep;
class PreemptPendingCMStepContainer;
class StartingCMStepContainer;

using StartingPosition = std::list<StartingCMStepContainer *>::iterator;

// A step a starting step waits on to be preempted: at most one per step,
// kept in the collection's preempt-pending set. Holds one reference on its
// step. Its fields are guarded by the collection's lock.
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
    // Marked preempted, or preempted, completed, removed, canceled, vacated
    // or terminated.
    bool isPreempted() const;
    // Running or pending.
    bool isPreemptable() const;

    // The victim's step lock, taken for write as a further step ("Lock for
    // another Step %s"): its callers hold the queues lock and, but for the
    // passes of the collection, a step's lock. A null step is only logged.
    void lock_step();
    void unlock_step();

    // The direct preemptor, replacing an earlier one, and its removal.
    void setDirectPreemptDependence(StartingPosition starting) { directPreemptorStep = starting; }
    void removeDirectDependency() { directPreemptorStep.reset(); }
    // An indirect preemptor appended, and removed by its position in the
    // starting list or by its entry in this victim's list (logged).
    void addIndirectPreemptDependence(StartingPosition starting);
    void removeIndirectDependency(StartingPosition starting);
    void removeIndirectDependency(std::list<StartingPosition>::iterator entry);
    // Every indirect preemptor forgets this victim; the list is emptied.
    void removeIndirectPreemptorDependencies();

    // Orders the victim's preemption by its method, naming preemptor (or,
    // when null, the direct preemptor's step) as the preempting step; a
    // victim still starting or resuming goes on the to-be-preempted list
    // instead. Takes the victim's step lock; the caller holds the queues
    // lock and the collection's lock for write.
    void preempt(const char *preemptor);

    // "BF PR:     %s in state %s\n" and its preemptors (DBG_SCHEDULE).
    void print() const;

    cmStep *cm_step;
    // The starting step that ordered this preemption; none when empty.
    std::optional<StartingPosition> directPreemptorStep;
    std::list<StartingPosition> indirectPreemptorStepList;
    bool marked_preempted = false;            // the daemons reported it preempted
    int preempt_method = ZV_PREEMPT_SUSPEND;  // a preempt_method
    // Set once the container is put on the to-be-preempted list; never
    // cleared, so it goes there at most once.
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
// Holds one reference on its step; its victims' containers belong to the
// collection's preempt-pending set. Its fields are guarded by the
// collection's lock.
class StartingCMStepContainer {
public:
    StartingCMStepContainer(cmStep *step, _backfill_preempt_method method, time_t created);
    ~StartingCMStepContainer();
    StartingCMStepContainer(const StartingCMStepContainer &) = delete;
    StartingCMStepContainer &operator=(const StartingCMStepContainer &) = delete;

    // The container's step locked for write, unless it is skip (the step
    // the caller holds). With a skip the caller holds a step's lock, so
    // this one is taken as a further step ("Lock for another Step %s"),
    // which only happens under the queues lock.
    void lock_step(cmStep *skip);
    void unlock_step(cmStep *skip);
    // The direct victims' steps locked for write, as further steps, in
    // list order, all but skip; unlock_p_steps refreshes each released
    // step's query copy when the cluster keeps them.
    void lock_p_steps(cmStep *skip);
    void unlock_p_steps(cmStep *skip);

    void addDirectPreemptDependence(PreemptPendingCMStepContainer *victim) {
        directPreemptDependenceStepList.push_back(victim);
    }
    void addIndirectPreemptDependence(PreemptPendingCMStepContainer *victim) {
        indirectPreemptDependenceStepList.push_back(victim);
    }
    // The victim taken off the indirect list (logged either way).
    void removeIndirectDependency(PreemptPendingCMStepContainer *victim);

    // Whether the step may start: idle or preempted, and every victim
    // preempted (a Halvex step's block initialised too; it is booted here
    // when free); a scale-across step by its scale-across data alone.
    bool isIndependent();
    bool isIndependentDirectly();
    bool isIndependentIndirectly();

    // The identifiers of the direct victims' steps, in list order.
    void buildPreemptWaitList(Vector<string> &list) const;
    // "BF PR: starting step %s in %s\n" and its victims (DBG_SCHEDULE).
    void print() const;

    cmStep *cm_step;
    _backfill_preempt_method preemptMethod;  // TERMINATE, or SUSPEND for a resume
    time_t creationTime;
    // The steps it preempts itself, and those another starting step
    // preempts whose resources it counts on too.
    std::list<PreemptPendingCMStepContainer *> directPreemptDependenceStepList;
    std::list<PreemptPendingCMStepContainer *> indirectPreemptDependenceStepList;
    // The steps the tracker's extra decrease charged (the live coscheduled
    // set, referenced), which its extra increase gives back.
    std::vector<cmStep *> extraChargedSteps;
};

class JobStartPreemptCollection {
public:
    using PreemptPendingSet = std::set<PreemptPendingCMStepContainer *, lt_pp_container_p>;

    // Made on first use (once, whichever thread comes first); lives as long
    // as the process.
    static JobStartPreemptCollection *theInstance();
    // Recorded by the configuration step when it makes the backfill
    // scheduler.
    void setScheduler(Hard *scheduler) { hard = scheduler; }

    void locksem() ACQUIRE(lock);
    void locsemread() ACQUIRE_SHARED(lock);
    void unlocksem() RELEASE_GENERIC(lock);

    // Iteration; with lock held.
    StartingPosition startingStepsBegin() { return startingCMStepContainerList.begin(); }
    StartingPosition startingStepsEnd() { return startingCMStepContainerList.end(); }
    PreemptPendingSet::iterator preemptPendingStepsBegin() {
        return preemptPendingCMStepContainerSet.begin();
    }
    PreemptPendingSet::iterator preemptPendingStepsEnd() {
        return preemptPendingCMStepContainerSet.end();
    }
    std::vector<PreemptPendingCMStepContainer *>::iterator toBePreemptedStepsBegin() {
        return toBePreempted.begin();
    }
    std::vector<PreemptPendingCMStepContainer *>::iterator toBePreemptedStepsEnd() {
        return toBePreempted.end();
    }

    // ---- Look-ups and links; with lock held (for write where they change
    // something) ----

    // The step's starting position, or the list's end.
    StartingPosition findStartingStep(cmStep *step) REQUIRES_SHARED(lock);
    StartingPosition findStartingStep(StartingCMStepContainer *starting) REQUIRES_SHARED(lock);
    // The step's container in the preempt-pending set, or on the
    // to-be-preempted list; null when it is not there.
    PreemptPendingCMStepContainer *findPreemptPendingStep(cmStep *step) REQUIRES_SHARED(lock);
    PreemptPendingCMStepContainer *findPreemptPendingStep(PreemptPendingCMStepContainer *pending)
        REQUIRES_SHARED(lock);
    PreemptPendingCMStepContainer *findToBePreemptedStep(cmStep *step) REQUIRES_SHARED(lock);
    PreemptPendingCMStepContainer *findToBePreemptedStep(PreemptPendingCMStepContainer *pending)
        REQUIRES_SHARED(lock);
    // The step's preempt-pending container, made (no preemptor, method
    // ZV_PREEMPT_SUSPEND) when it has none.
    PreemptPendingCMStepContainer *getPreemptPendingCMStepContainer(cmStep *step) REQUIRES(lock);

    // The starting container appended to the list (owned from then on) and,
    // while the cycle's availability space exists and the step is not
    // remove-pending, a STARTING_CM_STEP container from V0's time to the
    // step's expected end added to it.
    StartingPosition insertStartingCMStepContainer(StartingCMStepContainer *starting)
        REQUIRES(lock);
    // The step's wait marks cleared, its container taken out of the
    // availability space and, at a position other than the end, its links
    // dropped and the position erased; the container is deleted.
    void removeStartingCMStep(StartingCMStepContainer *starting, StartingPosition at)
        REQUIRES(lock);
    void removeStartingCMStep(StartingCMStepContainer *starting) REQUIRES(lock);
    // The container's preempted direct victims leave it and the set (and
    // the to-be-preempted list) and are deleted, their indirect preemptors
    // told first.
    void removePreemptSuccessDirectDependencies(StartingCMStepContainer *starting) REQUIRES(lock);
    // As above, then the remaining victims forget the container, whose two
    // lists are emptied; at is its own position.
    void removeAllDependencies(StartingCMStepContainer *starting, StartingPosition at)
        REQUIRES(lock);

    // The to-be-preempted list: a victim appended once (a duplicate is
    // logged and left out), and taken out (the others keep their order).
    void addToBePreemptedStep(PreemptPendingCMStepContainer *pending) REQUIRES(lock);
    void removeToBePreemptedStep(PreemptPendingCMStepContainer *pending) REQUIRES(lock);

    // Fills the step's waiting_on_steps with its direct victims (empty when
    // it is not starting), marks it current and answers its size. The
    // caller holds lock and the step's lock.
    int buildPreemptWaitList(cmStep *step) REQUIRES_SHARED(lock);
    int buildPreemptWaitList(StartingCMStepContainer *starting) REQUIRES_SHARED(lock);

    // The whole collection to the log (DBG_SCHEDULE).
    void print() REQUIRES_SHARED(lock);

    // ---- Adding a starting step and preempting its victims ----

    // The step alone: as the four-array form with three empty arrays.
    void addStartingCMStep(cmStep *step);
    // A step with nothing to wait for starts at once (resume-list steps
    // locked around its window records); any other is recorded with its
    // links, its direct victims are preempted (or put on the
    // to-be-preempted list while they still start) and its extra needs are
    // charged to the timeline. The caller holds the queues lock, lock (for
    // read or write) and the step's promotable read lock, none of the
    // arrays' steps. A step that must wait under a read hold of lock turns
    // it into a write hold, letting the step's lock go across the exchange;
    // the caller gets lock back for write then.
    void addStartingCMStep(cmStep *step, const std::vector<cmStep *> &directPreemptDependenceList,
                           const std::vector<cmStep *> &indirectPreemptDependenceList,
                           const std::vector<cmStep *> &preempted_resume_step_list);
    // A starting step that must give way: preempted when it holds machines
    // already, and its container removed. With lock held for write.
    void preemptStartingCMStep(StartingCMStepContainer *starting) REQUIRES(lock);
    // A step reported started or resumed: preempted when it waits on the
    // to-be-preempted list. With lock held for write, not the step's.
    void startSuccessEventHandler(cmStep *step);

    // ---- Starting and resuming steps; with lock held for write ----

    // Every independent starting step that waits on no data staging is
    // started. Takes lock for write.
    void startStartableCMSteps();
    // pullOutStartableCMStep, then dispatchStartableCMStep; skip is the
    // step the caller holds locked (may be null).
    void startStartableCMStep(StartingPosition at, cmStep *skip);
    // The extra charge given back and the preempted direct victims dropped.
    void pullOutStartableCMStep(StartingCMStepContainer *starting, cmStep *skip);
    // The step started, the container detached from its victims, deleted
    // and erased.
    void dispatchStartableCMStep(StartingPosition at);
    // dispatchStartCMStepTransaction under the step's promotable read lock.
    void dispatchStartCMStepTransactionWithLocking(cmStep *step);
    // The step, or every step of its coscheduled set, started; the caller
    // holds the step's promotable read lock.
    void dispatchStartCMStepTransaction(cmStep *step);
    void dispatchStartSingleCMStepTransaction(cmStep *step);

    // ---- Reports and clean-up ----

    // The reports' handlers, run by the pending work (cm::processPendingWork)
    // with the queues lock and lock held for write and, but for the block
    // event, the reported step's lock.
    void preemptSuccessEventHandler(cmStep *step);
    // The position of the starting step that may go on now (its preempted
    // victim ended), else the list's end; handed unchanged to
    // postTerminateSuccessEventHandler once the step is queued again.
    StartingPosition terminateSuccessEventHandler(cmStep *step);
    void postTerminateSuccessEventHandler(cmStep *step, StartingPosition at);
    // A Halvex step's block event (HxBlockInitializedCmd or
    // HxBlockInitFailedCmd): started again when independent, or, after
    // three failed boots, its block released and its container dropped.
    void blockEventListenerHandler(cmStep *step, AllCommands command);
    // The cycle's passes; each takes lock for write.
    void removePreemptSuccessCMSteps();
    void removeStuckStartingCMSteps();
    // A starting step waiting longer than this is dropped.
    static constexpr time_t STUCK_STARTING_SECONDS = 1800;
    void removeStuckStartingCMStep(StartingPosition at) REQUIRES(lock);

    // ---- Adapter-window records ----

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

    Semaphore lock;
    Hard *hard = nullptr;  // the backfill scheduler, once it is made
    // State below is guarded by lock.
    // In insertion order; owned.
    std::list<StartingCMStepContainer *> startingCMStepContainerList;
    // One per step; owned.
    PreemptPendingSet preemptPendingCMStepContainerSet;
    // Victims whose preemption waits until their own start is reported, in
    // insertion order; members of the preempt-pending set.
    std::vector<PreemptPendingCMStepContainer *> toBePreempted;

private:
    JobStartPreemptCollection() : lock(1, 0, Semaphore::SEM_DEFAULT) {}

    // A starting step reported gone or preempted itself: its windows, extra
    // charge and virtual assignment given back, its container removed.
    void dropStartingStep(StartingPosition at, cmStep *step) REQUIRES(lock);
    // A gone victim without a direct preemptor: each indirect preemptor
    // forgets it and starts when independent (skip is the reported step);
    // then its container is erased and deleted.
    void releaseIndirectPreemptors(PreemptPendingCMStepContainer *victim, cmStep *skip)
        REQUIRES(lock);
};

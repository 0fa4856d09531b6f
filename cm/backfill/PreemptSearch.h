// The working state of one preemption search (Hard::schedule_step_using_
// preemption), shared by its three parts: the search itself, the settling
// of each candidate of the shortest prefix (minimisation), and the marking
// of the victims with the re-planning of the displaced top dogs. It lives
// for one call, on the negotiation thread, under the queues lock and the
// start and preempt collection's lock (write from the space's set-up on).
//
// Step locks: one at a time. The preempting step's lock is held as a
// promotable read lock; whenever another step's lock is needed (a victim,
// a starting step, a top dog's step) the preempting step's is let go, the
// other taken and let go, and the preempting step's taken back.
#pragma once

#include <vector>

class Accumulator;
class ClusterAvailabilityPreemptSpace;
class Hard;
class JobStartPreemptCollection;
class ResourceUpdatingCMStepContainer;
class RASMsg;
class ResourceUpdatingContainer;
class cmStep;

struct PreemptSearch {
    PreemptSearch(Hard &scheduler, cmStep *step, JobStartPreemptCollection *collection)
        : hard(scheduler), cm_step(step), jobStartPreemptCollection(collection) {}

    // Step 5 and its undo on the failure exits: the resume bookkeeping of a
    // step in STATE_PREEMPTED (its adapter windows, try_preemption).
    void startResumeBookkeeping();
    void undoResumeBookkeeping();

    // Settles the candidate at index i of the space (0 to p, in order):
    // running work is kept or dropped by a requirement trial, starting steps
    // and top dogs are preempted.
    void settle(int i);
    // Step 21: each direct victim gets the step as its preemptor.
    void markDirectVictims();
    // The one direct victim's block, of the placement's size, becomes the
    // step's and the placement's and stays up for it. Entered and left
    // holding v's lock (write) alone.
    void handOverBlock(cmStep *v);
    // Step 22: each top dog the search preempted is planned anew.
    void replanTopDogs();

    Hard &hard;
    cmStep *cm_step;
    JobStartPreemptCollection *jobStartPreemptCollection;
    ClusterAvailabilityPreemptSpace *cas = nullptr;
    bool scheduling_preempted_step = false;
    // The space's best solution, the placement at p; owned by the space.
    Accumulator *solution = nullptr;
    int preempt_candidate_count = 0;
    std::vector<cmStep *> dirPreemptDepList;
    std::vector<cmStep *> indPreemptDepList;
    std::vector<cmStep *> preempted_resume_step_list;
    std::vector<cmStep *> top_dogs_to_reschedule;

private:
    // The settling of each container kind (HardPreemptSettle.cpp).
    void settleRunning(int i, ResourceUpdatingContainer *c);
    void settleStarting(int i, ResourceUpdatingContainer *c);
    void settleTopDog(int i, ResourceUpdatingContainer *c);
    // Whether the step still fits on its placement with the running
    // victims' requirements counted.
    bool requirementTrial(const std::vector<ResourceUpdatingCMStepContainer *> &victims);
    // Drops or keeps a starting step of a preempted starting candidate.
    void settleStartingStep(cmStep *x);
};

// The step's detail message while RAS detail messages are on; null when
// they are off or the caller made none.
RASMsg *preemptDetail(cmStep *step);

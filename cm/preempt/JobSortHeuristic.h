// The victim order of a preemption search: the order in which the search
// tries the candidates of its preemption space, a prefix of that order
// being preempted. One step sorter is made for each limit the preemptor
// runs into (its user's or group's running steps or total tasks, its
// job-queue daemon machine's scheduled steps, a short floating resource),
// then the final ones (preemption type and node count, or Halvex compute
// nodes; a coscheduled preemptor has the preemption type alone). The merge
// draws a live sorter at random, again and again, and takes its best
// candidate not taken yet, so that each limit gets a fair share of the
// front without one being weighed against another.
//
// Runs on the negotiation thread under the locks of the preemption search
// (the queues lock among them); takes no lock. The draws come from a
// generator of the calling thread's own, seeded once.
#pragma once

#include <vector>

#include "cm/preempt/StepPosition.h"
#include "cm/preempt/StepWeights.h"

class ResourceUpdatingContainer;
class StepSorter;
class cmStep;

class JobSortHeuristic {
public:
    // Over the preempting step and the space's container vector, which
    // stays the space's: one position per candidate and the sorters. With
    // a null list or fewer than 2 candidates nothing is made.
    JobSortHeuristic(cmStep *step, std::vector<ResourceUpdatingContainer *> *containers);
    ~JobSortHeuristic();
    JobSortHeuristic(const JobSortHeuristic &) = delete;
    JobSortHeuristic &operator=(const JobSortHeuristic &) = delete;

    // Puts the containers into victim order in place, once per object:
    // every candidate once, those without a step last in their order; with
    // a single sorter exactly its order. The caller runs the search that
    // owns the space.
    void sort();

    // For tests: restarts the calling thread's draws from seed.
    static void seedDraws(unsigned seed);

private:
    // Every sorter of a preemptor outside a coscheduled set.
    void addSorters();
    // The sorters of the limits the preemptor runs into (set-up steps
    // after the total need).
    void addLimitSorters(int need);
    void addFloatingResourceSorters(int need);

    cmStep *cm_step;  // not owned
    // The positions, in one block that never grows after set-up.
    std::vector<StepPosition> positions;
    std::vector<StepPosition *> step_positions;  // into positions
    std::vector<StepSorter *> step_sorters;      // owned
    StepWeights weights;                         // what the sorters weigh, read once they are made
    std::vector<ResourceUpdatingContainer *> *resource_containers;  // not owned
    // The containers as the positions were made, by index: the merge takes
    // each pick's container from these instead of through its position.
    std::vector<ResourceUpdatingContainer *> by_index;
};

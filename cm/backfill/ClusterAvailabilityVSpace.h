// The cluster's availability over the virtual spaces of the backfill
// timeline; one, made on first use by cm::getClusterAvailabilityVSpace.
#pragma once

#include <ctime>

class Accumulator;
class Scheduler;
class cmStep;

class ClusterAvailabilityVSpace {
public:
    ClusterAvailabilityVSpace(cmStep *step, int index, Scheduler *scheduler,
                              int last_schedule_step_index, int best_solution_index,
                              Accumulator *best_solution_accumulator, time_t best_solution_time,
                              void *containers)
        : cm_step(step),
          _index(index),
          hardScheduler(scheduler),
          lastScheduleStepIndex(last_schedule_step_index),
          bestSolutionIndex(best_solution_index),
          bestSolutionAccumulator(best_solution_accumulator),
          bestSolutionTime(best_solution_time),
          resource_containers(containers) {}
    virtual ~ClusterAvailabilityVSpace() {}
    ClusterAvailabilityVSpace(const ClusterAvailabilityVSpace &) = delete;
    ClusterAvailabilityVSpace &operator=(const ClusterAvailabilityVSpace &) = delete;

    // Called once after creation; the planning fills the spaces.
    virtual void initialize() {}

    cmStep *cm_step;
    int _index;
    Scheduler *hardScheduler;
    int lastScheduleStepIndex;
    int bestSolutionIndex;
    Accumulator *bestSolutionAccumulator;
    time_t bestSolutionTime;
    void *resource_containers;
    int total_resource_containers = 0;
};

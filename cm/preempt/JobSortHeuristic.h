// The victim order of a preemption search: the order in which the search
// tries the candidates of its preemption space, a prefix of that order
// being preempted. The sorters that rank the candidates come with the
// start and preemption collection; this form keeps the order in which the
// space retrieved them.
#pragma once

#include <vector>

class ResourceUpdatingContainer;
class cmStep;

class JobSortHeuristic {
public:
    // Over the preempting step and the space's container vector, which
    // stays the space's.
    JobSortHeuristic(cmStep *step, std::vector<ResourceUpdatingContainer *> *containers)
        : cm_step(step), resource_containers(containers) {}

    // Puts the containers into victim order in place, logging
    // "BF PR: JSH for %s:\n" and each container's line (DBG_SCHEDULE).
    // The caller runs the search that owns the space.
    void sort();

private:
    cmStep *cm_step;
    std::vector<ResourceUpdatingContainer *> *resource_containers;
};

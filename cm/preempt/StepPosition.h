// One candidate victim of a preemptor, as the victim ordering sees it: its
// container in the preemptor's preemption space, the step behind it and
// its index in the candidate list. Every sorter of one ordering refers to
// the same positions; the ordering owns them.
#pragma once

#include <vector>

class ResourceUpdatingContainer;
class cmStep;

class StepPosition {
public:
    // The step by the container's kind. A container of a kind that carries
    // no step (and a list whose first element is one) is logged, and the
    // position keeps no step and no kind.
    StepPosition(ResourceUpdatingContainer *container, int index);

    // The step's maximum initiator count, counted on first use: several
    // sorters weigh it.
    int maximumInitiators();

    ResourceUpdatingContainer *ruc;  // not owned
    cmStep *cm_step = nullptr;       // not owned; null for an unsupported container
    int step_type = 0;               // 1 running, 2 starting, 3 top dog; 0 none
    int position;                    // the candidate's index, 0 to n-1
    bool chosen = false;             // set once the merge has placed it

private:
    int max_initiators = -1;  // -1 until counted
};

// The positions with a step in the two tie-break orders, ranked once for
// every sorter of an ordering: by fewest preemptions, earliest last
// preemption, then step identifier byte by byte; and by step identifier
// alone. The same step twice keeps position order.
struct StepTieBreaks {
    explicit StepTieBreaks(const std::vector<StepPosition *> &positions);

    std::vector<StepPosition *> by_preemption;
    std::vector<StepPosition *> by_id;
};

// One candidate victim of a preemptor, as the victim ordering sees it: its
// container in the preemptor's preemption space, the step behind it and
// its index in the candidate list. Every sorter of one ordering refers to
// the same positions; the ordering owns them.
#pragma once

#include <cstdint>
#include <vector>

class ResourceUpdatingContainer;
class cmStep;

class StepPosition {
public:
    // The step by the container's kind. A container of a kind that carries
    // no step (and a list whose first element is one) is logged, and the
    // position keeps no step and no kind.
    StepPosition(ResourceUpdatingContainer *container, int index);

    // The tie-break ranks of the positions with a step, 0 for the first:
    // by fewest preemptions, earliest last preemption, then step identifier
    // byte by byte (preempt_rank), and by step identifier alone (id_rank).
    // Equal steps keep position order, so every rank is distinct.
    static void rankTieBreaks(const std::vector<StepPosition *> &positions);

    ResourceUpdatingContainer *ruc;  // not owned
    cmStep *cm_step = nullptr;       // not owned; null for an unsupported container
    int step_type = 0;               // 1 running, 2 starting, 3 top dog; 0 none
    int position;                    // the candidate's index, 0 to n-1
    bool chosen = false;             // set once the merge has placed it
    uint32_t preempt_rank = 0;
    uint32_t id_rank = 0;
};

// One candidate victim of a preemptor, as the victim ordering sees it: its
// container in the preemptor's preemption space, the step behind it, its
// index in the candidate list and the weights the sorters read, taken in
// one walk of the step's nodes and tasks when the position is made. Every
// sorter of one ordering refers to the same positions; the ordering owns
// them.
#pragma once

#include <vector>

class ResourceUpdatingContainer;
class ZvResourceReq;
class cmStep;

class StepPosition {
public:
    // The step by the container's kind. A container of a kind that carries
    // no step (and a list whose first element is one) is logged, and the
    // position keeps no step and no kind.
    StepPosition(ResourceUpdatingContainer *container, int index);

    // The step's maximum initiator count, as cmStep::get_maximum_initiators
    // counts it.
    int maximumInitiators() const { return max_initiators; }
    // The machines assigned to the step, as cmStep::totalMachines counts
    // them.
    int totalMachines() const { return machines; }
    // The step's first requirement named name, ignoring case, as
    // Step::getZvResourceReq finds it (its placement level set to 0); null
    // when none matches.
    ZvResourceReq *resourceReq(const char *name) const;

    ResourceUpdatingContainer *ruc;  // not owned
    cmStep *cm_step = nullptr;       // not owned; null for an unsupported container
    int step_type = 0;               // 1 running, 2 starting, 3 top dog; 0 none
    int position;                    // the candidate's index, 0 to n-1
    bool chosen = false;             // set once the merge has placed it

private:
    // Sets cm_step and step_type by the container's kind.
    void findStep(ResourceUpdatingContainer *container);
    // Everything below in one walk of the step; 0 and empty without one.
    void readWeights();

    int max_initiators = 0;
    int machines = 0;
    // Every task's requirements, in node and task order: a step seldom has
    // more than a few, kept in place without an allocation per candidate;
    // the others follow in more.
    static constexpr int KEPT = 4;
    ZvResourceReq *kept[KEPT] = {};
    int kept_count = 0;
    std::vector<ZvResourceReq *> more;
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

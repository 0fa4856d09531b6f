#include "cm/preempt/StepSorter.h"

#include <algorithm>
#include <utility>

#include "cm/step/cmStep.h"

StepSorterImpl::StepSorterImpl(cmStep *preemptor, const std::vector<StepPosition *> &positions,
                               int need, bool compute_inits)
    : StepSorter(preemptor, positions), req_inits(need), step_inits(positions.size(), 0) {
    if (compute_inits) compute_step_inits();
}

void StepSorterImpl::compute_step_inits() {
    for (StepPosition *p : step_positions)
        if (p->cm_step != nullptr) step_inits[p->position] = p->cm_step->get_maximum_initiators();
}

void StepSorterImpl::sort() {
    std::vector<std::pair<StepSortKey, StepPosition *>> keyed;
    std::vector<StepPosition *> stepless;
    keyed.reserve(step_positions.size());
    for (StepPosition *p : step_positions) {
        if (p->cm_step != nullptr)
            keyed.emplace_back(key(*p), p);
        else
            stepless.push_back(p);
    }
    // Every rank is distinct: no two keys are equal.
    std::sort(keyed.begin(), keyed.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    std::sort(stepless.begin(), stepless.end(), [](const StepPosition *a, const StepPosition *b) {
        return a->position < b->position;
    });
    size_t i = 0;
    for (const auto &k : keyed) step_positions[i++] = k.second;
    for (StepPosition *p : stepless) step_positions[i++] = p;
}

void Global_partition_Sorter::sort() {
    for (StepPosition *p : step_positions)
        if (p->cm_step != nullptr) step_inits[p->position] = (*this)(p) ? 1 : 0;
    Global_initiators_Sorter::sort();
}

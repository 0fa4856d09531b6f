#include "cm/preempt/StepSorter.h"

#include <algorithm>
#include <bit>
#include <cstdint>

StepSorterImpl::StepSorterImpl(cmStep *preemptor, const std::vector<StepPosition *> &positions,
                               int need, bool compute_inits)
    : StepSorter(preemptor, positions), req_inits(need), step_inits(positions.size(), 0) {
    if (compute_inits) compute_step_inits();
}

void StepSorterImpl::compute_step_inits() {
    for (StepPosition *p : step_positions)
        if (p->cm_step != nullptr) step_inits[p->position] = p->maximumInitiators();
}

void StepSorterImpl::sort(const StepTieBreaks &ties) {
    // The keys in one pass over the positions in place order, then set in
    // tie-break order.
    std::vector<uint64_t> keys(step_positions.size());
    for (StepPosition *p : step_positions)
        if (p->cm_step != nullptr) keys[p->position] = key(*p);
    sorted.reserve(step_positions.size());
    stableOrderByKey(tieOrder(ties), keys, sorted);
    finish(ties);
}

void Global_initiators_Sorter::sort(const StepTieBreaks &ties) {
    if (!step_inits.empty()) {
        const auto [least, most] = std::minmax_element(step_inits.begin(), step_inits.end());
        most_inits = *most;
        // Below the need a weight gives at most most - least, at or above
        // it at most most - need.
        const int64_t largest = std::max<int64_t>(int64_t{*most} - std::min(*least, req_inits), 0);
        part_shift = std::bit_width(static_cast<uint64_t>(largest));
    }
    StepSorterImpl::sort(ties);
}

// Weight 1 against the need 1 for the predicate, 0 otherwise: two groups,
// each in tie-break order.
void Global_partition_Sorter::sort(const StepTieBreaks &ties) {
    std::vector<uint8_t> first(step_positions.size(), 0);
    for (StepPosition *p : step_positions)
        if (p->cm_step != nullptr) first[p->position] = (*this)(p);
    const std::vector<uint32_t> &order = tieOrder(ties);
    sorted.reserve(step_positions.size());
    std::vector<uint32_t> rest;
    rest.reserve(order.size());
    for (const uint32_t at : order) (first[at] != 0 ? sorted : rest).push_back(at);
    sorted.insert(sorted.end(), rest.begin(), rest.end());
    finish(ties);
}

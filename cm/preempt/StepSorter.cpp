#include "cm/preempt/StepSorter.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>

StepSorterImpl::StepSorterImpl(cmStep *preemptor, const std::vector<StepPosition *> &positions,
                               int need, bool compute_inits)
    : StepSorter(preemptor, positions), req_inits(need), step_inits(positions.size(), 0) {
    if (compute_inits) compute_step_inits();
}

void StepSorterImpl::compute_step_inits() {
    for (StepPosition *p : step_positions)
        if (p->cm_step != nullptr) step_inits[p->position] = p->maximumInitiators();
}

void StepSorter::take(std::vector<StepPosition *> &sorted) {
    // The copy is in position order until sorted.
    for (StepPosition *p : step_positions)
        if (p->cm_step == nullptr) sorted.push_back(p);
    step_positions.swap(sorted);
}

void StepSorterImpl::sort(const StepTieBreaks &ties) {
    const std::vector<StepPosition *> &order = tieOrder(ties);
    const size_t n = order.size();
    std::vector<uint64_t> keys(n);
    uint64_t bits = 0;
    for (size_t i = 0; i < n; i++) bits |= keys[i] = key(*order[i]);
    std::vector<StepPosition *> sorted;
    sorted.reserve(step_positions.size());
    // With room below the keys for the place in tie-break order, one
    // number per candidate says everything and needs no stable sort.
    const int place_bits = std::bit_width(n);
    if (place_bits == 0 || (bits >> (64 - place_bits)) == 0) {
        for (size_t i = 0; i < n; i++) keys[i] = keys[i] << place_bits | i;
        std::sort(keys.begin(), keys.end());
        const uint64_t place = (uint64_t{1} << place_bits) - 1;
        for (uint64_t k : keys) sorted.push_back(order[k & place]);
    } else {
        std::vector<uint32_t> at(n);
        for (size_t i = 0; i < n; i++) at[i] = static_cast<uint32_t>(i);
        std::stable_sort(at.begin(), at.end(),
                         [&keys](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
        for (uint32_t i : at) sorted.push_back(order[i]);
    }
    take(sorted);
}

// Weight 1 against the need 1 for the predicate, 0 otherwise: two groups,
// each in tie-break order.
void Global_partition_Sorter::sort(const StepTieBreaks &ties) {
    const std::vector<StepPosition *> &order = tieOrder(ties);
    std::vector<StepPosition *> sorted;
    sorted.reserve(step_positions.size());
    std::vector<StepPosition *> rest;
    rest.reserve(order.size());
    for (StepPosition *p : order) {
        if ((*this)(p))
            sorted.push_back(p);
        else
            rest.push_back(p);
    }
    sorted.insert(sorted.end(), rest.begin(), rest.end());
    take(sorted);
}

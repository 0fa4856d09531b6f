#include "cm/preempt/StepSorter.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>

void StepSorterImpl::sort(const StepTieBreaks &ties) {
    // The keys and their range in one pass over the positions in place
    // order, then set in tie-break order.
    std::vector<uint64_t> keys(step_positions.size());
    uint64_t least = ~uint64_t{0}, most = 0;
    for (StepPosition *p : step_positions)
        if (p->cm_step != nullptr) {
            const uint64_t k = key(*p);
            keys[p->position] = k;
            least = std::min(least, k);
            most = std::max(most, k);
        }
    sorted.reserve(step_positions.size());
    stableOrderByKey(tieOrder(ties), keys, least, most, sorted);
    finish(ties);
}

void Global_initiators_Sorter::sort(const StepTieBreaks &ties) {
    int least = INT_MAX, most = INT_MIN;
    for (StepPosition *p : step_positions)
        if (p->cm_step != nullptr) {
            least = std::min(least, inits(*p));
            most = std::max(most, inits(*p));
        }
    if (least <= most) {
        most_inits = most;
        // Below the need a weight gives at most most - least, at or above
        // it at most most - need.
        const int64_t largest = std::max<int64_t>(int64_t{most} - std::min(least, req_inits), 0);
        part_shift = std::bit_width(static_cast<uint64_t>(largest));
    }
    StepSorterImpl::sort(ties);
}

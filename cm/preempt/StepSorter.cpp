#include "cm/preempt/StepSorter.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <memory>

void StepSorter::sortByKey(const std::vector<uint32_t> &order, std::span<const uint64_t> key_of,
                           const StepTieBreaks &ties) {
    sorted.reserve(step_positions.size());
    stableOrderByKey(order, key_of, sorted);
    sorted.insert(sorted.end(), ties.stepless.begin(), ties.stepless.end());
}

void StepSorter::sortByKey(const std::vector<uint32_t> &order, std::span<const uint64_t> key_of,
                           uint64_t most, const StepTieBreaks &ties) {
    sorted.reserve(step_positions.size());
    stableOrderByKey(order, key_of, 0, most, sorted);
    sorted.insert(sorted.end(), ties.stepless.begin(), ties.stepless.end());
}

void StepSorter::split(const std::vector<uint32_t> &order, const std::vector<uint8_t> &first,
                       uint8_t mask, const StepTieBreaks &ties) {
    // Counted in position order, which reads first in sequence: no index
    // outside order has a bit of mask.
    size_t firsts = 0;
    for (const uint8_t f : first) firsts += (f & mask) != 0;
    sorted.reserve(step_positions.size());
    sorted.resize(order.size());
    // Each index written at the end of its group, chosen without a branch:
    // which group an index falls in follows no pattern.
    size_t to_first = 0, to_rest = firsts;
    for (const uint32_t at : order) {
        const bool is_first = (first[at] & mask) != 0;
        sorted[is_first ? to_first : to_rest] = at;
        to_first += is_first;
        to_rest += !is_first;
    }
    sorted.insert(sorted.end(), ties.stepless.begin(), ties.stepless.end());
}

void Global_initiators_Sorter::sort(const StepTieBreaks &ties, const StepWeights &weights) {
    const std::vector<int> &weight = weighed(weights);
    int most = 0, shift = 0;
    int64_t top = 0;
    if (!weight.empty()) {
        // Both bounds in one pass without a branch per weight.
        int least = INT_MAX, largest = INT_MIN;
        for (const int w : weight) {
            least = std::min(least, w);
            largest = std::max(largest, w);
        }
        most = largest;
        // Below the need a weight gives at most most - least, at or above
        // it at most most - need: the part goes just above that.
        top = std::max<int64_t>(int64_t{most} - std::min(least, req_inits), 0);
        shift = std::bit_width(static_cast<uint64_t>(top));
    }
    // Part 1 for a candidate without the part's fact, when there is one.
    const uint8_t fact = part_fact;
    const uint64_t rest = fact != 0 ? uint64_t{1} << shift : 0;
    // Every key written below: none is zeroed first.
    const size_t n = weight.size();
    const auto key_of = std::make_unique_for_overwrite<uint64_t[]>(n);
    for (size_t at = 0; at < n; at++)
        key_of[at] =
            ((weights.facts[at] & fact) != 0 ? 0 : rest) | needOrder(weight[at], req_inits, most);
    // No key exceeds part 1 with the largest need-rule number, top.
    sortByKey(tieOrder(ties), {key_of.get(), n}, rest | top, ties);
}

void Global_partition_Sorter::sort(const StepTieBreaks &ties, const StepWeights &weights) {
    split(ties.by_preemption, weights.facts, first_fact, ties);
}

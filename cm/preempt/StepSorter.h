// The step sorters of the victim ordering: each orders the candidate
// positions, which they share, by one criterion into its own list of their
// indices. Every candidate with a step gets one key: its part (0 unless
// the sorter splits the candidates, as the task sorters put the
// preemptor's own user or group first) above the need rule (the candidates
// whose weight alone reaches what the preemptor still needs, smallest
// first, then the others, largest first). The candidates are keyed in
// tie-break order, ranked once for all sorters, and sorted stably by key,
// so that equal keys keep that order: a strict weak ordering whatever the
// candidates. Positions without a step are never keyed: they follow the
// others in position order. The sorters read their weights from the
// ordering's StepWeights, made once for all of them.
//
// Everything runs on the negotiation thread under the locks the
// preemption search holds (the queues lock among them); no sorter takes a
// lock.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cm/preempt/StepPosition.h"
#include "cm/preempt/StepWeights.h"

class cmStep;

// The need rule folded into one number, smaller first: a weight at or
// above the need first, ascending, then the weights below it, descending.
// most is the largest weight of all: the first range ends at most - need,
// the second begins above it, and no key exceeds most.
inline uint64_t needOrder(uint64_t weight, uint64_t need, uint64_t most) {
    return weight >= need ? weight - need : most - weight;
}
// The same for signed weights: every key below 2^32, so that a part fits
// above it.
inline uint64_t needOrder(int weight, int need, int most) {
    const int64_t w = weight, n = need, m = most;
    return static_cast<uint64_t>(w >= n ? w - n : m - w);
}

class StepSorter {
public:
    // The candidates in the sorter's order.
    class iterator {
    public:
        iterator(const uint32_t *index, StepPosition *const *all) : at(index), positions(all) {}
        StepPosition *operator*() const { return positions[*at]; }
        iterator &operator++() {
            ++at;
            return *this;
        }
        bool operator==(const iterator &other) const { return at == other.at; }

    private:
        const uint32_t *at;
        StepPosition *const *positions;
    };

    // Refers to the caller's candidate list, which outlives the sorter;
    // the position of index i is positions[i].
    StepSorter(cmStep *preemptor, const std::vector<StepPosition *> &positions)
        : cm_step(preemptor), step_positions(positions) {}
    virtual ~StepSorter() = default;
    StepSorter(const StepSorter &) = delete;
    StepSorter &operator=(const StepSorter &) = delete;

    // Adds what the sorter weighs beyond what StepWeights always reads;
    // called once, before the weights are made.
    virtual void ask(StepWeights::Asked &) {}
    // Orders every candidate once by the weights made for what the
    // ordering's sorters asked; ties are the ordering's tie-break orders,
    // shared by its sorters.
    virtual void sort(const StepTieBreaks &ties, const StepWeights &weights) = 0;
    // The candidates' indices in order, once sorted.
    const std::vector<uint32_t> &order() const { return sorted; }
    iterator begin() const { return {sorted.data(), step_positions.data()}; }
    iterator end() const { return {sorted.data() + sorted.size(), step_positions.data()}; }
    // The sorter and its need, for the log.
    virtual std::string sorterName() = 0;

protected:
    // The order, equal keys (key_of by position) in their order in order,
    // then the candidates without a step.
    void sortByKey(const std::vector<uint32_t> &order, std::span<const uint64_t> key_of,
                   const StepTieBreaks &ties);
    // The same when no key exceeds most.
    void sortByKey(const std::vector<uint32_t> &order, std::span<const uint64_t> key_of,
                   uint64_t most, const StepTieBreaks &ties);
    // The indices of order whose first[index] has a bit of mask, then the
    // others, each in their order in order, then the candidates without a
    // step. No index outside order has a bit of mask in first.
    void split(const std::vector<uint32_t> &order, const std::vector<uint8_t> &first, uint8_t mask,
               const StepTieBreaks &ties);

    cmStep *cm_step;                                    // the preemptor
    const std::vector<StepPosition *> &step_positions;  // the caller's
    std::vector<uint32_t> sorted;                       // indices into step_positions
};

// The need rule on an int weight against req_inits, below a part.
class Global_initiators_Sorter : public StepSorter {
public:
    Global_initiators_Sorter(cmStep *preemptor, const std::vector<StepPosition *> &positions,
                             int need)
        : StepSorter(preemptor, positions), req_inits(need) {}

    // Keys the candidates with a step in tie-break order and sorts them
    // by key, equal keys in that order; the others follow in position
    // order.
    void sort(const StepTieBreaks &ties, const StepWeights &weights) override;

protected:
    // The weight of each candidate by position: its maximum initiator
    // count unless the sorter weighs something else.
    virtual const std::vector<int> &weighed(const StepWeights &weights) { return weights.inits; }
    // Fewest preemptions, earliest last preemption, then identifier.
    virtual const std::vector<uint32_t> &tieOrder(const StepTieBreaks &ties) {
        return ties.by_preemption;
    }

    int req_inits;
    // With a bit of StepWeights::facts, the candidates that have it form
    // part 0 and the others part 1; with 0 every candidate is in part 0.
    uint8_t part_fact = 0;
};

// The candidates with a bit of first_fact (StepWeights::facts) first
// (weight 1 against the need 1), each group by the tie-break alone.
class Global_partition_Sorter : public StepSorter {
public:
    Global_partition_Sorter(cmStep *preemptor, const std::vector<StepPosition *> &positions,
                            uint8_t fact)
        : StepSorter(preemptor, positions), first_fact(fact) {}

    void sort(const StepTieBreaks &ties, const StepWeights &weights) override;

protected:
    const int req_inits = 1;
    const uint8_t first_fact;
};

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
// others in position order.
//
// Everything runs on the negotiation thread under the locks the
// preemption search holds (the queues lock among them); no sorter takes a
// lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cm/preempt/StepPosition.h"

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

    // Orders every candidate once; ties are the ordering's tie-break
    // orders, shared by its sorters.
    virtual void sort(const StepTieBreaks &ties) = 0;
    // The candidates' indices in order, once sorted.
    const std::vector<uint32_t> &order() const { return sorted; }
    iterator begin() const { return {sorted.data(), step_positions.data()}; }
    iterator end() const { return {sorted.data() + sorted.size(), step_positions.data()}; }
    // The sorter and its need, for the log.
    virtual std::string sorterName() = 0;

protected:
    // Ends the order with the candidates without a step.
    void finish(const StepTieBreaks &ties) {
        sorted.insert(sorted.end(), ties.stepless.begin(), ties.stepless.end());
    }

    cmStep *cm_step;                                    // the preemptor
    const std::vector<StepPosition *> &step_positions;  // the caller's
    std::vector<uint32_t> sorted;                       // indices into step_positions
};

class StepSorterImpl : public StepSorter {
public:
    // The need in the sorter's unit; with compute_inits each candidate
    // weighs its step's maximum initiator count, otherwise 0 until the
    // sorter sets it.
    StepSorterImpl(cmStep *preemptor, const std::vector<StepPosition *> &positions, int need,
                   bool compute_inits);

    // Keys the candidates with a step in tie-break order and sorts them
    // by key, equal keys in that order; the others follow in position
    // order.
    void sort(const StepTieBreaks &ties) override;

protected:
    // The key of a candidate with a step, smaller first.
    virtual uint64_t key(const StepPosition &p) = 0;
    // Fewest preemptions, earliest last preemption, then identifier.
    virtual const std::vector<uint32_t> &tieOrder(const StepTieBreaks &ties) {
        return ties.by_preemption;
    }
    void compute_step_inits();

    int req_inits;
    std::vector<int> step_inits;  // by position
};

// The need rule on the weights in step_inits against req_inits.
class Global_initiators_Sorter : public StepSorterImpl {
public:
    using StepSorterImpl::StepSorterImpl;

    void sort(const StepTieBreaks &ties) override;

protected:
    uint64_t key(const StepPosition &p) override {
        return uint64_t{part(p)} << part_shift |
               needOrder(step_inits[p.position], req_inits, most_inits);
    }
    virtual uint32_t part(const StepPosition &) { return 0; }

private:
    // Set when sorting: the largest of step_inits, and the place of the
    // part just above the largest need-rule number.
    int most_inits = 0;
    int part_shift = 0;
};

// The candidates for which the predicate holds first (weight 1 against the
// need 1), each group by the tie-break alone. The weights are not kept.
class Global_partition_Sorter : public Global_initiators_Sorter {
public:
    Global_partition_Sorter(cmStep *preemptor, const std::vector<StepPosition *> &positions)
        : Global_initiators_Sorter(preemptor, positions, 1, false) {}

    void sort(const StepTieBreaks &ties) override;

protected:
    // Asked of candidates with a step only.
    virtual bool operator()(StepPosition *p) = 0;
};

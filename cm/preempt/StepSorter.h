// The step sorters of the victim ordering: each orders its own copy of the
// candidate positions by one criterion. Every candidate with a step gets
// one key: its part (0 unless the sorter splits the candidates, as the task
// sorters put the preemptor's own user or group first), then the need rule
// (the candidates whose weight alone reaches what the preemptor still
// needs, smallest first, then the others, largest first), then a tie-break
// rank shared by all sorters. Sorting by that key is a strict weak
// ordering whatever the candidates. Positions without a step are never
// keyed: they follow the others in position order.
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

// Compared part, then order, then rank.
struct StepSortKey {
    uint32_t group;  // part * 2, plus 1 below the need
    uint64_t order;  // within the group
    uint32_t rank;   // tie-break, distinct per candidate

    bool operator<(const StepSortKey &o) const {
        if (group != o.group) return group < o.group;
        if (order != o.order) return order < o.order;
        return rank < o.rank;
    }

    // The need rule for a weight and a need, both in the same order-keeping
    // unsigned form (orderOf for signed ones).
    static StepSortKey need(uint32_t part, uint64_t weight, uint64_t need, uint32_t rank) {
        const bool below = weight < need;
        return {part * 2 + (below ? 1u : 0u), below ? ~weight : weight, rank};
    }
    // A signed value as an unsigned one of the same order.
    static uint64_t orderOf(int64_t v) { return static_cast<uint64_t>(v) ^ (uint64_t{1} << 63); }
};

class StepSorter {
public:
    typedef std::vector<StepPosition *>::iterator iterator;

    // Copies the candidate list; the positions stay the caller's.
    StepSorter(cmStep *preemptor, const std::vector<StepPosition *> &positions)
        : cm_step(preemptor), step_positions(positions) {}
    virtual ~StepSorter() = default;
    StepSorter(const StepSorter &) = delete;
    StepSorter &operator=(const StepSorter &) = delete;

    // Orders the copy; the tie-break ranks of the positions are set.
    virtual void sort() = 0;
    virtual int size() { return static_cast<int>(step_positions.size()); }
    virtual iterator begin() { return step_positions.begin(); }
    virtual iterator end() { return step_positions.end(); }
    // The sorter and its need, for the log.
    virtual std::string sorterName() = 0;

protected:
    cmStep *cm_step;  // the preemptor
    std::vector<StepPosition *> step_positions;
};

class StepSorterImpl : public StepSorter {
public:
    // The need in the sorter's unit; with compute_inits each candidate
    // weighs its step's maximum initiator count, otherwise 0 until the
    // sorter sets it.
    StepSorterImpl(cmStep *preemptor, const std::vector<StepPosition *> &positions, int need,
                   bool compute_inits);

    // Keys the candidates with a step and sorts them by key; the others
    // follow in position order.
    void sort() override;

protected:
    // The key of a candidate with a step.
    virtual StepSortKey key(const StepPosition &p) = 0;
    void compute_step_inits();

    int req_inits;
    std::vector<int> step_inits;  // by position
};

// The need rule on the weights in step_inits against req_inits.
class Global_initiators_Sorter : public StepSorterImpl {
public:
    using StepSorterImpl::StepSorterImpl;

protected:
    StepSortKey key(const StepPosition &p) override {
        return StepSortKey::need(part(p), StepSortKey::orderOf(step_inits[p.position]),
                                 StepSortKey::orderOf(req_inits), tieRank(p));
    }
    virtual uint32_t part(const StepPosition &) { return 0; }
    // Fewest preemptions, earliest last preemption, then identifier.
    virtual uint32_t tieRank(const StepPosition &p) { return p.preempt_rank; }
};

// The candidates for which the predicate holds first (weight 1 against the
// need 1), each group by the tie-break alone.
class Global_partition_Sorter : public Global_initiators_Sorter {
public:
    Global_partition_Sorter(cmStep *preemptor, const std::vector<StepPosition *> &positions)
        : Global_initiators_Sorter(preemptor, positions, 1, false) {}

    void sort() override;

protected:
    // Asked of candidates with a step only.
    virtual bool operator()(StepPosition *p) = 0;
};

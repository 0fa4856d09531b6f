// The step sorters the victim ordering creates: one per limit the
// preemptor runs into, and the final ones by preemption type and node
// count, or by Halvex compute nodes. Built by JobSortHeuristic only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cm/preempt/StepSorter.h"

class ClassRec;

// The preemptor's user at its running-steps limit: that user's candidates
// first.
class UserRec_stepsRunning_Sorter : public Global_partition_Sorter {
public:
    UserRec_stepsRunning_Sorter(cmStep *preemptor, const std::vector<StepPosition *> &positions)
        : Global_partition_Sorter(preemptor, positions, StepWeights::OWN_USER) {}
    std::string sorterName() override;
};

// The preemptor's group at its running-steps limit: that group's
// candidates first, whatever their user.
class GroupRec_stepsRunning_Sorter : public Global_partition_Sorter {
public:
    GroupRec_stepsRunning_Sorter(cmStep *preemptor, const std::vector<StepPosition *> &positions)
        : Global_partition_Sorter(preemptor, positions, StepWeights::OWN_GROUP) {}
    std::string sorterName() override;
};

// The preemptor's job-queue daemon machine at its scheduled-steps limit:
// the candidates of that machine first.
class Machine_stepsScheduled_Sorter : public Global_partition_Sorter {
public:
    Machine_stepsScheduled_Sorter(cmStep *preemptor, const std::vector<StepPosition *> &positions)
        : Global_partition_Sorter(preemptor, positions, StepWeights::OWN_MACHINE) {}
    std::string sorterName() override;
};

// The preemptor's user short of need tasks under its task limit: the
// user's own candidates first, each part by the need rule on the maximum
// initiator count.
class UserRec_tasksRunning_Sorter : public Global_initiators_Sorter {
public:
    UserRec_tasksRunning_Sorter(cmStep *preemptor, const std::vector<StepPosition *> &positions,
                                int need)
        : Global_initiators_Sorter(preemptor, positions, need) {
        part_fact = StepWeights::OWN_USER;
    }
    std::string sorterName() override;
};

// The same for the preemptor's group.
class GroupRec_tasksRunning_Sorter : public Global_initiators_Sorter {
public:
    GroupRec_tasksRunning_Sorter(cmStep *preemptor, const std::vector<StepPosition *> &positions,
                                 int need)
        : Global_initiators_Sorter(preemptor, positions, need) {
        part_fact = StepWeights::OWN_GROUP;
    }
    std::string sorterName() override;
};

// A short floating resource: the need rule on what each candidate holds of
// it (its maximum initiator count times its amount per task) against the
// missing amount.
class ZvResource_floating_Sorter : public StepSorter {
public:
    ZvResource_floating_Sorter(cmStep *preemptor, const std::vector<StepPosition *> &positions,
                               const char *resource, uint64_t missing);
    std::string sorterName() override;

    void ask(StepWeights::Asked &asked) override { column = asked.floatingColumn(name); }
    void sort(const StepTieBreaks &ties, const StepWeights &weights) override;

private:
    std::string name;
    uint64_t req_res;
    size_t column = 0;  // of StepWeights::held, once asked
};

// The candidates that the preemptor's rule preempts all of first.
// The rule is asked when sorting: outside a coscheduled set once per class
// of the candidates.
class ALL_ENOUGH_Sorter : public StepSorter {
public:
    using StepSorter::StepSorter;
    std::string sorterName() override;

    void sort(const StepTieBreaks &ties, const StepWeights &weights) override;

private:
    // Whether the rule preempts all of p's step; where no rule applies the
    // candidate counts as preempted just enough.
    bool preemptsAll(const StepPosition &p);

    // The answer for each class of a candidate outside a coscheduled set.
    std::vector<std::pair<const ClassRec *, bool>> by_class;
};

// The need rule on the machines each candidate runs on against the
// preemptor's maximum node count.
class NumberNodes_Sorter : public Global_initiators_Sorter {
public:
    NumberNodes_Sorter(cmStep *preemptor, const std::vector<StepPosition *> &positions);
    std::string sorterName() override;

protected:
    const std::vector<int> &weighed(const StepWeights &weights) override {
        return weights.machines;
    }
};

// A Halvex preemptor: the need rule on the compute nodes of each
// candidate's Halvex shape against the compute nodes the preemptor asks
// for. Equal weights are equal compute-node counts, so the Halvex
// tie-break comes down to the step identifier.
class HXComputeNode_Sorter : public Global_initiators_Sorter {
public:
    HXComputeNode_Sorter(cmStep *preemptor, const std::vector<StepPosition *> &positions);
    std::string sorterName() override;

    void ask(StepWeights::Asked &asked) override { asked.hx_nodes = true; }

protected:
    const std::vector<int> &weighed(const StepWeights &weights) override {
        return weights.hx_nodes;
    }
    const std::vector<uint32_t> &tieOrder(const StepTieBreaks &ties) override { return ties.by_id; }
};

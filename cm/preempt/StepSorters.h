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
    using Global_partition_Sorter::Global_partition_Sorter;
    std::string sorterName() override;

protected:
    bool operator()(StepPosition *p) override;
};

// The preemptor's group at its running-steps limit: that group's
// candidates first, whatever their user.
class GroupRec_stepsRunning_Sorter : public Global_partition_Sorter {
public:
    using Global_partition_Sorter::Global_partition_Sorter;
    std::string sorterName() override;

protected:
    bool operator()(StepPosition *p) override;
};

// The preemptor's job-queue daemon machine at its scheduled-steps limit:
// the candidates of that machine first.
class Machine_stepsScheduled_Sorter : public Global_partition_Sorter {
public:
    using Global_partition_Sorter::Global_partition_Sorter;
    std::string sorterName() override;

protected:
    bool operator()(StepPosition *p) override;
};

// The preemptor's user short of need tasks under its task limit: the
// user's own candidates first, each part by the need rule on the maximum
// initiator count.
class UserRec_tasksRunning_Sorter : public Global_initiators_Sorter {
public:
    UserRec_tasksRunning_Sorter(cmStep *preemptor, const std::vector<StepPosition *> &positions,
                                int need)
        : Global_initiators_Sorter(preemptor, positions, need, true) {}
    std::string sorterName() override;

protected:
    uint32_t part(const StepPosition &p) override;
};

// The same for the preemptor's group.
class GroupRec_tasksRunning_Sorter : public Global_initiators_Sorter {
public:
    GroupRec_tasksRunning_Sorter(cmStep *preemptor, const std::vector<StepPosition *> &positions,
                                 int need)
        : Global_initiators_Sorter(preemptor, positions, need, true) {}
    std::string sorterName() override;

protected:
    uint32_t part(const StepPosition &p) override;
};

// A short floating resource: the need rule on what each candidate holds of
// it (its maximum initiator count times its amount per task) against the
// missing amount. need_inits is the preemptor's maximum initiator count.
class ZvResource_floating_Sorter : public StepSorterImpl {
public:
    ZvResource_floating_Sorter(cmStep *preemptor, const std::vector<StepPosition *> &positions,
                               const char *resource, uint64_t missing, int need_inits);
    std::string sorterName() override;

protected:
    uint64_t key(const StepPosition &p) override {
        return needOrder(step_res[p.position], req_res, most_res);
    }

private:
    void compute_step_res();

    std::string name;
    uint64_t req_res;
    std::vector<uint64_t> step_res;  // by position
    uint64_t most_res = 0;           // the largest of step_res
};

// The candidates that the preemptor's rule preempts all of first.
class ALL_ENOUGH_Sorter : public Global_partition_Sorter {
public:
    using Global_partition_Sorter::Global_partition_Sorter;
    std::string sorterName() override;

protected:
    bool operator()(StepPosition *p) override;

private:
    // The answer for each class of a candidate outside a coscheduled set.
    std::vector<std::pair<const ClassRec *, bool>> by_class;
};

// The need rule on the machines each candidate runs on against the
// preemptor's maximum node count.
class NumberNodes_Sorter : public Global_initiators_Sorter {
public:
    NumberNodes_Sorter(cmStep *preemptor, const std::vector<StepPosition *> &positions);
    std::string sorterName() override;
};

// A Halvex preemptor: the need rule on the compute nodes of each
// candidate's Halvex shape against the compute nodes the preemptor asks
// for. Equal weights are equal compute-node counts, so the Halvex
// tie-break comes down to the step identifier.
class HXComputeNode_Sorter : public Global_initiators_Sorter {
public:
    HXComputeNode_Sorter(cmStep *preemptor, const std::vector<StepPosition *> &positions);
    std::string sorterName() override;

protected:
    const std::vector<uint32_t> &tieOrder(const StepTieBreaks &ties) override { return ties.by_id; }
};

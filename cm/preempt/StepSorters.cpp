/*
 * Names the step sorters for display and holds the sorting passes that their base classes do not
 * supply. The floating-resource sorter turns its column of StepWeights into one key per position,
 * and the preemption-type sorter turns rule answers into one mark per position; both then hand
 * over to the inherited sortByKey or split together with a tie order. The two node-count sorters
 * here just settle the number to be met and inherit the rest. Columns must have been asked for
 * before the weights are made, and the weights made before sort runs.
 */
#include "cm/preempt/StepSorters.h"

#include <algorithm>
#include <memory>

#include "cm/step/cmStep.h"
#include "lib/job/Preemption.h"

std::string UserRec_stepsRunning_Sorter::sorterName() {
    return "UserRec_stepsRunning_Sorter req=" + std::to_string(req_inits);
}

std::string GroupRec_stepsRunning_Sorter::sorterName() {
    return "GroupRec_stepsRunning_Sorter req=" + std::to_string(req_inits);
}

std::string Machine_stepsScheduled_Sorter::sorterName() {
    return "Machine_stepsScheduled_Sorter req=" + std::to_string(req_inits);
}

std::string UserRec_tasksRunning_Sorter::sorterName() {
    return "UserRec_tasksRunning_Sorter req_inits=" + std::to_string(req_inits);
}

std::string GroupRec_tasksRunning_Sorter::sorterName() {
    return "GroupRec_tasksRunning_Sorter req_inits=" + std::to_string(req_inits);
}

ZvResource_floating_Sorter::ZvResource_floating_Sorter(cmStep *preemptor,
                                                       const std::vector<StepPosition *> &positions,
                                                       const char *resource, uint64_t missing)
    : StepSorter(preemptor, positions), name(resource), req_res(missing) {}

void ZvResource_floating_Sorter::sort(const StepTieBreaks &ties, const StepWeights &weights) {
    // column is valid once ask has run on the same Asked that the weights were built from; it
    // indexes held, whose columns follow that order.
    const std::vector<uint64_t> &held = weights.held[column];
    // max_element on an empty column returns end, which must not be dereferenced, hence the
    // separate 0.
    const uint64_t most = held.empty() ? 0 : *std::max_element(held.begin(), held.end());
    // Every key written below: none is zeroed first.
    const size_t n = held.size();
    const auto key_of = std::make_unique_for_overwrite<uint64_t[]>(n);
    for (size_t at = 0; at < n; at++) key_of[at] = needOrder(held[at], req_res, most);
    // No need-rule number exceeds the largest weight.
    sortByKey(ties.by_preemption, {key_of.get(), n}, most, ties);
}
std::string ZvResource_floating_Sorter::sorterName() {
    return "ZvResource_floating_Sorter name=" + name + " req=" + std::to_string(req_res);
}

// Outside a coscheduled set the rule depends on the candidate's class
// alone.
bool ALL_ENOUGH_Sorter::preemptsAll(const StepPosition &p) {
    // A coscheduled candidate neither reads nor fills by_class: its answer may differ from that of
    // its class and would mislead later candidates of the class.
    const bool alone = !p.coscheduled();
    if (alone)
        for (const auto &[cls, all] : by_class)
            if (cls == p.classRec()) return all;
    // A lookup that returns 0 yields false whatever it left in type.
    int type = PREEMPT_ENOUGH;
    const bool all = cm_step->getPreemptRuleForStep(p.cm_step, type) != 0 && type == PREEMPT_ALL;
    if (alone) by_class.emplace_back(p.classRec(), all);
    return all;
}

void ALL_ENOUGH_Sorter::sort(const StepTieBreaks &ties, const StepWeights &) {
    // Marks are filed by position, not by place in the list, so each position must be below the
    // list's size.
    std::vector<uint8_t> all(step_positions.size(), 0);
    for (const StepPosition *p : step_positions)
        if (p->cm_step != nullptr) all[p->position] = preemptsAll(*p);
    split(ties.by_preemption, all, 1, ties);
}
std::string ALL_ENOUGH_Sorter::sorterName() {
    return "ALL_ENOUGH_Sorter req=1";
}

NumberNodes_Sorter::NumberNodes_Sorter(cmStep *preemptor,
                                       const std::vector<StepPosition *> &positions)
    : Global_initiators_Sorter(preemptor, positions, preemptor->get_maximum_nodes()) {}
std::string NumberNodes_Sorter::sorterName() {
    return "NumberNodes_Sorter req_nodes=" + std::to_string(req_inits);
}

HXComputeNode_Sorter::HXComputeNode_Sorter(cmStep *preemptor,
                                           const std::vector<StepPosition *> &positions)
    : Global_initiators_Sorter(preemptor, positions, 0) {
    // A nonzero size wins over the shape: size 512 requires 512 nodes, while size 0 with a shape
    // of 64 nodes requires 64.
    const int size = preemptor->stepVars().hxSize();
    req_inits = size != 0 ? size : preemptor->stepVars().hxShape().getNodeCount();
}
std::string HXComputeNode_Sorter::sorterName() {
    return "HXComputeNode_Sorter req_cnodes=" + std::to_string(req_inits);
}

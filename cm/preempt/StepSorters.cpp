#include "cm/preempt/StepSorters.h"

#include <algorithm>

#include "cm/step/cmStep.h"
#include "lib/job/Preemption.h"

bool UserRec_stepsRunning_Sorter::operator()(StepPosition *p) {
    return p->userRec() == cm_step->user_rec;
}
std::string UserRec_stepsRunning_Sorter::sorterName() {
    return "UserRec_stepsRunning_Sorter req=" + std::to_string(req_inits);
}

bool GroupRec_stepsRunning_Sorter::operator()(StepPosition *p) {
    return p->groupRec() == cm_step->group_rec;
}
std::string GroupRec_stepsRunning_Sorter::sorterName() {
    return "GroupRec_stepsRunning_Sorter req=" + std::to_string(req_inits);
}

bool Machine_stepsScheduled_Sorter::operator()(StepPosition *p) {
    return p->jobQueueMachine() == cm_step->cm_machine;
}
std::string Machine_stepsScheduled_Sorter::sorterName() {
    return "Machine_stepsScheduled_Sorter req=" + std::to_string(req_inits);
}

uint32_t UserRec_tasksRunning_Sorter::part(const StepPosition &p) {
    return p.userRec() == cm_step->user_rec ? 0 : 1;
}
std::string UserRec_tasksRunning_Sorter::sorterName() {
    return "UserRec_tasksRunning_Sorter req_inits=" + std::to_string(req_inits);
}

uint32_t GroupRec_tasksRunning_Sorter::part(const StepPosition &p) {
    return p.groupRec() == cm_step->group_rec ? 0 : 1;
}
std::string GroupRec_tasksRunning_Sorter::sorterName() {
    return "GroupRec_tasksRunning_Sorter req_inits=" + std::to_string(req_inits);
}

ZvResource_floating_Sorter::ZvResource_floating_Sorter(cmStep *preemptor,
                                                       const std::vector<StepPosition *> &positions,
                                                       const char *resource, uint64_t missing,
                                                       int need_inits)
    : StepSorterImpl(preemptor, positions, need_inits, true),
      name(resource),
      req_res(missing),
      step_res(positions.size(), 0) {
    compute_step_res();
}

void ZvResource_floating_Sorter::compute_step_res() {
    for (StepPosition *p : step_positions) {
        if (p->cm_step == nullptr) continue;
        ZvResourceReq *r = p->resourceReq(name.c_str());
        const int inits = step_inits[p->position];
        if (r != nullptr && inits > 0)
            step_res[p->position] = static_cast<uint64_t>(inits) * r->amount();
        most_res = std::max(most_res, step_res[p->position]);
    }
}
std::string ZvResource_floating_Sorter::sorterName() {
    return "ZvResource_floating_Sorter name=" + name + " req=" + std::to_string(req_res);
}

// Where no rule applies the candidate counts as preempted just enough.
// Outside a coscheduled set the rule depends on the candidate's class
// alone: asked once per class.
bool ALL_ENOUGH_Sorter::operator()(StepPosition *p) {
    const bool alone = !p->coscheduled();
    if (alone)
        for (const auto &[cls, all] : by_class)
            if (cls == p->classRec()) return all;
    int type = PREEMPT_ENOUGH;
    const bool all = cm_step->getPreemptRuleForStep(p->cm_step, type) != 0 && type == PREEMPT_ALL;
    if (alone) by_class.emplace_back(p->classRec(), all);
    return all;
}
std::string ALL_ENOUGH_Sorter::sorterName() {
    return "ALL_ENOUGH_Sorter req=" + std::to_string(req_inits);
}

NumberNodes_Sorter::NumberNodes_Sorter(cmStep *preemptor,
                                       const std::vector<StepPosition *> &positions)
    : Global_initiators_Sorter(preemptor, positions, 0, false) {
    for (StepPosition *p : step_positions)
        if (p->cm_step != nullptr) step_inits[p->position] = p->totalMachines();
    req_inits = preemptor->get_maximum_nodes();
}
std::string NumberNodes_Sorter::sorterName() {
    return "NumberNodes_Sorter req_nodes=" + std::to_string(req_inits);
}

HXComputeNode_Sorter::HXComputeNode_Sorter(cmStep *preemptor,
                                           const std::vector<StepPosition *> &positions)
    : Global_initiators_Sorter(preemptor, positions, 0, false) {
    for (StepPosition *p : step_positions)
        if (p->cm_step != nullptr)
            step_inits[p->position] = p->cm_step->hxStepShape().getNodeCount();
    const int size = preemptor->stepVars().hxSize();
    req_inits = size != 0 ? size : preemptor->stepVars().hxShape().getNodeCount();
}
std::string HXComputeNode_Sorter::sorterName() {
    return "HXComputeNode_Sorter req_cnodes=" + std::to_string(req_inits);
}

#include "cm/preempt/StepPosition.h"

#include <algorithm>
#include <cstring>

#include "cm/backfill/ResourceAllocation.h"
#include "cm/backfill/ResourceUpdatingContainer.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"

StepPosition::StepPosition(ResourceUpdatingContainer *container, int index)
    : ruc(container), position(index) {
    switch (container->type()) {
        case ResourceUpdatingContainer::CM_STEP:
            cm_step = static_cast<ResourceUpdatingCMStepContainer *>(container)->cm_step;
            step_type = 1;
            return;
        case ResourceUpdatingContainer::STARTING_CM_STEP:
            cm_step = static_cast<ResourceUpdatingStartingCMStepContainer *>(container)
                          ->s_step_c->cm_step;
            step_type = 2;
            return;
        case ResourceUpdatingContainer::TOP_DOG_STEP:
            cm_step = static_cast<ResourceUpdatingTopDogContainer *>(container)->top_dog->cm_step;
            step_type = 3;
            return;
        case ResourceUpdatingContainer::LIST: {
            auto *list = static_cast<ResourceUpdatingContainerList *>(container);
            ResourceUpdatingContainer *first = list->empty() ? nullptr : list->front();
            if (first != nullptr && first->type() == ResourceUpdatingContainer::CM_STEP) {
                cm_step = static_cast<ResourceUpdatingCMStepContainer *>(first)->cm_step;
                step_type = 1;
            } else if (first != nullptr &&
                       first->type() == ResourceUpdatingContainer::STARTING_CM_STEP) {
                cm_step = static_cast<ResourceUpdatingStartingCMStepContainer *>(first)
                              ->s_step_c->cm_step;
                step_type = 2;
            } else {
                dprintfx(DBG_ALWAYS,
                         "BF PR: ERROR - StepPosition constructor received LIST with RUC of "
                         "unsupported type!\n");
            }
            return;
        }
        default:
            dprintfx(DBG_ALWAYS,
                     "BF PR: ERROR - StepPosition constructor received RUC of unsupported "
                     "type!\n");
            return;
    }
}

void StepPosition::rankTieBreaks(const std::vector<StepPosition *> &positions) {
    std::vector<StepPosition *> stepped;
    stepped.reserve(positions.size());
    for (StepPosition *p : positions)
        if (p->cm_step != nullptr) stepped.push_back(p);

    auto by_id = [](const StepPosition *a, const StepPosition *b) {
        const int c = std::strcmp(a->cm_step->id(), b->cm_step->id());
        return c != 0 ? c < 0 : a->position < b->position;
    };
    std::sort(stepped.begin(), stepped.end(), by_id);
    for (size_t i = 0; i < stepped.size(); i++) stepped[i]->id_rank = static_cast<uint32_t>(i);

    // The identifier order is settled, so its rank stands in for the text.
    auto by_preemption = [](const StepPosition *a, const StepPosition *b) {
        const cmStep *s = a->cm_step, *t = b->cm_step;
        if (s->preempts() != t->preempts()) return s->preempts() < t->preempts();
        if (s->preemptStartTime() != t->preemptStartTime())
            return s->preemptStartTime() < t->preemptStartTime();
        return a->id_rank < b->id_rank;
    };
    std::sort(stepped.begin(), stepped.end(), by_preemption);
    for (size_t i = 0; i < stepped.size(); i++) stepped[i]->preempt_rank = static_cast<uint32_t>(i);
}

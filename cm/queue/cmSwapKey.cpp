#include <utility>

#include "cm/core/cm.h"
#include "cm/step/cmStep.h"

void cm::swap_key(cmStep *a, cmStep *b) {
    if (a->sysprioFixed() || b->sysprioFixed()) return;
    int pa = a->queueSysprio();
    int pb = b->queueSysprio();
    if (pa != pb) {
        a->previousQueueSysprio(pa);
        a->queueSysprio(pb);
        b->previousQueueSysprio(pb);
        b->queueSysprio(pa);
    }
    std::swap(a->adj_q_date, b->adj_q_date);
    std::swap(a->StepCnt, b->StepCnt);
}

// The library's amounts a step takes of a resource. This library keeps no
// running use per step and reaches no task requirements from a step, so
// only the step's own requirements count.
#include "lib/config/ZvResource.h"

#include "lib/job/Step.h"
#include "lib/util/CString.h"

uint64_t ZvResource::amountUsedByStepResources(Step *step) {
    uint64_t sum = 0;
    if (step == nullptr) return sum;
    UiList<ZvResourceReq>::cursor_t c;
    for (ZvResourceReq *r = step->getFirstResourceReq(c); r != nullptr;
         r = step->getNextResourceReq(c))
        if (strcasecmpx(r->name().c_str(), name()) == 0) sum += r->amount();
    return sum;
}

uint64_t ZvResource::amountUsedByStep(Step *) {
    return 0;
}

uint64_t ZvResource::amountUsedByTask(Step *) {
    return 0;
}

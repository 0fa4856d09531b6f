// The library's job queue summary: its stream form.
#include "lib/job/JobSummary.h"

#include "lib/fwork/NetStream.h"
#include "lib/fwork/TransAction.h"

namespace {

const ZV_Specification ATTRIBUTES[] = {
    ZV_VarJobSummaryName,
    ZV_VarJobSummaryRunning,
    ZV_VarJobSummaryPending,
    ZV_VarJobSummaryWaiting,
    ZV_VarJobSummaryHeld,
    ZV_VarJobSummaryPreempted,
    ZV_SpecEnd,
};

}  // namespace

JobSummary::JobSummary(const char *summary_name) : name(summary_name) {
    attribute_list = ATTRIBUTES;
}

int JobSummary::encode(NetStream &s) {
    TransAction *reply = s.routingTransaction();
    SimpleVector<ZV_Specification> *wanted =
        reply != nullptr ? reply->specificationVector() : nullptr;
    if (wanted == nullptr || wanted->size() == 0) return Context::encode(s);
    for (const ZV_Specification *spec = ATTRIBUTES; *spec != ZV_SpecEnd; spec++) {
        bool asked = false;
        for (int i = 0; i < wanted->size() && !asked; i++) asked = (*wanted)[i] == *spec;
        if (asked && !route_variable(s, *spec)) return 0;
    }
    return 1;
}

Element *JobSummary::fetch(ZV_Specification spec) {
    switch (static_cast<int>(spec)) {
        case ZV_VarJobSummaryName:
            return Element::allocate_string(name.c_str());
        case ZV_VarJobSummaryRunning:
            return Element::allocate_int(running);
        case ZV_VarJobSummaryPending:
            return Element::allocate_int(pending);
        case ZV_VarJobSummaryWaiting:
            return Element::allocate_int(waiting);
        case ZV_VarJobSummaryHeld:
            return Element::allocate_int(held);
        case ZV_VarJobSummaryPreempted:
            return Element::allocate_int(preempted);
        default:
            return Context::fetch(spec);
    }
}

int JobSummary::do_insert(ZV_Specification spec, Element *el) {
    int *count = nullptr;
    switch (static_cast<int>(spec)) {
        case ZV_VarJobSummaryName:
            if (el->type() != ZV_StringType) return 0;
            el->to_string(name);
            return 1;
        case ZV_VarJobSummaryRunning:
            count = &running;
            break;
        case ZV_VarJobSummaryPending:
            count = &pending;
            break;
        case ZV_VarJobSummaryWaiting:
            count = &waiting;
            break;
        case ZV_VarJobSummaryHeld:
            count = &held;
            break;
        case ZV_VarJobSummaryPreempted:
            count = &preempted;
            break;
        default:
            return Context::do_insert(spec, el);
    }
    if (el->type() != ZV_IntegerType || el->to_int() < 0) return 0;
    *count = el->to_int();
    return 1;
}

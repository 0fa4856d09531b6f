// The library's resource statistics object: its stream form.
#include "lib/api/OstrabStat.h"

#include <climits>

#include "lib/sdo/Element.h"

namespace {

const ZV_Specification ATTRIBUTES[] = {
    ZV_VarOstrabStatStepId,
    ZV_VarOstrabStatCpuSnapshot,
    ZV_VarOstrabStatCpuTotal,
    ZV_VarOstrabStatRealMemorySnapshot,
    ZV_VarOstrabStatRealMemoryHigh,
    ZV_VarOstrabStatVirtualMemorySnapshot,
    ZV_VarOstrabStatVirtualMemoryHigh,
    ZV_VarOstrabStatLargePageSnapshot,
    ZV_SpecEnd,
};

// A figure of at least 0 from an integer element (64-bit ones too), or
// false.
bool figure(Element *el, int64_t &out, int64_t most) {
    int64_t v = -1;
    if (el->type() == ZV_IntegerType)
        v = el->to_int();
    else if (el->type() == ZV_Int64Type)
        v = el->to_int64();
    else
        return false;
    if (v < 0 || v > most) return false;
    out = v;
    return true;
}

bool figure32(Element *el, int32_t &out) {
    int64_t v = 0;
    if (!figure(el, v, INT_MAX)) return false;
    out = static_cast<int32_t>(v);
    return true;
}

}  // namespace

OstrabStat::OstrabStat() {
    attribute_list = ATTRIBUTES;
}

Element *OstrabStat::fetch(ZV_Specification spec) {
    switch (static_cast<int>(spec)) {
        case ZV_VarOstrabStatStepId:
            return Element::allocate_string(step_id.c_str());
        case ZV_VarOstrabStatCpuSnapshot:
            return Element::allocate_int(cpu_snapshot);
        case ZV_VarOstrabStatCpuTotal:
            return Element::allocate_int64(cpu_total);
        case ZV_VarOstrabStatRealMemorySnapshot:
            return Element::allocate_int(real_memory_snapshot);
        case ZV_VarOstrabStatRealMemoryHigh:
            return Element::allocate_int64(real_memory_high_water);
        case ZV_VarOstrabStatVirtualMemorySnapshot:
            return Element::allocate_int64(virtual_memory_snapshot);
        case ZV_VarOstrabStatVirtualMemoryHigh:
            return Element::allocate_int64(virtual_memory_high_water);
        case ZV_VarOstrabStatLargePageSnapshot:
            return Element::allocate_int(large_page_snapshot);
        default:
            return Context::fetch(spec);
    }
}

int OstrabStat::do_insert(ZV_Specification spec, Element *el) {
    switch (static_cast<int>(spec)) {
        case ZV_VarOstrabStatStepId:
            if (el->type() != ZV_StringType) return 0;
            el->to_string(step_id);
            return 1;
        case ZV_VarOstrabStatCpuSnapshot:
            return figure32(el, cpu_snapshot);
        case ZV_VarOstrabStatCpuTotal:
            return figure(el, cpu_total, INT64_MAX);
        case ZV_VarOstrabStatRealMemorySnapshot:
            return figure32(el, real_memory_snapshot);
        case ZV_VarOstrabStatRealMemoryHigh:
            return figure(el, real_memory_high_water, INT64_MAX);
        case ZV_VarOstrabStatVirtualMemorySnapshot:
            return figure(el, virtual_memory_snapshot, INT64_MAX);
        case ZV_VarOstrabStatVirtualMemoryHigh:
            return figure(el, virtual_memory_high_water, INT64_MAX);
        case ZV_VarOstrabStatLargePageSnapshot:
            return figure32(el, large_page_snapshot);
        default:
            return Context::do_insert(spec, el);
    }
}

// The library's part of the priority parameters: their stream form.
#include "lib/config/ZvPrioParms.h"

#include "platform/zvapi/config/RecordFields.h"

// ZV_SpecEnd closes the list, so a new attribute goes in front of it and also needs a case in both
// fetch and do_insert; without one it falls through to CmdParms.
const ZV_Specification ZvPrioParms::ATTRIBUTES[] = {
    ZV_VarPrioParmsType,    ZV_VarPrioParmsValue, ZV_VarPrioParmsSteplist,
    ZV_VarPrioParmsJoblist, ZV_SpecEnd,
};

// Inside the initialisers the parameter hides the member: CmdParms receives the caller's command
// type, while the member of the same name starts as PRIO_SET.
ZvPrioParms::ZvPrioParms(CmdType type)
    : CmdParms(type), type(PRIO_SET), value(0), step_list(0, 5), job_list(0, 5) {
    attribute_list = ATTRIBUTES;
}

// Builds a new Element from the current value of one attribute; specifications not listed here are
// left to the base class.
Element *ZvPrioParms::fetch(ZV_Specification spec) {
    switch (static_cast<int>(spec)) {
        case ZV_VarPrioParmsType:
            return Element::allocate_int(type);
        case ZV_VarPrioParmsValue:
            return Element::allocate_int(value);
        case ZV_VarPrioParmsSteplist:
            return Element::allocate_array(ZV_StringType, step_list);
        case ZV_VarPrioParmsJoblist:
            return Element::allocate_array(ZV_StringType, job_list);
        default:
            return CmdParms::fetch(spec);
    }
}

// The counterpart of fetch: each case must record into the same member that fetch reads, or a
// decoded object would differ from the encoded one.
int ZvPrioParms::do_insert(ZV_Specification spec, Element *el) {
    switch (static_cast<int>(spec)) {
        case ZV_VarPrioParmsType:
            return recordInt(el, type);
        case ZV_VarPrioParmsValue:
            return recordInt(el, value);
        case ZV_VarPrioParmsSteplist:
            return recordTexts(el, step_list);
        case ZV_VarPrioParmsJoblist:
            return recordTexts(el, job_list);
        default:
            return CmdParms::do_insert(spec, el);
    }
}

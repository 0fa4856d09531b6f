// The library's part of the hold parameters: their stream form.
#include "lib/config/ZvHoldParms.h"

#include "platform/zvapi/config/RecordFields.h"

// Gives the hold order its stream form: the kind of hold, four lists of names that select what it
// applies to, and a message text. fetch and do_insert mirror each other case by case, so a field
// added to one needs its case in the other and an entry in this list. Specifications without a
// case go to CmdParms.
const ZV_Specification ZvHoldParms::ATTRIBUTES[] = {
    ZV_VarHoldParmsType,
    ZV_VarHoldParmsUserlist,
    ZV_VarHoldParmsHostlist,
    ZV_VarHoldParmsSteplist,
    ZV_VarHoldParmsJoblist,
    ZV_VarHoldParmsMessages,
    ZV_SpecEnd,
};

// An order starts as HOLD_USER with empty lists; the parameter type is the command type and goes
// to CmdParms only.
ZvHoldParms::ZvHoldParms(CmdType type)
    : CmdParms(type),
      type(HOLD_USER),
      user_list(0, 5),
      host_list(0, 5),
      step_list(0, 5),
      job_list(0, 5) {
    attribute_list = ATTRIBUTES;
}

Element *ZvHoldParms::fetch(ZV_Specification spec) {
    switch (static_cast<int>(spec)) {
        case ZV_VarHoldParmsType:
            return Element::allocate_int(type);
        case ZV_VarHoldParmsUserlist:
            return Element::allocate_array(ZV_StringType, user_list);
        case ZV_VarHoldParmsHostlist:
            return Element::allocate_array(ZV_StringType, host_list);
        case ZV_VarHoldParmsSteplist:
            return Element::allocate_array(ZV_StringType, step_list);
        case ZV_VarHoldParmsJoblist:
            return Element::allocate_array(ZV_StringType, job_list);
        case ZV_VarHoldParmsMessages:
            return Element::allocate_string(messages.c_str());
        default:
            return CmdParms::fetch(spec);
    }
}

int ZvHoldParms::do_insert(ZV_Specification spec, Element *el) {
    switch (static_cast<int>(spec)) {
        case ZV_VarHoldParmsType:
            return recordInt(el, type);
        case ZV_VarHoldParmsUserlist:
            return recordTexts(el, user_list);
        case ZV_VarHoldParmsHostlist:
            return recordTexts(el, host_list);
        case ZV_VarHoldParmsSteplist:
            return recordTexts(el, step_list);
        case ZV_VarHoldParmsJoblist:
            return recordTexts(el, job_list);
        case ZV_VarHoldParmsMessages:
            // The message is a single text and not a list, hence recordText here and
            // allocate_string in fetch.
            return recordText(el, messages);
        default:
            return CmdParms::do_insert(spec, el);
    }
}

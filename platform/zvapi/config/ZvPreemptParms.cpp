// The library's part of the preempt parameters: their stream form.
#include "lib/config/ZvPreemptParms.h"

#include "lib/fwork/Debug.h"
#include "lib/job/Preemption.h"
#include "lib/sdo/ElementKinds.h"

// The attributes in order, ended by ZV_SpecEnd, which must stay last. Each one listed has a case
// in both fetch and do_insert; a new one needs all three places.
const ZV_Specification ZvPreemptParms::ATTRIBUTES[] = {
    ZV_VarPreemptParmsStepname,      ZV_VarPreemptParmsMessages, ZV_VarPreemptParmsPreemptType,
    ZV_VarPreemptParmsPreemptMethod, ZV_VarPreemptParmsUserList, ZV_VarPreemptParmsHostList,
    ZV_VarPreemptParmsJobList,       ZV_VarPreemptParmsStepList, ZV_SpecEnd,
};

// Until something else is set, the parameters ask for a step to be preempted by suspending it,
// with all four lists empty.
ZvPreemptParms::ZvPreemptParms(CmdType type)
    : CmdParms(type),
      preempt_type(PREEMPT_STEP),
      preempt_method(ZV_PREEMPT_SUSPEND),
      user_list(0, 5),
      host_list(0, 5),
      job_list(0, 5),
      step_list(0, 5) {
    attribute_list = ATTRIBUTES;
}

// Makes a new element from the field's present value; the type and method travel as plain
// integers, which is the kind do_insert requires for them.
Element *ZvPreemptParms::fetch(ZV_Specification spec) {
    switch (static_cast<int>(spec)) {
        case ZV_VarPreemptParmsStepname:
            return Element::allocate_string(step_name.c_str());
        case ZV_VarPreemptParmsMessages:
            return Element::allocate_string(messages.c_str());
        case ZV_VarPreemptParmsPreemptType:
            return Element::allocate_int(preempt_type);
        case ZV_VarPreemptParmsPreemptMethod:
            return Element::allocate_int(preempt_method);
        case ZV_VarPreemptParmsUserList:
            return Element::allocate_array(ZV_StringType, user_list);
        case ZV_VarPreemptParmsHostList:
            return Element::allocate_array(ZV_StringType, host_list);
        case ZV_VarPreemptParmsJobList:
            return Element::allocate_array(ZV_StringType, job_list);
        case ZV_VarPreemptParmsStepList:
            return Element::allocate_array(ZV_StringType, step_list);
        default:
            return CmdParms::fetch(spec);
    }
}

namespace {

// Replaces a list with the texts of an array element. An element that is not an array of texts is
// refused with 0 and the list keeps its contents.
int textsInto(Element *el, Vector<string> &out) {
    if (el->type() != ZV_ArrayType || static_cast<ArrayElement *>(el)->item_type() != ZV_StringType)
        return 0;
    // Emptied first so that no text of an earlier list remains. From here on the old texts are
    // gone, even if to_vector then reports failure.
    out.clear();
    return el->to_vector(out) != 0;
}

}  // namespace

// Checks the element's kind before touching a field, so a text, type or method of the wrong kind
// returns 0 and leaves the old value.
int ZvPreemptParms::do_insert(ZV_Specification spec, Element *el) {
    switch (static_cast<int>(spec)) {
        case ZV_VarPreemptParmsStepname:
        case ZV_VarPreemptParmsMessages:
            if (el->type() != ZV_StringType) return 0;
            // The two cases share one body, so the attribute is tested again to choose the field:
            // ZV_VarPreemptParmsStepname fills step_name and the other fills messages.
            el->to_string(spec == ZV_VarPreemptParmsStepname ? step_name : messages);
            return 1;
        case ZV_VarPreemptParmsPreemptType:
        case ZV_VarPreemptParmsPreemptMethod:
            if (el->type() != ZV_IntegerType) return 0;
            (spec == ZV_VarPreemptParmsPreemptType ? preempt_type : preempt_method) = el->to_int();
            return 1;
        case ZV_VarPreemptParmsUserList:
            return textsInto(el, user_list);
        case ZV_VarPreemptParmsHostList:
            return textsInto(el, host_list);
        case ZV_VarPreemptParmsJobList:
            return textsInto(el, job_list);
        case ZV_VarPreemptParmsStepList:
            return textsInto(el, step_list);
        default:
            return CmdParms::do_insert(spec, el);
    }
}

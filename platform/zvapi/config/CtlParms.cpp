// The library's part of the machine control parameters: their stream form.
#include "lib/config/CtlParms.h"

#include "lib/sdo/ElementKinds.h"

// Carries a command type and a list of command texts through the stream, and hands every other
// specification to CmdParms. A value of the wrong element type is refused with 0 before the member
// is touched.
const ZV_Specification CtlParms::ATTRIBUTES[] = {ZV_CtlParmsCommandtype, ZV_CtlParmsCommandlist,
                                                 ZV_SpecEnd};

CtlParms::CtlParms(CmdType type) : CmdParms(type), commandtype(0), commandlist(0, 5) {
    attribute_list = ATTRIBUTES;
}

Element *CtlParms::fetch(ZV_Specification spec) {
    if (spec == ZV_CtlParmsCommandtype) return Element::allocate_int(commandtype);
    if (spec == ZV_CtlParmsCommandlist) return Element::allocate_array(ZV_StringType, commandlist);
    return CmdParms::fetch(spec);
}

int CtlParms::do_insert(ZV_Specification spec, Element *el) {
    if (spec == ZV_CtlParmsCommandtype) {
        if (el->type() != ZV_IntegerType) return 0;
        commandtype = el->to_int();
        return 1;
    }
    if (spec == ZV_CtlParmsCommandlist) {
        // The array type is tested first because item_type is read through a cast to ArrayElement.
        if (el->type() != ZV_ArrayType ||
            static_cast<ArrayElement *>(el)->item_type() != ZV_StringType)
            return 0;
        // The old list is gone from here on, even if to_vector then fails.
        commandlist.clear();
        return el->to_vector(commandlist) != 0;
    }
    return CmdParms::do_insert(spec, el);
}

// The library's part of the fair-share order parameters: their stream form.
#include "lib/config/ZvFairShareParms.h"

#include "lib/fwork/Debug.h"
#include "lib/sdo/Element.h"

// Carries the fair-share order parameters through the stream form, one specification per field.
// fetch wraps a field in a new Element and do_insert stores one back, so a further field needs an
// entry here and a branch in both. Specifications not handled here go on to CmdParms.
const ZV_Specification ZvFairShareParms::ATTRIBUTES[] = {ZV_VarFairShareParmsOperation,
                                                         ZV_VarFairShareParmsSavedir,
                                                         ZV_VarFairShareParmsSavefile, ZV_SpecEnd};

ZvFairShareParms::ZvFairShareParms(CmdType type) : CmdParms(type) {
    attribute_list = ATTRIBUTES;
}

Element *ZvFairShareParms::fetch(ZV_Specification spec) {
    if (spec == ZV_VarFairShareParmsOperation) return Element::allocate_int(operation);
    if (spec == ZV_VarFairShareParmsSavedir) return Element::allocate_string(savedir.c_str());
    if (spec == ZV_VarFairShareParmsSavefile) return Element::allocate_string(savefile.c_str());
    return CmdParms::fetch(spec);
}

int ZvFairShareParms::do_insert(ZV_Specification spec, Element *el) {
    if (spec == ZV_VarFairShareParmsOperation) {
        // An element of the wrong type is refused with 0 and the former operation stays.
        if (el->type() != ZV_IntegerType) return 0;
        operation = el->to_int();
        return 1;
    }
    // Both text fields share one type check and one store; target says which is meant. It stays
    // null for a foreign specification, which must reach CmdParms before the text check could
    // refuse it.
    string *target = nullptr;
    if (spec == ZV_VarFairShareParmsSavedir) target = &savedir;
    if (spec == ZV_VarFairShareParmsSavefile) target = &savefile;
    if (target == nullptr) return CmdParms::do_insert(spec, el);
    if (el->type() != ZV_StringType) {
        dprintfx(DBG_ALWAYS, "%s: %s of a ZvFairShareParms is not a text.\n", dprintf_command(),
                 specification_name(spec));
        return 0;
    }
    el->to_string(*target);
    return 1;
}

void ZvFairShareParms::printData() const {
    dprintfx(DBG_FAIRSHARE, "FAIRSHARE: ZvFairShareParms: operation=%d, savedir=%s, savefile=%s\n",
             operation, savedir.c_str(), savefile.c_str());
}

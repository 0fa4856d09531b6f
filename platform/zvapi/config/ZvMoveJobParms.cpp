// The library's part of the move-job parameters: their stream form.
#include "lib/config/ZvMoveJobParms.h"

#include "lib/fwork/Debug.h"
#include "lib/sdo/Element.h"

// ZV_SpecEnd ends the list and must stay last. An attribute added before it also needs its branch
// in fetch and do_insert.
const ZV_Specification ZvMoveJobParms::ATTRIBUTES[] = {ZV_VarMoveJobParmsJobId,
                                                       ZV_VarMoveJobParmsClusterName, ZV_SpecEnd};

ZvMoveJobParms::ZvMoveJobParms(CmdType type) : CmdParms(type) {
    attribute_list = ATTRIBUTES;
}

Element *ZvMoveJobParms::fetch(ZV_Specification spec) {
    if (spec == ZV_VarMoveJobParmsJobId) return Element::allocate_string(job_id.c_str());
    if (spec == ZV_VarMoveJobParmsClusterName)
        return Element::allocate_string(cluster_name.c_str());
    return CmdParms::fetch(spec);
}

// Picks the field for the attribute first, so both texts share one type check; an attribute that
// is neither goes to CmdParms.
int ZvMoveJobParms::do_insert(ZV_Specification spec, Element *el) {
    string *target = nullptr;
    if (spec == ZV_VarMoveJobParmsJobId) target = &job_id;
    if (spec == ZV_VarMoveJobParmsClusterName) target = &cluster_name;
    if (target == nullptr) return CmdParms::do_insert(spec, el);
    // Checked before the field is written, so a refused element leaves the old text in place.
    if (el->type() != ZV_StringType) {
        dprintfx(DBG_ALWAYS, "%s: %s of a ZvMoveJobParms is not a text.\n", dprintf_command(),
                 specification_name(spec));
        return 0;
    }
    el->to_string(*target);
    return 1;
}

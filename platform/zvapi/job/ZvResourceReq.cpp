/*
 * Holds a resource requirement's name and amount for the stream, and gives each placement level
 * its own state entry. fetch and do_insert mirror each other, so an amount survives the trip
 * between them.
 */
#include "lib/job/ZvResourceReq.h"

#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"

void ZvResourceReq::set_mpl_id(int id) {
    if (id < 0) {
        dprintfx(DBG_ALWAYS, "%s: Refusing placement level %d for resource %s.\n",
                 __PRETTY_FUNCTION__, id, _name.c_str());
        return;
    }
    _mpl_id = id;
    _req_states[id];  // makes the level's entry
}

bool ZvResourceReq::isFloatingResource() const {
    ZvCluster *cluster = ZvConfig::this_cluster;
    // Without a cluster no resource counts as floating.
    return cluster != nullptr && cluster->hasFloatingResource(_name);
}

const ZV_Specification ZvResourceReq::ATTRIBUTES[] = {ZV_VarResourceReqName,
                                                      ZV_VarResourceReqAmount, ZV_SpecEnd};

Element *ZvResourceReq::fetch(ZV_Specification spec) {
    if (spec == ZV_VarResourceReqName) return Element::allocate_string(_name.c_str());
    if (spec == ZV_VarResourceReqAmount)
        return Element::allocate_int64(static_cast<int64_t>(_amount));
    return Context::fetch(spec);
}

int ZvResourceReq::do_insert(ZV_Specification spec, Element *el) {
    if (spec == ZV_VarResourceReqName) {
        el->to_string(_name);
        return 1;
    }
    if (spec == ZV_VarResourceReqAmount) {
        // The amount travels as a signed number. The largest, 2^64 - 1, goes as -1 and this cast
        // brings it back.
        _amount = static_cast<uint64_t>(el->to_int64());
        return 1;
    }
    return Context::do_insert(spec, el);
}

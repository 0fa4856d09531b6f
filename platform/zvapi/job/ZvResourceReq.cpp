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
    return cluster != nullptr && cluster->hasFloatingResource(_name);
}

#include <vector>

#include "cm/reservation/cmReservation.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"
#include "lib/job/ZvResourceReq.h"

int cmReservation::resolveResources(Node *node, int, int mpl_id, int) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    ZvResourceList &list = getResourceList();
    std::vector<std::pair<ZvResource *, const ZvResourceDemand *>> picks;
    const std::vector<ZvResourceDemand> demands = resourceDemandOf(*node, mpl_id);
    for (const ZvResourceDemand &d : demands) {
        if (cluster == nullptr || !cluster->hasFloatingResource(d.name)) continue;
        ZvResource *r = list.getResource(d.name, mpl_id);
        const uint64_t free = r != nullptr ? list.resolvable(r) : 0;
        if (r == nullptr || free < d.amount) {
            dprintfx(DBG_RESERVATION | DBG_CONSUMABLE,
                     "CONS %s: %llu of %s asked, %llu free in reservation %s.\n",
                     __PRETTY_FUNCTION__, static_cast<unsigned long long>(d.amount), d.name.c_str(),
                     static_cast<unsigned long long>(free), getReservationID());
            for (ZvResourceReq *req : d.reqs) req->setState(ZvResourceReq::notEnough);
            return 0;
        }
        picks.emplace_back(r, &d);
    }
    for (const auto &[r, d] : picks) {
        list.resolve(r, d->amount, this);
        for (ZvResourceReq *req : d->reqs) req->setState(ZvResourceReq::hasEnough);
    }
    return 1;
}

void cmReservation::undoResolveResources() {
    getResourceList().undoResolve(this);
}

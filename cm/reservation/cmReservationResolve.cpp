/*
 * Meets a node's demands for floating resources from the reservation's own resource list instead
 * of the cluster's, which is consulted only to tell which names are floating. A resolve books
 * amounts in the list under this reservation, and the undo takes them back by the same key.
 * Counting how many tasks would fit reads the list without booking. The outcome of a resolve is
 * also left in the state of the requirements, which setResourcesToScheduling can put back to
 * unknown for another try.
 */
#include <vector>

#include "cm/reservation/cmReservation.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/job/Node.h"
#include "lib/job/Step.h"
#include "lib/job/Task.h"
#include "lib/job/ZvResourceReq.h"

// Works in two passes so that a failure books nothing: all demands are checked first, and amounts
// are taken only when each one fits. Returns 1 on success, also when no demand is floating, and 0
// at the first shortage.
int cmReservation::resolveResources(Node *node, int, int mpl_id, int) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    ZvResourceList &list = getResourceList();
    // The picks point into demands, which therefore must stay alive and unchanged until the second
    // pass is done.
    std::vector<std::pair<ZvResource *, const ZvResourceDemand *>> picks;
    const std::vector<ZvResourceDemand> demands = resourceDemandOf(*node, mpl_id);
    for (const ZvResourceDemand &d : demands) {
        if (cluster == nullptr || !cluster->hasFloatingResource(d.name)) continue;
        ZvResource *r = list.getResource(d.name, mpl_id);
        const uint64_t free = r != nullptr ? list.resolvable(r) : 0;
        // Asking for 3 with 2 free fails here. A resource the reservation lacks counts as 0 free
        // and fails even for an amount of 0.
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

// Turns the 1 or 0 of resolveResources into 0 or -1, so here zero means success.
int cmReservation::resolveResourcesAllMpls(Node *node, int when) {
    return resolveResources(node, when, 0, ZvCluster::ALLRES) ? 0 : -1;
}

int cmReservation::resolveHowManyResources(Node *node, int when, int mpl_id, int) {
    ZvResourceList &list = getResourceList();
    auto amountOf = [&](ZvResource *r) -> uint64_t {
        // The ideal case counts the full initial amount, with a negative one taken as 0; other
        // cases count what can be resolved now.
        if (when == ZvCluster::IDEAL) return r->initial > 0 ? static_cast<uint64_t>(r->initial) : 0;
        return list.resolvable(r);
    };
    if (Step *step = node->step()) {
        UiList<ZvResourceReq>::cursor_t c;
        for (ZvResourceReq *req = step->getFirstResourceReq(c); req != nullptr;
             req = step->getNextResourceReq(c)) {
            if (!req->isFloatingResource()) continue;
            ZvResource *r = list.getResource(req->name(), mpl_id);
            // The step's own requests are not counted per task: one that cannot be met rules out
            // all tasks.
            if (r == nullptr || amountOf(r) < req->amount()) return 0;
        }
    }
    const int allowed = tasksAllowedOf(*node, mpl_id, [&](const string &name, uint64_t &amount) {
        ZvCluster *cluster = ZvConfig::this_cluster;
        // True with amount untouched leaves a resource that is not floating out of the
        // reservation's say; false reports a floating one it does not hold.
        if (cluster == nullptr || !cluster->hasFloatingResource(name)) return true;
        ZvResource *r = list.getResource(name, mpl_id);
        if (r == nullptr) return false;
        amount = amountOf(r);
        return true;
    });
    dprintfx(DBG_RESERVATION | DBG_CONSUMABLE, "CONS %s: reservation %s allows %d tasks.\n",
             __PRETTY_FUNCTION__, getReservationID(), allowed);
    return allowed;
}

namespace {

template <typename Holder>
void setFloatingToScheduling(ZvResourceList &list, Holder &holder) {
    UiList<ZvResourceReq>::cursor_t c;
    for (ZvResourceReq *r = holder.getFirstResourceReq(c); r != nullptr;
         r = holder.getNextResourceReq(c)) {
        // The id is reset whatever the state, while the state changes only for a floating
        // requirement that was notSchedulingBy and is in the reservation's list.
        r->set_mpl_id(0);
        if (r->state() == ZvResourceReq::notSchedulingBy && r->isFloatingResource() &&
            list.has(r->name()))
            r->setState(ZvResourceReq::unknown);
    }
}

}  // namespace

void cmReservation::setResourcesToScheduling(Node *node) {
    ZvResourceList &list = getResourceList();
    if (node->step() != nullptr) setFloatingToScheduling(list, *node->step());
    setFloatingToScheduling(list, *node);
    UiList<Task>::cursor_t tc;
    for (Task *t = node->getFirstTask(tc); t != nullptr; t = node->getNextTask(tc))
        setFloatingToScheduling(list, *t);
}

/*
 * Decides whether a peer may send a role-bound transaction, by matching its name against the
 * configured lists or by reading its own stanza. The predicates feed the two commandFilter
 * overrides, which return 0 to admit the sender and otherwise pass on the 1 of refuseForRole. A
 * missing configuration or machine makes a predicate false, so in doubt the sender is refused.
 */
#include "cm/daemon/CollectorCmdRoles.h"

#include <cstring>

#include "lib/config/Machine.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMachine.h"
#include "lib/fwork/Debug.h"
#include "lib/util/Vector.h"

namespace {

bool named(const Vector<string> &list, const char *host) {
    for (int i = 0; i < list.size(); i++)
        if (Machine::nameCompare(list[i].c_str(), host) == 0) return true;
    return false;
}

// Each item is "region:host[:host...]".
bool namesRegionManager(const Vector<string> &items, const char *host) {
    // For "r1:hostA:hostB" p starts at the first colon, so the region name r1 is never compared;
    // hostA then runs to the next colon and hostB to the end of the string. An item without a
    // colon names no host, and the empty name in "r1::hostB" is skipped.
    for (int i = 0; i < items.size(); i++) {
        const char *p = strchr(items[i].c_str(), ':');
        while (p != nullptr) {
            const char *first = p + 1;
            p = strchr(first, ':');
            string name = p != nullptr ? string(first, static_cast<int>(p - first)) : string(first);
            if (name.length() > 0 && Machine::nameCompare(name.c_str(), host) == 0) return true;
        }
    }
    return false;
}

}  // namespace

bool isRegionManagerMachine(const Machine *m) {
    ZvCluster *c = ZvConfig::this_cluster;
    if (c == nullptr || m == nullptr) return false;
    return namesRegionManager(c->get_region_manager_list(), m->name());
}

bool isManagerMachine(const Machine *m) {
    ZvCluster *c = ZvConfig::this_cluster;
    if (c == nullptr || m == nullptr) return false;
    return named(c->get_central_manager_list(), m->name()) ||
           named(c->get_resource_manager_list(), m->name());
}

bool isScheddMachine(const Machine *m) {
    // The cast gives null for a null m as well as for a machine that is not a ZvMachine; both
    // count as not running the daemon.
    const ZvMachine *zm = dynamic_cast<const ZvMachine *>(m);
    return ZvConfig::this_cluster != nullptr && zm != nullptr &&
           zm->get_stanza_schedd_runs_here() != 0;
}

int refuseForRole(const Machine *m, int code, const char *role) {
    // m can be null here, since the predicates also turn down a missing machine.
    dprintfx(DBG_ALWAYS, "Transaction %d from %s refused: the configuration names it no %s.\n",
             code, m != nullptr ? m->name() : "an unknown machine", role);
    return 1;
}

int ManagerMachineInboundTransaction::commandFilter() {
    if (isManagerMachine(machine)) return 0;
    return refuseForRole(machine, zv_route_code(routeFlag()), "manager machine");
}

int ScheddMachineInboundTransaction::commandFilter() {
    if (isScheddMachine(machine)) return 0;
    return refuseForRole(machine, zv_route_code(routeFlag()), "job-queue daemon machine");
}

/*
 * Selects the adapters of a machine that match a network usage, in list order. Each function
 * empties out first, so an empty result means that nothing matched, and both recognise switch
 * adapters through windowHolder().
 */
#include "cm/machine/NetworkAdapters.h"

#include "lib/config/ZvAdapter.h"
#include "lib/config/ZvMachine.h"
#include "lib/config/ZvNetworkUsage.h"

namespace {

// Null both for an adapter whose isAggregate() is false and for one that is not a ZvSwitchAdapter,
// so callers need a single test.
ZvSwitchAdapter *windowHolder(ZvAdapter *a) {
    return a->isAggregate() ? dynamic_cast<ZvSwitchAdapter *>(a) : nullptr;
}

}  // namespace

void adaptersForRelease(ZvMachine *machine, const ZvNetworkUsage &usage,
                        std::vector<ZvAdapter *> &out) {
    out.clear();
    // The type is tested before the id, so the network id of such a usage has no effect.
    if (usage.getNetworkType() == ZvNetworkUsage::DEFAULT_HOST_INTERFACE) {
        if (ZvAdapter *own = machine->get_adapter_by_ifname(machine->name())) out.push_back(own);
        return;
    }
    uint64_t id = usage.getNetworkId();
    int cursor = 0;
    for (ZvAdapter *a = machine->getFirstAdapter(cursor); a != nullptr;
         a = machine->getNextAdapter(cursor)) {
        if (id == ZvNetworkUsage::ALL_SWITCH_NETWORKS) {
            if (windowHolder(a) != nullptr) out.push_back(a);
        } else if (id == ZvNetworkUsage::BY_NETWORK_TYPE) {
            // This match is by type alone and does not ask for a switch adapter, unlike the other
            // two branches.
            if (a->compareNetworkType(usage.getNetworkType())) {
                out.push_back(a);
                return;
            }
        } else if (ZvSwitchAdapter *sw = windowHolder(a)) {
            if (sw->getSwitchNetworkId() == id) {
                out.push_back(a);
                return;
            }
        }
    }
}

void adaptersForWindows(ZvMachine *machine, const ZvNetworkUsage &usage,
                        std::vector<ZvSwitchAdapter *> &out) {
    out.clear();
    uint64_t id = usage.getNetworkId();
    if (id == ZvNetworkUsage::BY_NETWORK_TYPE) return;
    int cursor = 0;
    for (ZvAdapter *a = machine->getFirstAdapter(cursor); a != nullptr;
         a = machine->getNextAdapter(cursor)) {
        ZvSwitchAdapter *sw = windowHolder(a);
        if (sw == nullptr) continue;
        if (id == ZvNetworkUsage::ALL_SWITCH_NETWORKS) {
            if (sw->windowPreemptable()) out.push_back(sw);
        } else if (sw->getSwitchNetworkId() == id) {
            if (sw->windowPreemptable()) out.push_back(sw);
            // The walk ends at the first adapter of the network even when that one is not
            // preemptable; a later adapter on the same network is not tried, and out stays empty.
            return;
        }
    }
}

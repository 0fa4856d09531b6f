// The resume test of a preempted step on the adapters of one old machine:
// the windows its network usages need there, then each usage on the
// adapters of its network. A step that still holds its adapter resources
// passes every adapter it would use.
#include <map>
#include <vector>

#include "cm/backfill/HardResume.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvAdapter.h"
#include "lib/config/ZvNetworkUsage.h"
#include "lib/fwork/Debug.h"

namespace {

typedef std::map<ZvSwitchAdapter *, int> WindowsNeeded;

// The machine's switch adapters that report themselves usable, in list
// order.
std::vector<ZvSwitchAdapter *> usableSwitchAdapters(cmMachine *m) {
    std::vector<ZvSwitchAdapter *> out;
    int cursor = 0;
    for (ZvAdapter *a = m->getFirstAdapter(cursor); a != nullptr; a = m->getNextAdapter(cursor)) {
        auto *sw = a->isAggregate() ? dynamic_cast<ZvSwitchAdapter *>(a) : nullptr;
        if (sw != nullptr && sw->isReady()) out.push_back(sw);
    }
    return out;
}

// The first switch adapter of the switch network id, usable or not.
ZvSwitchAdapter *switchAdapterOf(cmMachine *m, uint64_t id) {
    int cursor = 0;
    for (ZvAdapter *a = m->getFirstAdapter(cursor); a != nullptr; a = m->getNextAdapter(cursor)) {
        auto *sw = a->isAggregate() ? dynamic_cast<ZvSwitchAdapter *>(a) : nullptr;
        if (sw != nullptr && sw->getSwitchNetworkId() == id) return sw;
    }
    return nullptr;
}

// Per usable switch adapter, the windows the step's usages that take
// windows need there for tasks tasks: a usage of every switch network on
// each adapter, one of a single network on that network's first adapter.
WindowsNeeded windowsNeeded(cmStep *step, const std::vector<ZvSwitchAdapter *> &switches,
                            int tasks) {
    WindowsNeeded needed;
    int cursor = 0;
    for (ZvNetworkUsage *u = step->getFirstNetworkUsage(cursor); u != nullptr;
         u = step->getNextNetworkUsage(cursor)) {
        if (u->getSubsystem() == ZvNetworkUsage::IP) continue;
        const int windows = u->getNumberOfWindowsPerTask() * tasks;
        const uint64_t id = u->getNetworkId();
        if (id == ZvNetworkUsage::BY_NETWORK_TYPE) continue;
        for (ZvSwitchAdapter *sw : switches) {
            if (id != ZvNetworkUsage::ALL_SWITCH_NETWORKS && sw->getSwitchNetworkId() != id)
                continue;
            needed[sw] += windows;
            if (id != ZvNetworkUsage::ALL_SWITCH_NETWORKS) break;
        }
    }
    return needed;
}

// One switch adapter for the usage. While the step's top-dog search runs,
// the adapter's windows of preempted steps are considered for the test.
bool switchAdapterServes(cmStep *step, ZvSwitchAdapter *sw, const ZvNetworkUsage &usage,
                         const WindowsNeeded &needed) {
    if (step->holdsAdapterResources()) return true;
    int windows = 0;
    if (usage.getSubsystem() == ZvNetworkUsage::US) {
        auto it = needed.find(sw);
        if (it != needed.end()) windows = it->second;
    }
    const bool consider = step->scheduleTopDog();
    if (consider) sw->windowIds().setConsiderFlag(true);
    const bool serves = sw->canServiceWindows(windows);
    if (consider) sw->windowIds().setConsiderFlag(false);
    if (!serves)
        dprintfx(DBG_SCHEDULE,
                 "PMPT LOG: test_schedule_with_requirements() - mach->adapters overbooked\n");
    return serves;
}

// Any adapter of the usage's kind (ethernet or multilink) that can serve
// it will do.
bool networkTypeServes(cmStep *step, cmMachine *m, const ZvNetworkUsage &usage) {
    const int kind = usage.getNetworkType();
    bool serves = false;
    if (kind == ZvNetworkUsage::ETHERNET || kind == ZvNetworkUsage::MULTILINK) {
        int cursor = 0;
        for (ZvAdapter *a = m->getFirstAdapter(cursor); a != nullptr && !serves;
             a = m->getNextAdapter(cursor))
            serves = a->compareNetworkType(kind) &&
                     (step->holdsAdapterResources() || a->canServiceWindows(0));
    }
    if (!serves)
        dprintfx(DBG_SCHEDULE,
                 "PMPT LOG: test_schedule_with_requirements() - ethernet/multilink network "
                 "overbooked\n");
    return serves;
}

}  // namespace

bool resumeAdaptersFit(cmStep *step, cmMachine *m, int tasks) {
    const std::vector<ZvSwitchAdapter *> switches = usableSwitchAdapters(m);
    const WindowsNeeded needed = windowsNeeded(step, switches, tasks);
    bool default_found = false;
    int cursor = 0;
    for (ZvNetworkUsage *u = step->getFirstNetworkUsage(cursor); u != nullptr;
         u = step->getNextNetworkUsage(cursor)) {
        const uint64_t id = u->getNetworkId();
        if (u->getNetworkType() == ZvNetworkUsage::DEFAULT_HOST_INTERFACE) {
            ZvAdapter *own = m->get_adapter_by_ifname(m->name());
            const bool serves = own != nullptr
                                    ? step->holdsAdapterResources() || own->canServiceWindows(0)
                                    : default_found;
            default_found = default_found || own != nullptr;
            if (!serves) {
                dprintfx(DBG_SCHEDULE,
                         "PMPT LOG: test_schedule_with_requirements() - default network "
                         "overbooked\n");
                return false;
            }
        } else if (id == ZvNetworkUsage::ALL_SWITCH_NETWORKS) {
            for (ZvSwitchAdapter *sw : switches)
                if (!switchAdapterServes(step, sw, *u, needed)) return false;
        } else if (id == ZvNetworkUsage::BY_NETWORK_TYPE) {
            if (!networkTypeServes(step, m, *u)) return false;
        } else {
            // No adapter of that network here: nothing to test.
            ZvSwitchAdapter *sw = switchAdapterOf(m, id);
            if (sw == nullptr) continue;
            if (!sw->isReady() || !switchAdapterServes(step, sw, *u, needed)) return false;
        }
    }
    return true;
}

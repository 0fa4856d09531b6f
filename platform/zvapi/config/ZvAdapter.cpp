/*
 * Decides whether an adapter can carry the network requirements of a step on a node, and keeps
 * count of the tasks and US windows in use. canService checks readiness and fabric first, then
 * goes through the unsatisfied requirements, gives window numbers to those over US, records what
 * it serves in the allocation and answers how many node instances fit. chargeUsage and
 * releaseUsage move the real counters that the switch adapter's readiness and window answers are
 * based on, so each charge needs a matching release. A switch adapter adds window counting to the
 * task counting of the base class.
 */
#include "lib/config/ZvAdapter.h"

#include <climits>

#include "lib/config/ZvAdapter_Allocation.h"
#include "lib/config/ZvCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvError.h"
#include "lib/job/AdapterReq.h"
#include "lib/job/Node.h"
#include "lib/util/CString.h"

bool ZvAdapter::compareNetworkType(int usage_network_type) const {
    if (strcmpx(network_type.c_str(), "ethernet") == 0)
        return usage_network_type == ZvNetworkUsage::ETHERNET;
    if (strcmpx(network_type.c_str(), "multilink") == 0)
        return usage_network_type == ZvNetworkUsage::MULTILINK;
    // An adapter whose type is neither of the two above serves only usages that go by network id.
    return usage_network_type == ZvNetworkUsage::BY_NETWORK_ID;
}

void ZvAdapter::chargeUsage(const ZvNetworkUsage &, int tasks) {
    tasks_in_use.increaseReal(tasks);
}

void ZvAdapter::releaseUsage(const ZvNetworkUsage &, int tasks) {
    // Caps the amount so that the count cannot go below zero: releasing 5 tasks while 3 are held
    // logs the mismatch and takes off 3.
    if (tasks > tasks_in_use.getReal()) {
        dprintfx(DBG_ALWAYS, "%s: adapter %s releases %d tasks but holds %d.\n",
                 __PRETTY_FUNCTION__, adapterName(), tasks, tasks_in_use.getReal());
        tasks = tasks_in_use.getReal();
    }
    tasks_in_use.decreaseReal(tasks);
}

void ZvSwitchAdapter::chargeUsage(const ZvNetworkUsage &usage, int tasks) {
    ZvAdapter::chargeUsage(usage, tasks);
    if (usage.getSubsystem() == ZvNetworkUsage::US)
        windows_in_use.increaseReal(tasks * usage.getNumberOfWindowsPerTask());
}

void ZvSwitchAdapter::releaseUsage(const ZvNetworkUsage &usage, int tasks) {
    ZvAdapter::releaseUsage(usage, tasks);
    if (usage.getSubsystem() != ZvNetworkUsage::US) return;
    // Must be given the usage that was charged: 4 tasks at 2 windows each took 8 windows, and the
    // same 8 have to come back.
    int windows = tasks * usage.getNumberOfWindowsPerTask();
    if (windows > windows_in_use.getReal()) {
        dprintfx(DBG_ALWAYS, "%s: adapter %s releases %d windows but holds %d.\n",
                 __PRETTY_FUNCTION__, adapterName(), windows, windows_in_use.getReal());
        windows = windows_in_use.getReal();
    }
    windows_in_use.decreaseReal(windows);
}

bool isAdptPmpt() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    return cluster != nullptr && cluster->get_preemption_support_type() == PMPT_SUP_FULL;
}

namespace {

// The network a requirement names, as the network usages read it
// (docs/step-resources.md).
int networkTypeOf(const AdapterReq &req) {
    const char *name = req.name.c_str();
    if (strcasecmpx(name, "sn_all") == 0 || strcasecmpx(name, "sn_single") == 0 ||
        (strlenx(name) > 3 && strncasecmpx(name, "ib", 2) == 0))
        return ZvNetworkUsage::BY_NETWORK_ID;
    if (strcasecmpx(name, "multilink") == 0 || strcasecmpx(name, "ml0") == 0)
        return ZvNetworkUsage::MULTILINK;
    // Names that match none of the tests above count as ethernet.
    return ZvNetworkUsage::ETHERNET;
}

bool freeNow(ZvAdapter::_can_service_when when) {
    return when == ZvAdapter::NOW || when == ZvAdapter::PREEMPT || when == ZvAdapter::RESUME;
}

}  // namespace

bool ZvAdapter::servesNetworkOf(const AdapterReq &req) const {
    return compareNetworkType(networkTypeOf(req));
}

std::atomic<uint64_t> ZvSwitchAdapter::_use_fabric_global{0};

bool ZvSwitchAdapter::isReadyFor(const AdapterReq &req) const {
    if (!ready) return false;
    return req.subsystem != AdapterReq::US || window_count > windows_in_use.getReal();
}

// With 16 windows and 5 in use, NOW, PREEMPT and RESUME get first 5 and count 11; other values of
// when ignore the use and get 0 and 16.
void ZvSwitchAdapter::serviceWindows(_can_service_when when, int &first, int &count) const {
    first = freeNow(when) ? windows_in_use.getReal() : 0;
    count = window_count - first > 0 ? window_count - first : 0;
}

int ZvAdapter::canService(Node &node, ZvAdapter_Allocation *alloc, std::vector<AdapterReq *> &reqs,
                          _can_service_when when, ZvError **err) {
    alloc->clearSatisfiedReqs();
    // Kept to see later whether a window shortage has already been reported, in which case the
    // general message is not added.
    const ZvError *before = *err;
    string reason;
    if (!serviceReady()) {
        *err = new ZvError(dprintfToBuf(reason, "Adapter %s is not ready.", adapterName()), *err);
        return 0;
    }
    if (!onChosenFabric()) {
        *err = new ZvError(dprintfToBuf(reason, "Adapter %s is not on fabric %llu.", adapterName(),
                                        static_cast<unsigned long long>(
                                            ZvSwitchAdapter::_use_fabric_global.load())),
                           *err);
        return 0;
    }
    const int tasks = node.initiatorCount(0) > 0 ? node.initiatorCount(0) : 1;
    int next_window = 0, windows = 0;
    serviceWindows(when, next_window, windows);
    // Windows for one node instance of every US requirement served here.
    int per_instance = 0;
    for (AdapterReq *req : reqs) {
        if (req->satisfied != 0 || !compareNetworkType(networkTypeOf(*req))) continue;
        if (req->subsystem == AdapterReq::US) {
            const int need = (req->instances > 0 ? req->instances : 1) * tasks;
            // With 10 windows and a need of 4 per requirement, two requirements are served; a
            // third would bring the sum to 12 and is passed over, with 2 windows reported as left.
            // Later requirements are still tried.
            if (windows < per_instance + need) {
                dprintfToBuf(reason, "Adapter %s has %d windows for network %s over US; %d needed.",
                             adapterName(), windows - per_instance > 0 ? windows - per_instance : 0,
                             req->name.c_str(), need);
                *err = new ZvError(reason, *err);
                continue;
            }
            for (int w = 0; w < need; w++) alloc->addWindow(next_window++);
            per_instance += need;
        }
        // Marks the requirement as served, so that another adapter asked with the same list skips
        // it.
        req->satisfied++;
        alloc->addSatisfiedReq(req);
    }
    if (alloc->satisfiedReqs().empty()) {
        if (*err == before)
            *err =
                new ZvError(dprintfToBuf(reason, "Adapter %s serves no network the step asks for.",
                                         adapterName()),
                            *err);
        return 0;
    }
    // With 10 windows and 8 per instance the answer is 1. If no US requirement was served, windows
    // set no limit, hence INT_MAX.
    return per_instance > 0 ? windows / per_instance : INT_MAX;
}

bool ZvSwitchAdapter::canServiceWindows(int windows) {
    if (!ready) return false;
    if (windows <= 0) return true;
    // Worked out in signed 64 bits, so the subtractions may go below zero without wrapping and
    // then simply fail the comparison. Windows of preempted work count as free only when
    // considerFlag says so.
    int64_t free = int64_t{window_count} - windows_in_use.getVirtual() - windowsRequired();
    if (window_ids.considerFlag()) free += window_ids.freePreemptedWindowCount();
    return free >= windows;
}

#include "lib/config/ZvAdapter.h"

#include "lib/config/ZvCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/util/CString.h"

bool ZvAdapter::compareNetworkType(int usage_network_type) const {
    if (strcmpx(network_type.c_str(), "ethernet") == 0)
        return usage_network_type == ZvNetworkUsage::ETHERNET;
    if (strcmpx(network_type.c_str(), "multilink") == 0)
        return usage_network_type == ZvNetworkUsage::MULTILINK;
    return usage_network_type == ZvNetworkUsage::BY_NETWORK_ID;
}

void ZvAdapter::chargeUsage(const ZvNetworkUsage &, int tasks) {
    tasks_in_use += tasks;
}

void ZvAdapter::releaseUsage(const ZvNetworkUsage &, int tasks) {
    if (tasks > tasks_in_use) {
        dprintfx(DBG_ALWAYS, "%s: adapter %s releases %d tasks but holds %d.\n",
                 __PRETTY_FUNCTION__, adapterName(), tasks, tasks_in_use);
        tasks = tasks_in_use;
    }
    tasks_in_use -= tasks;
}

void ZvSwitchAdapter::chargeUsage(const ZvNetworkUsage &usage, int tasks) {
    ZvAdapter::chargeUsage(usage, tasks);
    if (usage.getSubsystem() == ZvNetworkUsage::US)
        windows_in_use += tasks * usage.getNumberOfWindowsPerTask();
}

void ZvSwitchAdapter::releaseUsage(const ZvNetworkUsage &usage, int tasks) {
    ZvAdapter::releaseUsage(usage, tasks);
    if (usage.getSubsystem() != ZvNetworkUsage::US) return;
    int windows = tasks * usage.getNumberOfWindowsPerTask();
    if (windows > windows_in_use) {
        dprintfx(DBG_ALWAYS, "%s: adapter %s releases %d windows but holds %d.\n",
                 __PRETTY_FUNCTION__, adapterName(), windows, windows_in_use);
        windows = windows_in_use;
    }
    windows_in_use -= windows;
}

bool isAdptPmpt() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    return cluster != nullptr && cluster->get_preemption_support_type() == PMPT_SUP_FULL;
}

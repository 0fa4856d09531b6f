// A network adapter of a machine, as its machine stanza names it
// (ADAPTERS): its name, the type of network it attaches to, and for a
// switch adapter its windows. An adapter belongs to the configuration
// reading that made it: a re-read makes the machine's adapters anew, and an
// adapter of an earlier reading, still referenced, is no longer current.
//
// The charge and release of network usages change the adapter's counts in
// use; callers hold the machine's lock for write.
#pragma once

#include <cstdint>

#include "lib/config/ZvConfig.h"
#include "lib/config/ZvNetworkUsage.h"
#include "lib/config/ZvWindowIds.h"
#include "lib/sdo/ZV_Type.h"
#include "lib/util/String.h"

class ZvAdapter : public ZvConfig {
public:
    ZvAdapter(const string &adapter_name, const string &network_type) : network_type(network_type) {
        ConfigContext::name = adapter_name;
    }
    ~ZvAdapter() override {}

    ZV_Type sub_type() override { return ZV_AdapterType; }
    using Context::type_name;
    const char *type_name() const override { return "ZvAdapter"; }

    const char *adapterName() const { return ConfigContext::name.c_str(); }
    const string &networkType() const { return network_type; }

    // Whether this adapter is the given one, or carries it (an adapter made
    // of others carries each of them). A plain adapter is only itself.
    virtual int isOrCarries(ZvAdapter *other) { return other == this; }

    // ---- network usages ----
    // The adapter's interface name: the adapter's name.
    const char *interfaceName() const { return adapterName(); }
    // An aggregate adapter manages windows: the switch adapters here.
    virtual bool isAggregate() const { return false; }
    // Whether the adapter serves a usage of the network type: "ethernet" for
    // 1, "multilink" for 2; an adapter of any other type serves 0.
    bool compareNetworkType(int usage_network_type) const;
    // The usage's tasks on this adapter, for tasks tasks.
    virtual void chargeUsage(const ZvNetworkUsage &usage, int tasks);
    // Never below none: a release beyond what was charged is logged and
    // stops at 0.
    virtual void releaseUsage(const ZvNetworkUsage &usage, int tasks);
    int tasksInUse() const { return tasks_in_use; }

private:
    const string network_type;
    int tasks_in_use = 0;
};

class ZvSwitchAdapter : public ZvAdapter {
public:
    ZvSwitchAdapter(const string &adapter_name, const string &network_type, int windows,
                    float connectivity, uint64_t network_id = 0)
        : ZvAdapter(adapter_name, network_type),
          window_count(windows),
          window_connectivity(connectivity),
          switch_network_id(network_id) {}

    ZV_Type sub_type() override { return ZV_SwitchAdapterType; }
    using Context::type_name;
    const char *type_name() const override { return "ZvSwitchAdapter"; }

    int getWindowCount() const { return window_count; }
    float getWindowConnectivity() const { return window_connectivity; }
    // What the execution daemon reports; the stanza's values come back with
    // the next reading. Under the machine's lock.
    void setWindows(int count, float connectivity) {
        window_count = count;
        window_connectivity = connectivity;
    }

    bool isAggregate() const override { return true; }
    uint64_t getSwitchNetworkId() const { return switch_network_id; }
    // Whether the adapter takes part in the free preempted window
    // bookkeeping; every switch adapter does unless told otherwise.
    bool windowPreemptable() const { return window_preemptable; }
    void windowPreemptable(bool on) { window_preemptable = on; }
    ZvWindowIds &windowIds() { return window_ids; }
    // A US usage also takes instances times windows per instance per task.
    void chargeUsage(const ZvNetworkUsage &usage, int tasks) override;
    void releaseUsage(const ZvNetworkUsage &usage, int tasks) override;
    int windowsInUse() const { return windows_in_use; }

private:
    int window_count;
    float window_connectivity;
    const uint64_t switch_network_id;
    bool window_preemptable = true;
    ZvWindowIds window_ids;
    int windows_in_use = 0;
};

// Whether adapter preemption is configured: the cluster's preemption
// support is full (PREEMPTION_SUPPORT, docs/configuration.md).
bool isAdptPmpt();

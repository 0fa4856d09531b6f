// A network adapter of a machine, as its machine stanza names it
// (ADAPTERS): its name, the type of network it attaches to, and for a
// switch adapter its windows. An adapter belongs to the configuration
// reading that made it: a re-read makes the machine's adapters anew, and an
// adapter of an earlier reading, still referenced, is no longer current.
//
// The charge and release of network usages change the adapter's counts in
// use; callers hold the machine's lock for write.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "lib/config/ZvConfig.h"
#include "lib/config/ZvNetworkUsage.h"
#include "lib/config/ZvWindowIds.h"
#include "lib/sdo/ZV_Type.h"
#include "lib/util/ResourceAmount.h"
#include "lib/util/String.h"

class AdapterReq;
class Node;
class ZvAdapter_Allocation;
class ZvError;

class ZvAdapter : public ZvConfig {
public:
    // The timing a resource test is asked for.
    enum _can_service_when : int {
        NOW = 0,
        IDEAL = 1,
        FUTURE = 2,
        SOMETIME = 3,
        PREEMPT = 4,
        RESUME = 5
    };

    ZvAdapter(const string &adapter_name, const string &network_type) : network_type(network_type) {
        ConfigContext::name = adapter_name;
    }
    ~ZvAdapter() override {}

    ZV_Type sub_type() override { return ZV_AdapterType; }
    using Context::type_name;
    const char *type_name() const override { return "ZvAdapter"; }

    const char *adapterName() const { return ConfigContext::name.c_str(); }
    const string &networkType() const { return network_type; }
    // The tasks using the adapter, now and per virtual space.
    ResourceAmount<int> &useCount() { return tasks_in_use; }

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
    // Whether the adapter is of the network type the requirement asks for.
    bool servesNetworkOf(const AdapterReq &req) const;
    // The usage's tasks on this adapter, for tasks tasks.
    virtual void chargeUsage(const ZvNetworkUsage &usage, int tasks);
    // Never below none: a release beyond what was charged is logged and
    // stops at 0.
    virtual void releaseUsage(const ZvNetworkUsage &usage, int tasks);
    int tasksInUse() const { return tasks_in_use.getReal(); }
    // In use at the virtual space.
    int tasksInUse(int space) const { return tasks_in_use.getVirtual(space); }

    // ---- requirements of the preemption tracker (bodies:
    // platform/zvapi/config/ZvAdapterRequirements.cpp) ----
    // A step's network use is added up here first, then taken into use (or
    // given back) at once: now, or over the virtual spaces from the
    // current to the last interfering one.
    virtual void initializeRequirementsOnResources();
    virtual void increaseRequirementsOnResources(const ZvNetworkUsage &usage, int tasks);
    virtual void decreaseRequirementsOnResources(const ZvNetworkUsage &usage, int tasks);
    // Gives the requirement back in the virtual spaces.
    virtual void increaseVirtualResourcesByRequirements();
    // Takes it into use in the virtual spaces.
    virtual void decreaseVirtualResourcesByRequirements();
    // Takes it into use now and in every space to the last interfering one.
    virtual void decreaseRealResourcesByRequirements();
    // A new virtual space: its amounts in use take the real ones (space 0)
    // or those of the space before.
    virtual void initializeVirtualResources(int space);
    int tasksRequired() const { return tasks_in_use.getAmountRequirement(); }

    // ---- adapter checks of a placement ----
    // How many instances of node the adapter can serve, for when, of the
    // requirements in reqs that no adapter served yet (satisfied 0): it
    // serves those of its network, and one over US only with a window per
    // instance of the requirement and task of the node, free now for NOW,
    // PREEMPT and RESUME, among all its windows for the others. alloc is
    // emptied, then records each requirement served (counted in its
    // satisfied) and the windows set aside for one node instance. 0 when it
    // serves none, with the reason put in front of the chain in *err.
    int canService(Node &node, ZvAdapter_Allocation *alloc, std::vector<AdapterReq *> &reqs,
                   _can_service_when when, ZvError **err);
    // The windows the adapter can give for when, numbered from first (count
    // -1: it has none), and whether it can take work.
    virtual void serviceWindows(_can_service_when, int &first, int &count) const {
        first = 0;
        count = -1;
    }
    virtual bool serviceReady() const { return true; }
    // The service test of a step that resumes where it ran: whether the
    // adapter can take windows more windows at the virtual spaces from the
    // current to the last interfering one, beside those in use and those
    // required by the steps tested before. A plain adapter has no windows:
    // it needs only to take work.
    virtual bool canServiceWindows(int windows) { return windows <= 0 && serviceReady(); }
    // Whether the adapter is on the network fabric the placement tries now.
    virtual bool onChosenFabric() const { return true; }
    // Whether the adapter has the numbered capability. CAP_NETWORK_ID: it
    // is reached by the cluster's network identifier, which the assignment
    // hands to it for the step's network usages (a switch adapter).
    static constexpr int CAP_NETWORK_ID = 93;
    virtual bool hasCapability(int) const { return false; }

private:
    const string network_type;
    ResourceAmount<int> tasks_in_use{USED_CONNOTATION};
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
    int windowsInUse() const { return windows_in_use.getReal(); }
    int windowsInUse(int space) const { return windows_in_use.getVirtual(space); }
    // A US usage also requires its windows.
    void initializeRequirementsOnResources() override;
    void increaseRequirementsOnResources(const ZvNetworkUsage &usage, int tasks) override;
    void decreaseRequirementsOnResources(const ZvNetworkUsage &usage, int tasks) override;
    void increaseVirtualResourcesByRequirements() override;
    void decreaseVirtualResourcesByRequirements() override;
    void decreaseRealResourcesByRequirements() override;
    void initializeVirtualResources(int space) override;
    int windowsRequired() const { return windows_in_use.getAmountRequirement(); }
    // Whether the execution daemon reports the adapter ready for work.
    bool isReady() const { return ready; }
    // Ready for a step's requirement: reported ready and, for one over US,
    // with a window free now.
    bool isReadyFor(const AdapterReq &req) const;
    void setReady(bool on) { ready = on; }
    void serviceWindows(_can_service_when when, int &first, int &count) const override;
    bool serviceReady() const override { return ready; }
    // Reported ready with the windows free; while the window list's
    // consider flag is set, the windows of preempted steps that no step
    // uses count as free too.
    bool canServiceWindows(int windows) override;
    // The switch network the placement is trying now, 0 for any: set by the
    // placement before each strategy runs, read by every adapter check.
    static std::atomic<uint64_t> _use_fabric_global;
    // An adapter of no particular network (0) is on every fabric.
    bool onChosenFabric() const override {
        const uint64_t fabric = _use_fabric_global.load();
        return fabric == 0 || switch_network_id == 0 || switch_network_id == fabric;
    }
    bool hasCapability(int capability) const override { return capability == CAP_NETWORK_ID; }

private:
    int window_count;
    float window_connectivity;
    const uint64_t switch_network_id;
    bool window_preemptable = true;
    ZvWindowIds window_ids;
    ResourceAmount<int> windows_in_use{USED_CONNOTATION};
    bool ready = true;
};

// Whether adapter preemption is configured: the cluster's preemption
// support is full (PREEMPTION_SUPPORT, docs/configuration.md).
bool isAdptPmpt();

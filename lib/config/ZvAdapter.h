// A network adapter of a machine, as its machine stanza names it
// (ADAPTERS): its name, the type of network it attaches to, and for a
// switch adapter its windows. An adapter belongs to the configuration
// reading that made it: a re-read makes the machine's adapters anew, and an
// adapter of an earlier reading, still referenced, is no longer current.
#pragma once

#include "lib/config/ZvConfig.h"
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

private:
    const string network_type;
};

class ZvSwitchAdapter : public ZvAdapter {
public:
    ZvSwitchAdapter(const string &adapter_name, const string &network_type, int windows,
                    float connectivity)
        : ZvAdapter(adapter_name, network_type),
          window_count(windows),
          window_connectivity(connectivity) {}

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

private:
    int window_count;
    float window_connectivity;
};

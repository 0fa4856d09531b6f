// The per-cluster attribute object of a scale-across step (object type 76),
// whose creator the job queue tool installs before its first query so that
// such steps decode.
#pragma once

#include "lib/sdo/Context.h"

class ZvClusterAttribute : public Context {
public:
    ZV_Type sub_type() override { return ZV_ClusterAttributeType; }
    using Context::type_name;
    const char *type_name() const override { return "ZvClusterAttribute"; }
    // Its stream form (the cluster's machine status set) is not built yet:
    // refused, so that no step decodes with an empty attribute.
    int route(NetStream &s) override;
};

// Installs the creator of type 76 with the process's context factory.
void registerClusterAttributeCreator();

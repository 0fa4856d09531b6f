// ZvConfigMaster: the master's configuration object, which the framework
// keeps for the life of the process (Master::allocateConfig).
#pragma once

#include "lib/config/ZvConfig.h"

class ZvConfigMaster : public ZvConfig {
public:
    const char *type_name() const override { return "ZvConfigMaster"; }
    int master_flag = 0;
};

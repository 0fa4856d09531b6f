// ZvConfigCM: the central manager's configuration object, which the
// framework keeps for the life of the process (cm::allocateConfig).
#pragma once

#include "lib/config/ZvConfig.h"

class ZvConfigCM : public ZvConfig {
public:
    const char *type_name() const override { return "ZvConfigCM"; }
};

// The run policy of a machine: how it may be used. Only its machine mode
// is configured yet (MACHINE_MODE of the machine stanza).
#pragma once

#include "lib/util/String.h"

class ZvRunpolicy {
public:
    explicit ZvRunpolicy(const string &mode) : machine_mode(mode) {}

    const string &get_machine_mode() const { return machine_mode; }

private:
    const string machine_mode;
};

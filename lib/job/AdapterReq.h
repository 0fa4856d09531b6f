// One adapter requirement of a step (its job command file's network
// statement): the network by name, the protocol and how the step uses it.
#pragma once

#include "lib/util/String.h"

class AdapterReq {
public:
    // Note the numbering: the opposite of the network usage's.
    enum subsystem_t : int { IP = 0, US = 1 };
    enum sharing_t : int { SHARED = 0, STEP_SHARED = 1, NOT_SHARED = 2 };

    string name;  // the network's name
    string comm;  // the protocol
    subsystem_t subsystem = IP;
    sharing_t sharing = SHARED;
    int instances = 1;
    int immediateSendBuffers = 0;
    int immedSendBuffSpec = 1;  // not specified
    int collectiveGroups = 0;
    int collGrpsSpec = 1;  // not specified
    int endPoints = 0;
    // How often an adapter check found the requirement served; each check
    // sets it to 0 before it asks the adapters.
    int satisfied = 0;
};

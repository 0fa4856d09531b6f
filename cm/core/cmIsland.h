// A machine island of the central manager: the machines whose stanzas name
// the same island, with the island's own server path and its count of idle
// machines. Islands live in cm::island_list until the process ends.
#pragma once

#include "cm/machine/cmMachine.h"
#include "lib/util/BTreeManager.h"
#include "lib/util/ResourceAmount.h"
#include "lib/util/String.h"

class cmIsland {
public:
    explicit cmIsland(const string &name)
        : _island_name(name),
          _island_serverpath(machine_prio_compare),
          _num_idle_machines_avail(FREE_CONNOTATION) {}
    cmIsland(const cmIsland &) = delete;
    cmIsland &operator=(const cmIsland &) = delete;

    const string _island_name;
    // Ordered like cm::serverpath; its own lock guards it.
    BTreeManager<cmMachine, cmMachine> _island_serverpath;
    // Machines without running tasks, real and per virtual space; changed
    // under serverpath held for write.
    ResourceAmount<int> _num_idle_machines_avail;
    // The machines the step being placed would take from one island: set by
    // the node placement before it sorts the islands, read by their order.
    int _optimal_step_nodes = 0;
};

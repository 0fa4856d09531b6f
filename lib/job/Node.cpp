/*
 * Finds a node's usage of the machine on a link by the machine's name.
 */
#include "lib/job/Node.h"

NodeMachineUsage *Node::machineUsage(machine_cursor_t link) {
    if (link == nullptr || link->elem == nullptr) return nullptr;
    NodeMachineUsage **usage = _machine_usages.find(string(link->elem->name()));
    return usage != nullptr ? *usage : nullptr;
}

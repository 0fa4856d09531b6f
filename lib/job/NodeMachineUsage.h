// Bodies: inline, and platform/zvapi/job/NodeMachineUsage.cpp.
// How one node of a step uses one machine: the number of node instances
// placed on it.
#pragma once

#include "lib/fwork/ZvExcept.h"
#include "lib/sdo/Context.h"
#include "lib/util/String.h"

class Machine;

class NodeMachineUsage : public Context {
public:
    NodeMachineUsage() : _count(0) {}
    const char *type_name() const override { return "NodeMachineUsage"; }

    int count() const { return _count; }
    // A negative count means the placement bookkeeping is broken.
    void count(int c) {
        if (c < 0) ZVEXCEPT("%s: negative instance count %d.", __PRETTY_FUNCTION__, c);
        _count = c;
    }

    // Appends indent, the machine's name and the instance count to out, one
    // line; a null usage (the node does not use the machine) shows count 0.
    static string &format(string &out, const NodeMachineUsage *usage, Machine *machine,
                          const string &indent);

private:
    int _count;
};

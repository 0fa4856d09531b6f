// Bodies: inline, and platform/zvapi/job/NodeMachineUsage.cpp.
// How one node of a step uses one machine: the number of node instances
// placed on it, and the processors its tasks are bound to there.
#pragma once

#include "lib/config/CpuUsage.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/sdo/Context.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"

class Machine;

class NodeMachineUsage : public Context {
public:
    NodeMachineUsage() : _count(0) {}
    ~NodeMachineUsage() override { clearCpuUsages(); }
    const char *type_name() const override { return "NodeMachineUsage"; }

    int count() const { return _count; }
    // A negative count means the placement bookkeeping is broken.
    void count(int c) {
        if (c < 0) ZVEXCEPT("%s: negative instance count %d.", __PRETTY_FUNCTION__, c);
        _count = c;
    }

    // One processor usage per task; the usage owns them.
    SimpleVector<CpuUsage *> &cpuUsages() { return _cpu_usages; }
    // Takes over the usages of usages (which is left empty), replacing any
    // held before, and combines them.
    void assignAffinityUsages(SimpleVector<CpuUsage *> &usages) {
        clearCpuUsages();
        for (int i = 0; i < usages.size(); i++) {
            _cpu_usages.insert(usages[i]);
            _combined.cpuBArray |= usages[i]->cpuBArray;
        }
        usages.clear();
    }
    // Drops the usages held.
    void unassignAffinityUsages() { clearCpuUsages(); }
    // Every CPU of the usages above.
    CpuUsage &getCombinedCpuUsage() { return _combined; }

    // Appends indent, the machine's name and the instance count to out, one
    // line; a null usage (the node does not use the machine) shows count 0.
    static string &format(string &out, const NodeMachineUsage *usage, Machine *machine,
                          const string &indent);

private:
    void clearCpuUsages() {
        for (int i = 0; i < _cpu_usages.size(); i++) delete _cpu_usages[i];
        _cpu_usages.clear();
        _combined = CpuUsage();
    }

    int _count;
    SimpleVector<CpuUsage *> _cpu_usages;
    CpuUsage _combined;
};

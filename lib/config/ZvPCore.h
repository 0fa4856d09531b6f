// One processor core of a machine: its CPUs (the sibling CPUs of the core)
// and the count of task usages on it over the virtual spaces.
#pragma once

#include "lib/sdo/Context.h"
#include "lib/util/BitArray.h"
#include "lib/util/ResourceAmount.h"

class ZvPCore : public Context {
public:
    ZvPCore() : tasks(USED_CONNOTATION) {}
    ~ZvPCore() override {}

    ZV_Type sub_type() override { return ZV_PCoreType; }
    using Context::type_name;
    const char *type_name() const override { return "ZvPCore"; }

    void setCpus(const BitArray &cpus) { cpu_set = cpus; }
    const BitArray &cpus() const { return cpu_set; }
    // How many CPUs the core has.
    int siblingCpuCount() const { return cpu_set.count(); }
    ResourceAmount<int> &taskCount() { return tasks; }

    typedef ZvPCore *(*Allocator)();
    static void registerAlloc(Allocator fcn);
    static ZvPCore *createNew();

protected:
    BitArray cpu_set;
    ResourceAmount<int> tasks;
};

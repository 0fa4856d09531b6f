// Bodies: platform/zvapi/config/ZvMcm.cpp.
// One multi-chip module of a machine: its CPUs and the count of task usages
// on it over the virtual spaces.
#pragma once

#include "lib/sdo/Context.h"
#include "lib/util/BitArray.h"
#include "lib/util/ResourceAmount.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"

class ZvAdapter;
class ZvMachine;

class ZvMcm : public Context {
public:
    ZvMcm() : tasks(USED_CONNOTATION) {}
    ~ZvMcm() override {}

    ZV_Type sub_type() override { return ZV_McmType; }
    using Context::type_name;
    const char *type_name() const override { return "ZvMcm"; }

    // The module's CPUs in text form.
    virtual operator string();

    void setCpus(const BitArray &cpus) { cpu_set = cpus; }
    const BitArray &cpus() const { return cpu_set; }
    ResourceAmount<int> &taskCount() { return tasks; }
    // Not owned: the machine owns the module through its manager.
    void setMachine(ZvMachine *m) { machine = m; }
    ZvMachine *getMachine() const { return machine; }
    // The adapters attached to the module; not owned (the machine owns
    // them).
    void addAdapter(ZvAdapter *a) { adapters.insert(a); }
    int adapterCount() const { return adapters.size(); }
    ZvAdapter *adapterAt(int i) const { return adapters[i]; }

    typedef ZvMcm *(*Allocator)();
    static void registerAlloc(Allocator fcn);
    static ZvMcm *createNew();

protected:
    BitArray cpu_set;
    ResourceAmount<int> tasks;
    ZvMachine *machine = nullptr;
    SimpleVector<ZvAdapter *> adapters;
};

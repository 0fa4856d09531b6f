// The per-cluster attribute object of a scale-across step (object type 76):
// the cluster's machine status set, the machines the step uses there, each
// with its status. The job queue tool installs its creator before its first
// query so that such steps decode.
//
// Stream form: the set as attribute 76001 (ZV_VarClusterAttributeMachines,
// an element of type ZV_AttributedSetType in the set's full form); fast
// form: the set's fast form. No lock of its own: the step that holds the
// attribute serialises access.
#pragma once

#include "lib/config/ZvMachine.h"
#include "lib/job/Status.h"
#include "lib/sdo/Context.h"
#include "lib/util/AttributedSet.h"

class ZvClusterAttribute : public Context {
public:
    typedef AttributedSetX<ZvMachine, Status> MachineStatusSet;
    typedef MachineStatusSet::cursor_t cursor_t;

    ZvClusterAttribute();
    // A new attribute with an empty set (locate 1); the creator of type 76.
    static Context *createNew();

    ZV_Type sub_type() override { return ZV_ClusterAttributeType; }
    using Context::type_name;
    const char *type_name() const override { return "ZvClusterAttribute"; }

    Element *fetch(ZV_Specification spec) override;
    using Context::fetch;
    int decode(ZV_Specification spec, NetStream &s) override;
    int routeFastPath(NetStream &s) override { return _machines.routeFastPath(s); }

    // The set's machines in order, over a caller-held cursor; null past the
    // last.
    ZvMachine *getFirstMachine(cursor_t &c) {
        _machines.reset(c);
        return _machines.next(c);
    }
    ZvMachine *getNextMachine(cursor_t &c) { return _machines.next(c); }
    // The status filed under the machine's key text; null when the set has
    // none for it.
    Status *machineStatus(ZvMachine *machine) {
        cursor_t c = nullptr;
        return _machines.attribute(machine, c);
    }
    MachineStatusSet &machines() { return _machines; }

private:
    MachineStatusSet _machines;
};

// Installs the creator of type 76 with the process's context factory.
void registerClusterAttributeCreator();

// Bodies: platform/zvapi/config/MachineRouter.cpp.
// What a machine or machine-group query sends, collected before anything is
// written: machine groups and single machines (hosts), each held once with a
// reference of the router's, in the order they were added. route_machines
// writes them (docs/wire-protocol.md,
// "Machines and machine groups (32, 230)"), asking
// the transaction's enableRoute for every group and machine first.
//
// Locks: route_machines takes a group's lock (read) to collect its members
// and each machine's lock (read) around its test and its encoding, one at a
// time; the caller holds none of them.
#pragma once

#include <vector>

class Element;
class NetStream;
class TransAction;
class ZvMachine;
class ZvMachineGroup;

class MachineRouter {
public:
    MachineRouter() = default;
    // Gives back the references of what it holds.
    ~MachineRouter();
    MachineRouter(const MachineRouter &) = delete;
    MachineRouter &operator=(const MachineRouter &) = delete;

    // The reply covers the whole cluster: every member of a held group goes,
    // whatever configuration it belongs to.
    void setAllMachines(bool on) { all_machines = on; }
    bool allMachines() const { return all_machines; }

    // Hold m (or g) unless it is held already; takes a reference of its own.
    void addHost(ZvMachine *m);
    void addMachineGroup(ZvMachineGroup *g);

    // Writes the held groups, each with the members t admits, then the held
    // hosts t admits; 0 once a write failed.
    int route_machines(NetStream &s, TransAction &t);

    // The router's own rule: a group goes; a machine goes under the
    // all-machines mark, otherwise while it belongs to the configuration in
    // force. Expects a machine's lock held.
    int enableRoute(Element *e);

private:
    bool all_machines = false;
    std::vector<ZvMachineGroup *> groups;
    std::vector<ZvMachine *> hosts;
};

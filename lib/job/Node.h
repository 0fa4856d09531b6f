// A node of a step: its tasks, its node-level consumable resource
// requirements (taken once per node instance on a machine, whatever its task
// count), and the machines its instances are placed on with how each machine
// is used. Machines and their usages are found by
// machine name, a short name and its domain-qualified form being the same
// machine; the node's own machine links also find their usage directly, so
// a walk over the machines does no name look-up, and the machines lie with
// their usages side by side in link order too, so that a range of them is
// read by position. The node holds one reference on each task, requirement,
// machine and usage.
#pragma once

#include <unordered_map>
#include <vector>

#include "lib/config/Machine.h"
#include "lib/job/NodeMachineUsage.h"
#include "lib/job/ResourceReqList.h"
#include "lib/job/Task.h"
#include "lib/sdo/Context.h"
#include "lib/util/Hashtable.h"
#include "lib/util/MachineNameHash.h"
#include "lib/util/String.h"
#include "lib/util/UiList.h"

class Step;

class Node : public Context {
public:
    typedef UiList<Machine>::cursor_t machine_cursor_t;

    Node() : _min_instances(1), _max_instances(1), _machine_usages(19, 0.75f) {}
    ~Node() override;
    const char *type_name() const override { return "Node"; }

    // ---- the form a job-queue daemon hands a node in with ----
    // Its instance bounds, then each task (ZV_VarNodeTask, once a task).
    // Machines and usages never travel.
    ZV_Type sub_type() override { return ZV_NodeType; }
    int encode(NetStream &s) override;
    Element *fetch(ZV_Specification spec) override;
    using Context::fetch;
    // A task received takes the node's reference; bounds below 1 are refused.
    int do_insert(ZV_Specification spec, Element *el) override;
    // The shape the central manager can place: at least one instance, no
    // fewer at most than at least, and a task. False with the reason.
    bool placeable(string &why);
    // Installs the creators of nodes, tasks and requirements, for a
    // program that takes steps with their nodes.
    static void addContextAllocators();

    // How many instances of the node the step asks for at least and at most.
    int minInstances() const { return _min_instances; }
    int maxInstances() const { return _max_instances; }
    void instances(int min_count, int max_count) {
        _min_instances = min_count;
        _max_instances = max_count;
    }

    // The step the node belongs to (set when the step takes it); not owned.
    Step *step() const { return _step; }
    void step(Step *owner) { _step = owner; }

    // The position of the node's host in the step's host list; -1 for none.
    int hostListIndex() const { return _host_list_index; }
    void hostListIndex(int i) { _host_list_index = i; }
    // The node's position in its step's node list, from 0.
    int index() const { return _index; }
    void setIndex(int i) { _index = i; }

    // The user's requirements expression for the node's machines, as
    // submitted; empty for none.
    const string &requirements() const { return _requirements; }
    void requirements(const string &text) { _requirements = text; }
    // The user's preferences among those machines; empty for none.
    const string &preferences() const { return _preferences; }
    void preferences(const string &text) { _preferences = text; }

    // Appends the task and takes a reference on it.
    void addTask(Task *task);
    int taskCount() const { return _tasks.size(); }
    Task *getFirstTask(UiList<Task>::cursor_t &c) {
        _tasks.reset(c);
        return _tasks.next(c);
    }
    Task *getNextTask(UiList<Task>::cursor_t &c) { return _tasks.next(c); }

    // Appends the node-level requirement and takes a reference on it.
    void addResourceReq(ZvResourceReq *req) { _resource_reqs.add(req); }
    int resourceReqCount() const { return _resource_reqs.size(); }
    void clearResourceReqList() { _resource_reqs.clear(); }
    ZvResourceReq *getFirstResourceReq(UiList<ZvResourceReq>::cursor_t &c) {
        return _resource_reqs.first(c);
    }
    ZvResourceReq *getNextResourceReq(UiList<ZvResourceReq>::cursor_t &c) {
        return _resource_reqs.next(c);
    }
    // The first node-level requirement named name, ignoring case, with its
    // placement level set to mpl_id; null when none matches.
    ZvResourceReq *getResourceReq(const char *name, int mpl_id) {
        return _resource_reqs.find(name, mpl_id);
    }

    // Initiators one instance of the node needs at a placement level: the
    // instances of its tasks other than the master task. The tasks are the
    // same at every level.
    int initiatorCount(int mpl_id);
    // Initiators the node needs on the usage's machine.
    int initiatorCount(NodeMachineUsage &usage) { return initiatorCount(0) * usage.count(); }

    // Places one more instance of the node on the machine: the usage of the
    // machine (a new one when the node does not use the machine yet) with its
    // count raised by 1; link is left on the machine's link when it was
    // added. A placement that knows its instance count sets it afterwards.
    NodeMachineUsage *addMachine(Machine *machine, machine_cursor_t &link);
    Machine *getFirstMachine(machine_cursor_t &link) {
        _machines.reset(link);
        return _machines.next(link);
    }
    Machine *getNextMachine(machine_cursor_t &link) { return _machines.next(link); }
    int machineCount() const { return _machines.size(); }
    // The machine at position i of the list (from 0, below machineCount())
    // and the node's usage of it.
    struct MachinePlace {
        Machine *machine;
        NodeMachineUsage *usage;
    };
    const MachinePlace &machineAt(int i) const { return _places[static_cast<size_t>(i)]; }
    // Gives up every machine and its usage.
    void clearMachines();

    // The usage of the machine on the link; null for no link, a link without
    // a machine, or a machine the node does not use. A link of the node's
    // own list is answered from the link index, any other by name.
    NodeMachineUsage *machineUsage(machine_cursor_t link);

    // A readable description of the node for the step, each line begun by
    // prefix: its instance bounds, its tasks and its node-level resources.
    string &format(string &out, Step *step, const char *prefix);

    // ---- migration ----
    // A node of the same shape (instances, host list place, requirements,
    // the same tasks) on no machine yet; the caller holds its one reference.
    Node *copyForMigration();
    // Every place and usage of a goes to b and every one of b to a. False,
    // changing nothing, when the node uses neither.
    bool exchangeMachines(Machine *a, Machine *b);

private:
    int _min_instances;
    int _max_instances;
    int _host_list_index = -1;
    int _index = 0;
    Step *_step = nullptr;
    string _requirements;
    string _preferences;
    UiList<Task> _tasks;
    ResourceReqList _resource_reqs;
    UiList<Machine> _machines;
    Hashtable<string, NodeMachineUsage *, machNameHash<string>, nmEqualTo<string> > _machine_usages;
    // Each link of _machines with its machine's usage. A link keeps its
    // usage when exchangeMachines puts the other machine on it.
    std::unordered_map<const UiLink<Machine> *, NodeMachineUsage *> _usage_by_link;
    // The links' machines and usages in list order.
    std::vector<MachinePlace> _places;
};

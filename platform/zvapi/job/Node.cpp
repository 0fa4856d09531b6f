// The library's bookkeeping of a node's tasks, requirements and machines.
#include "lib/job/Node.h"

#include "lib/util/CString.h"

Node::~Node() {
    clearMachines();
    while (Task *t = _tasks.delete_first()) t->rel_ref(__PRETTY_FUNCTION__);
}

void Node::clearMachines() {
    for (NodeMachineUsage *usage : _machine_usages) usage->rel_ref(__PRETTY_FUNCTION__);
    _machine_usages.clear();
    while (Machine *m = _machines.delete_first()) m->rel_ref(__PRETTY_FUNCTION__);
}

void Node::addTask(Task *task) {
    task->get_ref(__PRETTY_FUNCTION__);
    _tasks.insert_last(task);
}

int Node::initiatorCount(int) {
    int n = 0;
    UiList<Task>::cursor_t c = nullptr;
    for (Task *t = _tasks.next(c); t != nullptr; t = _tasks.next(c))
        if (t->taskType() != Task::MASTER) n += t->instances();
    return n;
}

NodeMachineUsage *Node::addMachine(Machine *machine, machine_cursor_t &link) {
    string name(machine->name());
    if (NodeMachineUsage **usage = _machine_usages.find(name)) return *usage;
    NodeMachineUsage *usage = new NodeMachineUsage;
    usage->get_ref(__PRETTY_FUNCTION__);
    _machine_usages.insert(name, usage, 0);
    machine->get_ref(__PRETTY_FUNCTION__);
    _machines.insert_last(machine, link);
    return usage;
}

NodeMachineUsage *Node::machineUsage(machine_cursor_t link) {
    if (link == nullptr || link->elem == nullptr) return nullptr;
    NodeMachineUsage **usage = _machine_usages.find(string(link->elem->name()));
    return usage != nullptr ? *usage : nullptr;
}

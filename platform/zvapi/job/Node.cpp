// The library's bookkeeping of a node's tasks, requirements and machines.
#include "lib/job/Node.h"

#include "lib/fwork/Debug.h"
#include "lib/fwork/NetStream.h"
#include "lib/sdo/ContextFactory.h"
#include "lib/util/CString.h"

Node::~Node() {
    clearMachines();
    while (Task *t = _tasks.delete_first()) t->rel_ref(__PRETTY_FUNCTION__);
}

void Node::clearMachines() {
    for (NodeMachineUsage *usage : _machine_usages) usage->rel_ref(__PRETTY_FUNCTION__);
    _machine_usages.clear();
    _usage_by_link.clear();
    _places.clear();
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
    if (NodeMachineUsage **usage = _machine_usages.find(name)) {
        (*usage)->count((*usage)->count() + 1);
        return *usage;
    }
    NodeMachineUsage *usage = new NodeMachineUsage;
    usage->get_ref(__PRETTY_FUNCTION__);
    usage->count(1);
    _machine_usages.insert(name, usage, 0);
    machine->get_ref(__PRETTY_FUNCTION__);
    _machines.insert_last(machine, link);
    _usage_by_link.emplace(link, usage);
    _places.push_back(MachinePlace{machine, usage});
    return usage;
}

NodeMachineUsage *Node::machineUsage(machine_cursor_t link) {
    if (link == nullptr || link->elem == nullptr) return nullptr;
    auto own = _usage_by_link.find(link);
    if (own != _usage_by_link.end()) return own->second;
    NodeMachineUsage **usage = _machine_usages.find(string(link->elem->name()));
    return usage != nullptr ? *usage : nullptr;
}

Node *Node::copyForMigration() {
    Node *copy = new Node;
    copy->get_ref(__PRETTY_FUNCTION__);
    copy->instances(_min_instances, _max_instances);
    copy->hostListIndex(_host_list_index);
    copy->requirements(_requirements);
    copy->preferences(_preferences);
    UiList<Task>::cursor_t c = nullptr;
    for (Task *t = _tasks.next(c); t != nullptr; t = _tasks.next(c)) copy->addTask(t);
    return copy;
}

bool Node::exchangeMachines(Machine *a, Machine *b) {
    UiLink<Machine> *a_link = nullptr;
    UiLink<Machine> *b_link = nullptr;
    size_t a_at = 0;
    size_t b_at = 0;
    machine_cursor_t c = nullptr;
    size_t at = 0;
    for (Machine *m = _machines.next(c); m != nullptr; m = _machines.next(c), at++) {
        if (m == a) {
            a_link = c;
            a_at = at;
        }
        if (m == b) {
            b_link = c;
            b_at = at;
        }
    }
    if (a_link == nullptr && b_link == nullptr) return false;
    if (a == b) return true;
    string a_name(a->name());
    string b_name(b->name());
    NodeMachineUsage *a_usage = a_link != nullptr ? *_machine_usages.find(a_name) : nullptr;
    NodeMachineUsage *b_usage = b_link != nullptr ? *_machine_usages.find(b_name) : nullptr;
    _machine_usages.erase(a_name);
    _machine_usages.erase(b_name);
    if (a_usage != nullptr) _machine_usages.insert(b_name, a_usage, 0);
    if (b_usage != nullptr) _machine_usages.insert(a_name, b_usage, 0);
    if (a_link != nullptr) {
        a_link->elem = b;
        _places[a_at].machine = b;
    }
    if (b_link != nullptr) {
        b_link->elem = a;
        _places[b_at].machine = a;
    }
    // The node holds one reference on each machine it uses.
    if (a_link == nullptr) {
        a->get_ref(__PRETTY_FUNCTION__);
        b->rel_ref(__PRETTY_FUNCTION__);
    } else if (b_link == nullptr) {
        b->get_ref(__PRETTY_FUNCTION__);
        a->rel_ref(__PRETTY_FUNCTION__);
    }
    return true;
}

string &Node::format(string &out, Step *, const char *prefix) {
    string line;
    out += dprintfToBuf(line, "%sInstances: at least %d, at most %d.", prefix, _min_instances,
                        _max_instances);
    UiList<Task>::cursor_t c = nullptr;
    for (Task *t = _tasks.next(c); t != nullptr; t = _tasks.next(c))
        out += dprintfToBuf(line, "%sTask: %s, %d instance(s).", prefix,
                            t->taskType() == Task::MASTER ? "master" : "parallel", t->instances());
    UiList<ZvResourceReq>::cursor_t rc;
    for (ZvResourceReq *r = _resource_reqs.first(rc); r != nullptr; r = _resource_reqs.next(rc))
        out += dprintfToBuf(line, "%sResource: %s(%llu).", prefix, r->name().c_str(),
                            static_cast<unsigned long long>(r->amount()));
    return out;
}

// ---- the form a job-queue daemon hands a node in with ----

int Node::encode(NetStream &s) {
    if (!route_variable(s, ZV_VarNodeMinInstances) || !route_variable(s, ZV_VarNodeMaxInstances))
        return 0;
    UiList<Task>::cursor_t c = nullptr;
    for (Task *t = _tasks.next(c); t != nullptr; t = _tasks.next(c)) {
        int id = ZV_VarNodeTask;
        if (!s.route(id) || !Element::route(s, t)) return 0;
    }
    return 1;
}

Element *Node::fetch(ZV_Specification spec) {
    if (spec == ZV_VarNodeMinInstances) return Element::allocate_int(_min_instances);
    if (spec == ZV_VarNodeMaxInstances) return Element::allocate_int(_max_instances);
    return Context::fetch(spec);
}

int Node::do_insert(ZV_Specification spec, Element *el) {
    if (spec == ZV_VarNodeMinInstances || spec == ZV_VarNodeMaxInstances) {
        int n = el->to_int();
        if (n < 1) {
            dprintfx(DBG_ALWAYS, "%s: Refusing a node of %d instances.\n", dprintf_command(), n);
            return 0;
        }
        (spec == ZV_VarNodeMinInstances ? _min_instances : _max_instances) = n;
        return 1;
    }
    if (spec == ZV_VarNodeTask) {
        auto *task = dynamic_cast<Task *>(el);
        if (task == nullptr) {
            dprintfx(DBG_ALWAYS, "%s: Refusing a node task of type %s (%d).\n", dprintf_command(),
                     type_to_string(el->type()), el->type());
            return 0;
        }
        addTask(task);
        return 1;
    }
    return Context::do_insert(spec, el);
}

bool Node::placeable(string &why) {
    if (_max_instances < _min_instances)
        why = "at most fewer instances than at least";
    else if (_tasks.size() == 0)
        why = "no task";
    else
        return true;
    return false;
}

void Node::addContextAllocators() {
    ContextFactory &f = context_factory();
    f.add_context_allocator(ZV_NodeType, []() -> Context * { return new Node; });
    f.add_context_allocator(ZV_TaskType,
                            []() -> Context * { return new Task(Task::UNSPECIFIED, 1); });
    f.add_context_allocator(ZV_ResourceReqType,
                            []() -> Context * { return new ZvResourceReq("", 0); });
}

// The library's part of a machine group: construction, membership and the
// stream form.
#include "lib/config/ZvMachineGroup.h"

#include "lib/sdo/ElementKinds.h"

ZvMachineGroup::ZvMachineGroup(const char *name_text)
    : group_name(name_text), group_lock(1, 0, Semaphore::SEM_DEFAULT), members(19, 0.75f) {}

ZvMachineGroup::~ZvMachineGroup() {
    for (auto it = members.begin(); it != members.end(); ++it) (*it)->rel_ref(__PRETTY_FUNCTION__);
}

int ZvMachineGroup::addMachine(ZvMachine *m) {
    ZV_MACHINE_GROUP_LOCK_WRITE(group_lock, this);
    int added = members.insert(string(m->name()), m, 0);
    if (added) m->get_ref(__PRETTY_FUNCTION__);
    ZV_MACHINE_GROUP_LOCK_RELEASE(group_lock, this);
    return added;
}

int ZvMachineGroup::memberCount() {
    ZV_MACHINE_GROUP_LOCK_READ(group_lock, this);
    int n = static_cast<int>(members.size());
    ZV_MACHINE_GROUP_LOCK_RELEASE(group_lock, this);
    return n;
}

Element *ZvMachineGroup::fetch(ZV_Specification spec) {
    if (spec == ZV_VarMachineGroupName) return Element::allocate_string(group_name.c_str());
    return Context::fetch(spec);
}

int ZvMachineGroup::do_insert(ZV_Specification spec, Element *el) {
    if (spec != ZV_VarMachineGroupName) return Context::do_insert(spec, el);
    if (el->type() != ZV_StringType) return 0;
    string received;
    el->to_string(received);
    if (group_name.length() == 0) {
        group_name = received;
        return 1;
    }
    return group_name == received;
}

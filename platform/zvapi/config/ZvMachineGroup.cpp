// The library's part of a machine group: construction, membership and the
// stream form.
#include "lib/config/ZvMachineGroup.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "lib/fwork/Debug.h"
#include "lib/fwork/NetStream.h"
#include "lib/sdo/ElementKinds.h"

ZvMachineGroup::ZvMachineGroup(const char *name_text)
    : group_name(name_text), group_lock(1, 0, Semaphore::SEM_DEFAULT), members(19, 0.75f) {}

// Gives back the one reference per member that addMachine took, so a machine also referenced
// elsewhere outlives the group.
ZvMachineGroup::~ZvMachineGroup() {
    for (auto it = members.begin(); it != members.end(); ++it) (*it)->rel_ref(__PRETTY_FUNCTION__);
}

// Adds a machine under the group's write lock, keyed by its name, and returns what the insert
// reports: nonzero when the machine went in, 0 when it did not.
int ZvMachineGroup::addMachine(ZvMachine *m) {
    ZV_REPORTED_GROUP_LOCK_WRITE(group_lock, this);
    int added = members.insert(string(m->name()), m, 0);
    // The reference is tied to a successful insert because the destructor releases once for each
    // member; taking it after a refused insert would leave a reference nobody gives back.
    if (added) m->get_ref(__PRETTY_FUNCTION__);
    ZV_REPORTED_GROUP_LOCK_RELEASE(group_lock, this);
    return added;
}

int ZvMachineGroup::memberCount() {
    ZV_REPORTED_GROUP_LOCK_READ(group_lock, this);
    int n = static_cast<int>(members.size());
    ZV_REPORTED_GROUP_LOCK_RELEASE(group_lock, this);
    return n;
}

// The answer holds for the moment of the lock only; a machine may join the group as soon as the
// lock is released.
bool ZvMachineGroup::holds(const char *machine_name) {
    ZV_REPORTED_GROUP_LOCK_READ(group_lock, this);
    bool in = members.find(string(machine_name)) != nullptr;
    ZV_REPORTED_GROUP_LOCK_RELEASE(group_lock, this);
    return in;
}

// Recounts the summary from the members. Every member counts in machines, but only a current one
// adds to current and tasks_running. With three members, two of them current with 4 and 6 tasks,
// the result is machines 3, current 2 and tasks_running 10, whatever the third one reports.
void ZvMachineGroup::consolidate_machine_info() {
    // Summed in a local that starts afresh on each call, so counts do not pile up over calls and
    // summary is replaced in one assignment at the end.
    MemberSummary sum;
    for (auto it = members.begin(); it != members.end(); ++it) {
        ZvMachine *m = *it;
        if (m == nullptr) continue;
        sum.machines++;
        // The member's own lock keeps its state and its task count consistent with each other
        // while both are read.
        ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
        if (m->isCurrent()) {
            sum.current++;
            sum.tasks_running += m->tasksRunning();
        }
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }
    summary = sum;
}

// Returns a copy made under the read lock, so the caller can use the three counts together without
// holding the lock.
ZvMachineGroup::MemberSummary ZvMachineGroup::memberSummary() {
    ZV_REPORTED_GROUP_LOCK_READ(group_lock, this);
    MemberSummary sum = summary;
    ZV_REPORTED_GROUP_LOCK_RELEASE(group_lock, this);
    return sum;
}

// Writes each count as its attribute id followed by an integer element, the shape in which
// do_insert takes it back. Returns 0 at the first one that fails to go out.
int ZvMachineGroup::route_member_summary(NetStream &s) {
    // The snapshot is taken before any routing, so the group's lock is not held while the stream
    // is written here.
    const MemberSummary sum = memberSummary();
    const std::pair<ZV_Specification, int> counts[] = {
        {ZV_VarMachineGroupMachineCount, sum.machines},
        {ZV_VarMachineGroupCurrentMachines, sum.current},
        {ZV_VarMachineGroupTasksRunning, sum.tasks_running},
    };
    for (const auto &[id, value] : counts) {
        int spec = id;
        Element *e = Element::allocate_int(value);
        const int sent = s.route(spec) && Element::route(s, e);
        // Freed before the result is tested, so a failed send does not leak the element.
        e->deallocate();
        if (!sent) return 0;
    }
    return 1;
}

Element *ZvMachineGroup::fetch(ZV_Specification spec) {
    if (spec == ZV_VarMachineGroupName) return Element::allocate_string(group_name.c_str());
    return Context::fetch(spec);
}

int ZvMachineGroup::do_insert(ZV_Specification spec, Element *el) {
    // The pointer to member picks which count the attribute sets, so the three share one check and
    // one assignment; null means the attribute is not a count.
    int MemberSummary::*count =
        spec == ZV_VarMachineGroupMachineCount      ? &MemberSummary::machines
        : spec == ZV_VarMachineGroupCurrentMachines ? &MemberSummary::current
        : spec == ZV_VarMachineGroupTasksRunning    ? &MemberSummary::tasks_running
                                                    : nullptr;
    if (count != nullptr) {
        // A count must be a non-negative integer; anything else is refused with the old count left
        // in place.
        if (el->type() != ZV_IntegerType || el->to_int() < 0) return 0;
        // The decoder holds the group's lock for write: taking it here again
        // would never return.
        decodingUnderLock();
        summary.*count = el->to_int();
        return 1;
    }
    if (spec != ZV_VarMachineGroupName) return Context::do_insert(spec, el);
    if (el->type() != ZV_StringType) return 0;
    string received;
    el->to_string(received);
    // A group without a name takes the received one, while a named group only accepts its own. A
    // group named "batch" returns 1 for "batch" and 0 for "debug", and keeps its name either way.
    if (group_name.length() == 0) {
        group_name = received;
        return 1;
    }
    return group_name == received;
}

namespace {

std::mutex registry_mtx;
// The registry's groups by name, one reference each; guarded by
// registry_mtx. Never destroyed: groups live as long as the process.
std::map<std::string, ZvMachineGroup *> &registry() {
    static std::map<std::string, ZvMachineGroup *> *groups =
        new std::map<std::string, ZvMachineGroup *>;
    return *groups;
}

}  // namespace

ZvMachineGroup *(*ZvMachineGroup::_allocFcn)() = nullptr;

// A registered allocator decides which object is made, so a program can have its own derived group
// created here. No reference is taken on the new group.
ZvMachineGroup *ZvMachineGroup::createNew() {
    return _allocFcn != nullptr ? _allocFcn() : new ZvMachineGroup;
}

ZvMachineGroup *ZvMachineGroup::find_machine_group(const char *name_text) {
    std::lock_guard<std::mutex> hold(registry_mtx);
    auto it = registry().find(name_text);
    if (it == registry().end()) return nullptr;
    // Taken while registry_mtx is still held; the caller owns this reference and must release it.
    it->second->get_ref(__PRETTY_FUNCTION__);
    return it->second;
}

// Returns a snapshot in name order with one reference on each group, all of which the caller must
// release.
std::vector<ZvMachineGroup *> ZvMachineGroup::machine_groups() {
    std::vector<ZvMachineGroup *> groups;
    std::lock_guard<std::mutex> hold(registry_mtx);
    for (auto &entry : registry()) {
        entry.second->get_ref(__PRETTY_FUNCTION__);
        groups.push_back(entry.second);
    }
    return groups;
}

// Returns the first group in name order that holds the machine, or null. If groups "a" and "b"
// both hold it, "a" is returned. The caller must release the group it gets.
ZvMachineGroup *ZvMachineGroup::group_holding(const char *machine_name) {
    ZvMachineGroup *found = nullptr;
    // Walking the snapshot means registry_mtx is no longer held when holds takes each group's
    // lock. The loop runs to the end even after a match, since every other group's reference must
    // be given back.
    for (ZvMachineGroup *g : machine_groups()) {
        if (found == nullptr && g->holds(machine_name))
            found = g;
        else
            g->rel_ref(__PRETTY_FUNCTION__);
    }
    return found;
}

int ZvMachineGroup::add_machine_group(ZvMachineGroup *group) {
    std::lock_guard<std::mutex> hold(registry_mtx);
    // emplace leaves an existing entry alone, so a second group of the same name is refused with 0
    // and gets no reference.
    if (!registry().emplace(group->name(), group).second) return 0;
    group->get_ref(__PRETTY_FUNCTION__);
    return 1;
}

// Writes the name, the summary counts, then the member count and the machines. The summary goes
// out before the group's lock is taken here, because memberSummary takes that lock itself.
int ZvMachineGroup::encode(NetStream &s) {
    if (!route_variable(s, ZV_VarMachineGroupName) || !route_member_summary(s)) return 0;
    int spec = ZV_VarMachineGroupMachines;
    if (!s.route(spec)) return 0;
    ZV_REPORTED_GROUP_LOCK_READ(group_lock, this);
    // Counted under the same hold of the lock as the walk below, so the count sent matches the
    // members that follow it.
    int n = static_cast<int>(members.size());
    int rc = s.route(n);
    // A failed member ends the walk through rc rather than a return, so both locks are still
    // released.
    for (auto it = members.begin(); rc && it != members.end(); ++it) {
        ZvMachine *m = *it;
        ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
        rc = Element::route(s, m);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }
    ZV_REPORTED_GROUP_LOCK_RELEASE(group_lock, this);
    return rc;
}

// Reads the member list itself and leaves other attributes to Context. The members read update
// machines found by name; nothing is added to this group's own members here.
int ZvMachineGroup::decode(ZV_Specification spec, NetStream &s) {
    if (spec != ZV_VarMachineGroupMachines) return Context::decode(spec, s);
    int n = 0;
    if (!s.route(n)) return 0;
    // The count comes from the stream, so it is bounded before it drives the loop. Zero is allowed
    // and reads no members.
    if (n < 0 || n > ZV_MAX_ROUTE_COUNT) {
        dprintfx(DBG_ALWAYS, "%s: Refusing a received member count of %d for machine group %s.\n",
                 dprintf_command(), n, name());
        return 0;
    }
    // The first bad member ends the decode; members read before it keep their new values.
    for (int i = 0; i < n; i++)
        if (!decodeMember(s)) return 0;
    return 1;
}

// Unchecked: the member's lock is taken only for a machine the registry
// holds, which the analysis cannot follow.
int ZvMachineGroup::decodeMember(NetStream &s) NO_THREAD_SAFETY_ANALYSIS {
    int type = 0;
    int spec = ZV_SpecEnd;
    if (!s.route(type) || !s.route(spec)) return 0;
    if (type != ZV_MachineType || spec != ZV_VarMachineName) {
        dprintfx(DBG_ALWAYS,
                 "%s: A machine group member must be a machine (%d) named first; received type "
                 "%d with attribute %d.\n",
                 dprintf_command(), ZV_MachineType, type, spec);
        return 0;
    }
    // The name's element by hand: only a text may name a machine.
    int name_type = 0;
    string member_name;
    if (!s.route(name_type)) return 0;
    if (name_type != ZV_StringType) {
        dprintfx(DBG_ALWAYS, "%s: A machine group member's name must be a text.\n",
                 dprintf_command());
        return 0;
    }
    if (!s.route(member_name)) return 0;
    Machine *known = Machine::find_machine(member_name.c_str(), 1);
    // Null both when no machine was found and when the one found is not a ZvMachine; either way
    // the report is read and dropped.
    ZvMachine *target = dynamic_cast<ZvMachine *>(known);
    bool skipped = target == nullptr;
    if (skipped) {
        dprintfx(DBG_ALWAYS, "%s: No machine stanza names %s; its report is skipped.\n",
                 dprintf_command(), member_name.c_str());
        // Read into a machine of no registry, so the values after it can be read.
        target = new ZvMachine;
        target->get_ref(__PRETTY_FUNCTION__);
    } else {
        ZV_MACHINE_LOCK_WRITE(target->machineLock(), target->name());
    }
    // The name was already consumed from the stream above, so it is handed to the machine as an
    // element here instead of through decode.
    int rc = target->insert(ZV_VarMachineName, Element::allocate_string(member_name.c_str()));
    // The rest of the member is pairs of attribute id and value, up to ZV_SpecEnd. That end mark
    // must be consumed, or the next member would be read from the wrong place.
    while (rc) {
        int next = ZV_SpecEnd;
        if (!s.route(next)) {
            rc = 0;
            break;
        }
        if (next == ZV_SpecEnd) break;
        rc = target->decode(static_cast<ZV_Specification>(next), s);
    }
    if (rc && !skipped) rc = target->verify_content();
    if (!skipped) ZV_MACHINE_LOCK_RELEASE(target->machineLock(), target->name());
    // Comes after the lock's release, since the lock belongs to the machine and this may be its
    // last reference. For a skipped report it drops the stand-by machine made above.
    target->rel_ref(__PRETTY_FUNCTION__);
    // A machine that was found but is of another class is not target, so its reference is released
    // separately.
    if (skipped && known != nullptr) known->rel_ref(__PRETTY_FUNCTION__);
    return rc;
}

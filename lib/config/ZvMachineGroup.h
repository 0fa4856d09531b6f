// The library's machine group: a named set of member machines. A group whose
// name begins with "+" is generated; every other group is configured. The
// group holds one reference on each member.
//
// Locks: the group's own lock (traced as "lock for machine group %p",
// ordered as "lock for reported machine group %p") guards the member table;
// a walk holds it for read and takes each member's lock only around the
// work on that member.
//
// Stream form: the name (ZV_VarMachineGroupName), the member summary of the
// last consolidation (ZV_VarMachineGroupMachineCount,
// ZV_VarMachineGroupCurrentMachines, ZV_VarMachineGroupTasksRunning:
// integers), then the members (ZV_VarMachineGroupMachines: an XDR int count,
// then each member as a routed machine, its name first). Whoever decodes into
// a group holds its lock for write. A received member is decoded into the
// registry's machine of that name, under that machine's lock, and checked
// (verify_content) there; a name the registry does not hold is logged and
// its values are read and dropped. Decoding changes no membership and
// makes no machine.
//
// Registry: the process's groups by name, each holding one reference of the
// registry's, under its own lock ("MachineGroupSync", innermost: a walk
// collects the groups under it and works on them after it is let go).
#pragma once

#include <vector>

#include "lib/config/ZvMachine.h"
#include "lib/sdo/Context.h"
#include "lib/sdo/ZV_Specification.h"
#include "lib/sdo/ZV_Type.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Semaphore.h"
#include "lib/util/Hashtable.h"
#include "lib/util/MachineNameHash.h"
#include "lib/util/String.h"
#include "lib/util/UiList.h"

class ZvMachineGroup : public Context {
public:
    // How a walk locks each member machine.
    enum MemberLocking : int {
        LOCK_NONE = 0,
        LOCK_READ = 1,
        LOCK_WRITE = 2,
    };

    explicit ZvMachineGroup(const char *group_name = "");
    // Releases the members' references.
    ~ZvMachineGroup() override;

    ZV_Type sub_type() override { return ZV_MachineGroupType; }
    using Context::type_name;
    const char *type_name() const override { return "ZvMachineGroup"; }
    Element *fetch(ZV_Specification spec) override;
    // The name is taken only by an unnamed group.
    int do_insert(ZV_Specification spec, Element *el) override;
    int encode(NetStream &s) override;
    int decode(ZV_Specification spec, NetStream &s) override;

    // ---- The registry ----
    // The group of that name, referenced for the caller; null when none.
    static ZvMachineGroup *find_machine_group(const char *group_name);
    // Enters the group with the registry's reference; 0 when a group of its
    // name is in already.
    static int add_machine_group(ZvMachineGroup *group);
    // A new unregistered group from the installed creator (null: a plain
    // ZvMachineGroup).
    static ZvMachineGroup *(*_allocFcn)();
    static ZvMachineGroup *createNew();
    // Every registered group in name order, each referenced for the caller
    // (label "static std::vector<ZvMachineGroup*> ZvMachineGroup::machine_groups()").
    static std::vector<ZvMachineGroup *> machine_groups();
    // The first group in name order that holds the machine of that name,
    // referenced for the caller; null when none does. Takes each group's
    // lock (read) in turn, so the caller holds no machine lock.
    static ZvMachineGroup *group_holding(const char *machine_name);

    const char *name() const { return group_name.c_str(); }
    bool is_generated_machine_group() const { return group_name.c_str()[0] == '+'; }
    Semaphore &groupLock() RETURN_CAPABILITY(group_lock) { return group_lock; }

    // Enters m and takes a reference on it; 0 when a member of that name is
    // already in. Takes and releases the group's lock (write).
    int addMachine(ZvMachine *m);
    int memberCount();
    // Whether a member of that name is in. Takes the group's lock (read).
    bool holds(const char *machine_name);

    // Sums up the members for the group's readers: how many it has, how many
    // the configuration in force names, and the tasks running on those. The
    // caller holds the group's lock for write; each member's lock is taken
    // (read) around its reading.
    void consolidate_machine_info() REQUIRES(group_lock);
    struct MemberSummary {
        int machines = 0;
        int current = 0;
        int tasks_running = 0;
    };
    // The last consolidation's (or the received) summary. Takes the group's
    // lock (read).
    MemberSummary memberSummary();
    // Writes the summary's three attributes, as the stream form has them
    // after the name; 0 once a write failed. Takes the group's lock (read).
    int route_member_summary(NetStream &s);

    // Calls functor(machine) for every member in table order (bucket by
    // bucket) under the group's lock held for read, each member locked as
    // locking says around the call.
    // Unchecked: each member's lock mode is chosen at run time (locking).
    template <class Functor>
    void traverseMemberMachines(Functor &functor, MemberLocking locking) NO_THREAD_SAFETY_ANALYSIS {
        ZV_REPORTED_GROUP_LOCK_READ(group_lock, this);
        for (auto it = members.begin(); it != members.end(); ++it) {
            ZvMachine *m = *it;
            if (m == nullptr) continue;
            if (locking == LOCK_READ) ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
            if (locking == LOCK_WRITE) ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            functor(m);
            if (locking != LOCK_NONE) ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        }
        ZV_REPORTED_GROUP_LOCK_RELEASE(group_lock, this);
    }

private:
    // One routed member: into its registry machine, or read and dropped.
    static int decodeMember(NetStream &s);
    // Says that a decode into the group runs under its lock held for write,
    // as every decoder of a group holds it.
    void decodingUnderLock() ASSERT_CAPABILITY(group_lock) {}

    string group_name;
    Semaphore group_lock;
    // State below is guarded by group_lock.
    Hashtable<string, ZvMachine *, machNameHash<string>, nmEqualTo<string> > members;
    MemberSummary summary GUARDED_BY(group_lock);
};

// Collects the machines a walk visits: each at the head of machine_list,
// referenced (label "void MachineListFunctor::operator()(ZvMachine*)"), so
// the list ends in the reverse of the walk's order. The caller releases each
// reference.
class MachineListFunctor {
public:
    void operator()(ZvMachine *m) {
        machine_list.insert_first(m);
        m->get_ref(__PRETTY_FUNCTION__);
    }

    UiList<ZvMachine> machine_list;
};

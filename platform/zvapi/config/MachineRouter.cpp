// The library's router of machine and machine-group replies.
#include "lib/config/MachineRouter.h"

#include "lib/config/ZvMachine.h"
#include "lib/config/ZvMachineGroup.h"
#include "lib/fwork/NetStream.h"
#include "lib/fwork/TransAction.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"

namespace {

const char *const HOLD = "MachineRouter";

// One machine under its read lock, when t admits it; 0 once a write failed.
int routeMachine(NetStream &s, TransAction &t, ZvMachine *m) {
    ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
    int rc = t.enableRoute(m) ? Element::route(s, m) : 1;
    ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    return rc;
}

// The members in the group's own order, each referenced.
std::vector<ZvMachine *> membersOf(ZvMachineGroup *g) {
    MachineListFunctor f;
    g->traverseMemberMachines(f, ZvMachineGroup::LOCK_NONE);
    std::vector<ZvMachine *> members;
    while (ZvMachine *m = f.machine_list.delete_first()) members.insert(members.begin(), m);
    return members;
}

// Whether t admits m, under m's read lock.
bool admitted(TransAction &t, ZvMachine *m) {
    ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
    bool in = t.enableRoute(m) != 0;
    ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    return in;
}

// The group in its element form with only the admitted members; their
// count goes first, so they are chosen before anything is written.
int routeGroup(NetStream &s, TransAction &t, ZvMachineGroup *g) {
    std::vector<ZvMachine *> chosen;
    for (ZvMachine *m : membersOf(g)) {
        if (admitted(t, m))
            chosen.push_back(m);
        else
            m->rel_ref(__PRETTY_FUNCTION__);
    }
    int type = ZV_MachineGroupType;
    int spec = ZV_VarMachineGroupMachines;
    int n = static_cast<int>(chosen.size());
    int rc = s.route(type) && g->route_variable(s, ZV_VarMachineGroupName) &&
             g->route_member_summary(s) && s.route(spec) && s.route(n);
    for (ZvMachine *m : chosen) {
        if (rc) {
            ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
            rc = Element::route(s, m);
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        }
        m->rel_ref(__PRETTY_FUNCTION__);
    }
    int end = ZV_SpecEnd;
    return rc && s.route(end);
}

}  // namespace

MachineRouter::~MachineRouter() {
    for (ZvMachineGroup *g : groups) g->rel_ref(HOLD);
    for (ZvMachine *m : hosts) m->rel_ref(HOLD);
}

void MachineRouter::addHost(ZvMachine *m) {
    for (ZvMachine *held : hosts)
        if (held == m) return;
    m->get_ref(HOLD);
    hosts.push_back(m);
}

void MachineRouter::addMachineGroup(ZvMachineGroup *g) {
    for (ZvMachineGroup *held : groups)
        if (held == g) return;
    g->get_ref(HOLD);
    groups.push_back(g);
}

int MachineRouter::route_machines(NetStream &s, TransAction &t) {
    for (ZvMachineGroup *g : groups)
        if (t.enableRoute(g) && !routeGroup(s, t, g)) return 0;
    for (ZvMachine *m : hosts)
        if (!routeMachine(s, t, m)) return 0;
    return 1;
}

int MachineRouter::enableRoute(Element *e) {
    if (e->sub_type() != ZV_MachineType) return 1;
    return all_machines || static_cast<ZvMachine *>(e)->isCurrent();
}

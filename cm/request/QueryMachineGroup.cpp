/*
 * Answers a machine-group query: the request's flag word picks the groups, the router gathers
 * them, and one routing call writes them to the client. readRequest leaves the record and its
 * decode result for act, which takes the record over. The flag word must be in CmdT before
 * routing, because enableRoute reads it.
 */
#include "cm/request/QueryMachineGroup.h"

#include "cm/request/QueryMachines.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvMachine.h"
#include "lib/config/ZvMachineGroup.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"

namespace {
const char *const CALLER = "virtual void QueryMachineGroup::do_command()";

// A configured group, its member summary brought up to date, goes to the
// router; a generated one does not.
void addConsolidated(MachineRouter &router, ZvMachineGroup *g) {
    if (g->is_generated_machine_group()) return;
    // Write lock, since the summary is rebuilt inside the group. It is let go before the router
    // gets the group.
    ZV_REPORTED_GROUP_LOCK_WRITE(g->groupLock(), g);
    g->consolidate_machine_info();
    ZV_REPORTED_GROUP_LOCK_RELEASE(g->groupLock(), g);
    router.addMachineGroup(g);
}
}  // namespace

QueryMachineGroup::QueryMachineGroup(ZvStream &s, Machine *m) : UserCommand(s, m) {}

QueryMachineGroup::~QueryMachineGroup() {}

int QueryMachineGroup::enableRoute(Element *e) {
    // An exact comparison, while act tests the bit: QUERY_ALL combined with another bit still
    // collects every group but leaves this choice to the router.
    if (CmdT != QUERY_ALL) return mrouter.enableRoute(e);
    // A group has no configuration record of its own: its members say.
    if (e->sub_type() != ZV_MachineType) return 1;
    return static_cast<ZvMachine *>(e)->isCurrent();
}

int QueryMachineGroup::readRequest() {
    dprintfx(DBG_DETAIL, "Got Query machine group command\n");
    dprintfx(DBG_TRANSACTION, "@@@ QueryMachineGroup\n");
    record = std::make_unique<QueryParms>(CmdParms::CMD_FROM_USER);
    Element *e = record.get();
    decoded = Element::route_decode(*stream, e) != 0;
    if (!decoded) dprintfx(DBG_ALWAYS, "QueryMachineGroup cannot receive QueryParms.\n");
    // 1 even after a failed decode, so the outcome travels in decoded and act can still end the
    // answer.
    return 1;
}

void QueryMachineGroup::addGroupOfMachine(const string &name) {
    Machine *found = Machine::find_machine(name.c_str(), 1);
    if (found == nullptr) return;
    bool shown = false;
    if (auto *m = dynamic_cast<ZvMachine *>(found)) {
        ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
        shown = QueryMachines::reportable(m);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }
    // The group is looked up after the machine's lock is let go: a group's
    // lock comes first.
    ZvMachineGroup *g = shown ? ZvMachineGroup::group_holding(found->name()) : nullptr;
    // Let go only here, because the group look-up above still reads the machine's name.
    found->rel_ref(CALLER);
    if (g == nullptr) return;
    addConsolidated(mrouter, g);
    g->rel_ref(CALLER);
}

void QueryMachineGroup::act() {
    std::unique_ptr<QueryParms> p = std::move(record);
    // Switched before the decode check, because the short answer is written too.
    stream->encode();
    if (!decoded) {
        send_ending_integer();
        return;
    }
    CmdHostList = p->host_list;
    CmdT = p->flag;
    stream->routeFlag(zv_route_word(ZV_XactCM, ZV_XactAPI, QueryMachineGroupCmd));
    if (CmdT & QUERY_ALL) {
        mrouter.setAllMachines(true);
        for (ZvMachineGroup *g : ZvMachineGroup::machine_groups()) {
            addConsolidated(mrouter, g);
            g->rel_ref(CALLER);
        }
    } else if (CmdT & QUERY_HOST) {
        for (int i = 0; i < CmdHostList.size(); i++) {
            ZvMachineGroup *g = ZvMachineGroup::find_machine_group(CmdHostList[i].c_str());
            // A group name wins over a machine name; only a name that no group has is tried as a
            // machine's.
            if (g == nullptr) {
                addGroupOfMachine(CmdHostList[i]);
                continue;
            }
            addConsolidated(mrouter, g);
            g->rel_ref(CALLER);
        }
    } else {
        dprintfx(DBG_ALWAYS, "Unknown query machine group command type\n");
    }
    // The ending integer follows only a complete answer; after a failed send the client gets none.
    if (mrouter.route_machines(*stream, *this))
        send_ending_integer();
    else
        dprintfx(DBG_ALWAYS, "QueryMachineGroup cannot send machine data.\n");
    stream->routeFlag(0);
}

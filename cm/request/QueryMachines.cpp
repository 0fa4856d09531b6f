/*
 * Answers a machine query by collecting groups and single machines in a router, then writing them
 * to the client in one routing call. The flag word selects either everything or the names in the
 * host list. Named machines are tested with reportable as they are collected; under exactly
 * QUERY_ALL the test comes later, when enableRoute is asked about a machine. References taken
 * during collection are released before routing starts.
 */
#include "cm/request/QueryMachines.h"

#include <cctype>
#include <vector>

#include "cm/machine/cmMachine.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvMachine.h"
#include "lib/config/ZvMachineGroup.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"

namespace {

const char *const CALLER = "virtual void QueryMachines::do_command()";

// Lowers a copy of the name first, so "Others" and "OTHERS" both match.
bool namesOthers(const string &name) {
    std::string lowered(name.c_str());
    // The cast to unsigned char keeps tolower defined for bytes above 127 where char is signed.
    for (char &c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return Machine::nameCompare(lowered.c_str(), "others") == 0;
}

}  // namespace

QueryMachines::QueryMachines(ZvStream &s, Machine *m) : UserCommand(s, m) {}

QueryMachines::~QueryMachines() {}

bool QueryMachines::reportable(ZvMachine *m) {
    auto *cm_machine = dynamic_cast<cmMachine *>(m);
    // The cast result is tested first, so a machine that is no cmMachine, or a null pointer, gives
    // false before any field is read.
    return cm_machine != nullptr && (cm_machine->machine_flags & DAEMON_REPORTED) != 0 &&
           m->isCurrent();
}

int QueryMachines::enableRoute(Element *e) {
    if (CmdT != QUERY_ALL) return mrouter.enableRoute(e);
    if (e->sub_type() != ZV_MachineType) return 1;
    return reportable(static_cast<ZvMachine *>(e));
}

int QueryMachines::readRequest() {
    dprintfx(DBG_DETAIL, "Got Query machines command\n");
    dprintfx(DBG_TRANSACTION, "@@@ QueryMachines\n");
    record = std::make_unique<QueryParms>(CmdParms::CMD_FROM_USER);
    Element *e = record.get();
    decoded = Element::route_decode(*stream, e) != 0;
    if (!decoded) dprintfx(DBG_ALWAYS, "QueryMachines cannot receive QueryParms.\n");
    return 1;
}

void QueryMachines::addReportableMembers(ZvMachineGroup *g) {
    auto add = [this](ZvMachine *m) {
        if (reportable(m)) mrouter.addHost(m);
    };
    // The lambda relies on the traversal for locking, as LOCK_READ requests, and takes no lock
    // itself.
    g->traverseMemberMachines(add, ZvMachineGroup::LOCK_READ);
}

void QueryMachines::addReportableMachine(const string &name) {
    Machine *found = Machine::find_machine(name.c_str(), 1);
    if (found == nullptr) return;
    if (auto *m = dynamic_cast<ZvMachine *>(found)) {
        ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
        if (reportable(m)) mrouter.addHost(m);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }
    found->rel_ref(CALLER);
}

// Works in two passes: machines are gathered with a reference each under MachineSync, then
// compared with the groups after it is released. The caller must keep its references on the groups
// until this returns.
void QueryMachines::addUngroupedMachines(const std::vector<ZvMachineGroup *> &groups) {
    std::vector<ZvMachine *> machines;
    ZV_LOCK_READ(Machine::MachineSync, "MachineSync");
    BT_Path::Level level;
    for (void *p = Machine::machineNamePath.locate_first(level); p != nullptr;
         p = Machine::machineNamePath.locate_next(level)) {
        auto *m = dynamic_cast<ZvMachine *>(static_cast<Machine *>(p));
        if (m == nullptr) continue;
        // Held past MachineSync: the groups' locks are taken without it.
        m->get_ref(CALLER);
        machines.push_back(m);
    }
    ZV_LOCK_RELEASE(Machine::MachineSync, "MachineSync");
    for (ZvMachine *m : machines) {
        bool grouped = false;
        for (ZvMachineGroup *g : groups) grouped = grouped || g->holds(m->name());
        // No reportable test here; enableRoute makes it when the flag word is exactly QUERY_ALL.
        if (!grouped) mrouter.addHost(m);
        m->rel_ref(CALLER);
    }
}

void QueryMachines::act() {
    std::unique_ptr<QueryParms> p = std::move(record);
    stream->encode();
    if (!decoded) {
        send_ending_integer();
        return;
    }
    CmdHostList = p->host_list;
    CmdT = p->flag;
    stream->routeFlag(zv_route_word(ZV_XactCM, ZV_XactAPI, QueryMachinesCmd));
    if (CmdT & QUERY_ALL) {
        mrouter.setAllMachines(true);
        const std::vector<ZvMachineGroup *> all = ZvMachineGroup::machine_groups();
        for (ZvMachineGroup *g : all) mrouter.addMachineGroup(g);
        addUngroupedMachines(all);
        // Released only now, because addUngroupedMachines still asks these groups for their
        // members.
        for (ZvMachineGroup *g : all) g->rel_ref(CALLER);
    } else if (CmdT & QUERY_HOST) {
        for (int i = 0; i < CmdHostList.size(); i++) {
            const string &name = CmdHostList[i];
            // Tested before the group look-up, so this word always means the members of the
            // generated groups, even if a group bears the name.
            if (namesOthers(name)) {
                for (ZvMachineGroup *g : ZvMachineGroup::machine_groups()) {
                    if (g->is_generated_machine_group()) addReportableMembers(g);
                    g->rel_ref(CALLER);
                }
                continue;
            }
            // A generated group is not named by users: its name is taken
            // as a machine's.
            ZvMachineGroup *g = ZvMachineGroup::find_machine_group(name.c_str());
            if (g != nullptr && !g->is_generated_machine_group())
                addReportableMembers(g);
            else
                addReportableMachine(name);
            // Covers both branches: a generated group was found and referenced too, although its
            // name was then taken as a machine's.
            if (g != nullptr) g->rel_ref(CALLER);
        }
    } else {
        // Nothing was added to the router in this case, yet routing still runs and decides whether
        // the ending integer is sent.
        dprintfx(DBG_ALWAYS, "Unknown query machines command type\n");
    }
    if (mrouter.route_machines(*stream, *this))
        send_ending_integer();
    else
        dprintfx(DBG_ALWAYS, "QueryMachines cannot send machine data.\n");
    // Clears the word set above whether or not the send worked; the early return for an undecoded
    // record never set it.
    stream->routeFlag(0);
}

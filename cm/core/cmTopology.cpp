/*
 * Files machines under the managers of their topology indices and decides whether the cluster
 * schedules by topology. Both jobs run off one table, KINDS, which pairs each table of cm with the
 * getter of the matching index; -1 stands for no index. decideTopologyScheduling sets the cluster
 * switch that indexByTopology consults, so it has to run first. Where a machine is filed is
 * remembered in its own topology_index array, which lets a later call find the manager to leave.
 */
#include "cm/core/cmTopology.h"

#include "lib/config/ZvCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/thread/LockTrace.h"

namespace {

struct TopologyKind {
    cm::TopologyTable cm::*table;
    int (ZvMachine::*index)() const;
    const char *tag;
};

// A row's position is also its slot in the machine's topology_index, so reordering the rows would
// pair held indices with the wrong tables.
const TopologyKind KINDS[4] = {
    {&cm::globalSuperNodePath, &ZvMachine::get_super_node, "supernode"},
    {&cm::globalSuperSegmentPath, &ZvMachine::get_super_segment, "segment"},
    {&cm::globalShuffleSegmentPath, &ZvMachine::get_shuffle_exchange_segment, "shuffle"},
    {&cm::globalSectorPath, &ZvMachine::get_sector, "sector"},
};

bool hasTopologyIndex(const ZvMachine *m) {
    for (const TopologyKind &kind : KINDS)
        if ((m->*kind.index)() != -1) return true;
    return false;
}

void logEnqueue(const char *tag, const cmMachine *m, bool ok) {
    dprintfx(DBG_ALWAYS, "CM %s: cm::reconfig: %s has been enqueued to BTreeManager (%s).\n", tag,
             m->name(), ok ? "OK" : "FAILED");
}

cm::MachinePath *managerOf(cm::TopologyTable &table, int index) {
    cm::MachinePath **found = table.find(index);
    return found != nullptr ? *found : nullptr;
}

// Creates the manager on first use.
void enqueueTopology(cm::TopologyTable &table, int index, cmMachine *m, const char *tag) {
    cm::MachinePath *path = managerOf(table, index);
    if (path == nullptr) {
        path = new cm::MachinePath(machine_prio_compare);
        table.insert(index, path, 1);
    }
    logEnqueue(tag, m, path->do_enqueue(m, nullptr) != 0);
}

}  // namespace

void decideTopologyScheduling() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster == nullptr) return;
    int on = 0;
    BT_Path::Level level;
    for (void *p = Machine::machineNamePath.locate_first(level); p != nullptr && on == 0;
         p = Machine::machineNamePath.locate_next(level)) {
        // The void pointer is turned back into a Machine first and only then cast down, since a
        // direct cast to ZvMachine would skip any base-class offset.
        auto *m = static_cast<ZvMachine *>(static_cast<Machine *>(p));
        if (m->isCurrent() && hasTopologyIndex(m)) on = 1;
    }
    cluster->setTopologyScheduling(on);
}

void indexByTopology(cm *c, cmMachine *m) {
    bool current = m->isCurrent() != 0;
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (current && cluster != nullptr && cluster->supportTopologyScheduling() &&
        hasTopologyIndex(m) && m->get_super_node() == -1) {
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        ZVEXCEPT("The super node index for the CM machine is -1");
    }
    for (int k = 0; k < 4; k++) {
        const TopologyKind &kind = KINDS[k];
        cm::TopologyTable &table = c->*kind.table;
        // A machine that is not current gets -1 here, so it leaves its manager below and joins
        // none. With held 3 and index 5, it is taken out of manager 3, held becomes -1, and it is
        // then filed under 5.
        int index = current ? (m->*kind.index)() : -1;
        int &held = m->topology_index[k];
        if (held != -1 && held != index) {
            cm::MachinePath *old = managerOf(table, held);
            // The manager's order follows the machine priority, which the
            // server path may have moved since.
            if (old != nullptr && old->do_dequeue(m) == 0) old->do_dequeue_entry(m);
            held = -1;
        }
        if (index == -1) continue;
        if (held == index) {
            // Already there: the manager's order follows the machine
            // priority, which may have moved since, so it is not searched.
            logEnqueue(kind.tag, m, false);
            continue;
        }
        enqueueTopology(table, index, m, kind.tag);
        held = index;
    }
}

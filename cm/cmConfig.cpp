// The central manager's configuration step at start-up: the runtime values,
// the per-machine settings and the topology index of the machines, then the
// start-up banner. A reconfiguration does the same in its own, wider form.
#include "cm/cm.h"
#include "cm/cmMachine.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/thread/LockTrace.h"

namespace {

constexpr const char *SERVERPATH_LOCK = "serverpath";
constexpr const char *TOPOLOGY_LOCK = "globalTopologyPath_lock";

// Enters the machine into the manager of its index in one topology table,
// creating the manager on first use; globalTopologyPath_lock is held.
void enqueueTopology(cm::TopologyTable &table, int index, cmMachine *m, const char *tag) {
    cm::MachinePath **found = table.find(index);
    cm::MachinePath *path = found != nullptr ? *found : nullptr;
    if (path == nullptr) {
        path = new cm::MachinePath(machine_prio_compare);
        table.insert(index, path, 1);
    }
    int ok = path->do_enqueue(m, nullptr);
    dprintfx(DBG_ALWAYS, "CM %s: cm::reconfig: %s has been enqueued to BTreeManager (%s).\n", tag,
             m->name(), ok ? "OK" : "FAILED");
}

// Called with the machine's lock and globalTopologyPath_lock held; a fatal
// report releases the machine's lock first.
void indexByTopology(cm *c, cmMachine *m) REQUIRES(m->machineLock(), c->globalTopologyPath_lock) {
    int super_node = m->get_super_node();
    int super_segment = m->get_super_segment();
    int shuffle = m->get_shuffle_exchange_segment();
    int sector = m->get_sector();
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster != nullptr) {
        cluster->setTopologyScheduling(super_node != -1 || super_segment != -1 || shuffle != -1 ||
                                       sector != -1);
        if (cluster->supportTopologyScheduling() && super_node == -1) {
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
            ZVEXCEPT("The super node index for the CM machine is -1");
        }
    }
    if (super_node != -1) enqueueTopology(c->globalSuperNodePath, super_node, m, "supernode");
    if (super_segment != -1)
        enqueueTopology(c->globalSuperSegmentPath, super_segment, m, "segment");
    if (shuffle != -1) enqueueTopology(c->globalShuffleSegmentPath, shuffle, m, "shuffle");
    if (sector != -1) enqueueTopology(c->globalSectorPath, sector, m, "sector");
}

}  // namespace

void cm::config() {
    if (theZvNetProcess != nullptr) {
        unlockConfig();
        lockConfigWrite();
    }
    ZV_LOCK_WRITE(serverpath.lock, SERVERPATH_LOCK);
    lockQueues("cm::config");
    init_params();
    // The fair-share constants are brought up to date here once fair share
    // is built.
    dprintfx(DBG_LOCKING, " LOCK: Released lock for config_lock in cm::config\n\n");
    unlockQueues("cm::config");
    ZV_LOCK_RELEASE(serverpath.lock, SERVERPATH_LOCK);

    ZV_LOCK_READ(Machine::MachineSync, "MachineSync");
    ZV_LOCK_WRITE(globalTopologyPath_lock, TOPOLOGY_LOCK);
    BT_Path::Level level;
    for (void *p = Machine::machineNamePath.locate_first(level); p != nullptr;
         p = Machine::machineNamePath.locate_next(level)) {
        cmMachine *m = static_cast<cmMachine *>(static_cast<Machine *>(p));
        if (!m->isCurrent()) continue;
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        // max_steps_scheduled and the master-node-exclusive mark are copied
        // here once the machine carries its configured limit and flag word.
        indexByTopology(this, m);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }
    ZV_LOCK_RELEASE(globalTopologyPath_lock, TOPOLOGY_LOCK);
    ZV_LOCK_RELEASE(Machine::MachineSync, "MachineSync");

    dprintfx(DBG_ALWAYS, "*************************************************\n");
    dprintfx(DBG_ALWAYS, "***       ZORVA_NEGOTIATOR STARTING UP        ***\n");
    dprintfx(DBG_ALWAYS, "*************************************************\n");
    dprintfx(DBG_ALWAYS, "\n");

    if (theZvNetProcess != nullptr) {
        unlockConfig();
        lockConfigRead();
    }
}

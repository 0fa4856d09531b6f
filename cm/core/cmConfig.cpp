// The central manager's configuration step at start-up: the runtime values,
// the per-machine settings and the topology index of the machines, then the
// start-up banner. A reconfiguration does the same in its own, wider form.
#include "cm/core/cm.h"
#include "cm/core/cmTopology.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/fwork/ZvSocket.h"
#include "lib/thread/LockTrace.h"

namespace {

// The names are constants so that the lock and release calls of a pair pass the same text.
constexpr const char *SERVERPATH_LOCK = "serverpath";
constexpr const char *TOPOLOGY_LOCK = "globalTopologyPath_lock";

}  // namespace

void cm::takeOutboundAddress() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    // Stays null when there is no cluster or its central manager list is empty; setOutboundSource
    // is still called then, with null. Otherwise the first entry of the list is used.
    const char *host = nullptr;
    if (cluster != nullptr && cluster->get_central_manager_list().size() > 0)
        host = cluster->get_central_manager_list()[0].c_str();
    ZvSocket::setOutboundSource(host);
}

const char *cm::startBannerLine() {
    return "***       ZORVA_NEGOTIATOR STARTING UP        ***";
}

void cm::config() {
    // The caller holds the configuration lock for reading. It is released and then taken for
    // writing, so another thread may get in between, and nothing read before this point should be
    // relied on. The end of the function goes back to a read lock, which leaves the caller holding
    // what it had.
    if (theZvNetProcess != nullptr) {
        unlockConfig();
        lockConfigWrite();
    }
    ZV_LOCK_WRITE(serverpath.lock, SERVERPATH_LOCK);
    lockQueues("cm::config");
    init_params();
    takeOutboundAddress();
    if (ZvConfig::this_cluster != nullptr &&
        ZvConfig::this_cluster->get_fair_share_total_shares() > 0) {
        cmFairShare::calculateCpuPerShare("cm::config");
        cmFairShare::calculateCnodeSecondsPerShare("cm::config");
        cmFairShare::printData("cm::config");
    }
    dprintfx(DBG_LOCKING, " LOCK: Released lock for config_lock in cm::config\n\n");
    unlockQueues("cm::config");
    ZV_LOCK_RELEASE(serverpath.lock, SERVERPATH_LOCK);

    // The topology lock before MachineSync, as the dispatch cycle takes it
    // before Queues and MachineSync.
    ZV_LOCK_WRITE(globalTopologyPath_lock, TOPOLOGY_LOCK);
    ZV_LOCK_READ(Machine::MachineSync, "MachineSync");
    // Decided before the loop, ahead of the first machine being indexed.
    decideTopologyScheduling();
    BT_Path::Level level;
    for (void *p = Machine::machineNamePath.locate_first(level); p != nullptr;
         p = Machine::machineNamePath.locate_next(level)) {
        // The path hands out untyped pointers to Machine, so the cast goes to Machine first and
        // then down to cmMachine; a direct cast from void could give a wrong address if the base
        // is not at offset zero.
        cmMachine *m = static_cast<cmMachine *>(static_cast<Machine *>(p));
        if (!m->isCurrent()) continue;
        // The machine's lock is taken inside the topology lock and MachineSync, and covers both
        // the settings and the indexing.
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        m->max_steps_scheduled = m->get_max_jobs_scheduled();
        if (m->get_master_node_exclusive())
            m->machine_flags |= CONFIG_MARK;
        else
            m->machine_flags &= ~CONFIG_MARK;
        indexByTopology(this, m);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }
    ZV_LOCK_RELEASE(globalTopologyPath_lock, TOPOLOGY_LOCK);
    ZV_LOCK_RELEASE(Machine::MachineSync, "MachineSync");

    dprintfx(DBG_ALWAYS, "*************************************************\n");
    dprintfx(DBG_ALWAYS, "%s\n", startBannerLine());
    dprintfx(DBG_ALWAYS, "*************************************************\n");
    dprintfx(DBG_ALWAYS, "\n");

    if (theZvNetProcess != nullptr) {
        unlockConfig();
        lockConfigRead();
    }
}

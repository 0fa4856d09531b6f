// The energy-data sender's reports: the energy-aware switch with its
// coefficients, and the power states of hosts after a change.
#include <vector>

#include "cm/core/cm.h"
#include "cm/daemon/CollectorCmdRoles.h"
#include "cm/daemon/EnergyTransactions.h"
#include "lib/config/ZvCluster.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/NetStream.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/Vector.h"

// Log lines name the transaction's command, whichever half reads or acts.
namespace {
const char *const SEND_FN = "virtual void SendEnergyAwareInfoInboundTransaction::do_command()";
const char *const CHG_FN = "virtual void ChgPowerStateCmdInboundTransaction::do_command()";
}  // namespace

SendEnergyAwareInfoInboundTransaction::~SendEnergyAwareInfoInboundTransaction() {
    // readRequest creates this object and takes the reference dropped here; a transaction that
    // ends before that step has nothing to release.
    if (received != nullptr) received->rel_ref(SEND_FN);
}

int SendEnergyAwareInfoInboundTransaction::commandFilter() {
    if (isManagerMachine(machine)) return 0;
    return refuseForRole(machine, SendEnergyAwareInfoTransaction, "manager machine");
}

int SendEnergyAwareInfoInboundTransaction::readRequest() {
    dprintfx(DBG_DETAIL, "%s: begin.\n", SEND_FN);
    received = new ZvCluster;
    // The reference lasts until the destructor, so act can still read the decoded cluster, and an
    // object whose decode failed is given back the same way.
    received->get_ref(SEND_FN);
    Element *into = received;
    if (Element::route_decode(*stream, into) >= 1) return 1;
    return unreadable(DBG_ALWAYS, "Error: %s: Failed to decode cluster object in CM.\n", SEND_FN);
}

void SendEnergyAwareInfoInboundTransaction::act() {
    const char *fn = SEND_FN;
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster == nullptr) {
        dprintfx(DBG_ALWAYS, "%s: No configuration is in force; the energy settings are ignored.\n",
                 fn);
    } else {
        // The switch and the coefficients are copied out under the received object's lock, which
        // is released before the lock of the cluster in force is taken. The two locks are thus
        // never held together here.
        ZV_LOCK_READ(received->energyAwareLock(), ZvCluster::ENERGY_AWARE_LOCK);
        int enabled = received->get_energy_aware_enabled();
        std::vector<double> coeffs = received->get_energy_coeffs();
        ZV_LOCK_RELEASE(received->energyAwareLock(), ZvCluster::ENERGY_AWARE_LOCK);
        dprintfx(DBG_DETAIL, "%s: Energy enabled = %d, rc = %d.\n", fn, enabled, 1);
        if (enabled != 0) {
            // Switch and coefficients change under one hold of the write lock, so a reader that
            // takes this lock cannot see the new switch with coefficients that are about to be
            // replaced.
            ZV_LOCK_WRITE(cluster->energyAwareLock(), ZvCluster::ENERGY_AWARE_LOCK);
            cluster->set_energy_aware_enabled(enabled);
            // An empty list does not undo the switch: energy awareness is on from here, with the
            // coefficients the cluster already had.
            if (coeffs.size() > 0)
                cluster->set_energy_coeffs(coeffs);
            else
                dprintfx(DBG_ALWAYS, "Error: %s: Failed to decode coeffs in CM.\n", fn);
            ZV_LOCK_RELEASE(cluster->energyAwareLock(), ZvCluster::ENERGY_AWARE_LOCK);
            cm::thecm->set_machines_energy_aware(1);
        } else {
            dprintfx(DBG_ALWAYS, "%s: Energy aware management is disabled.\n", fn);
            ZV_LOCK_WRITE(cluster->energyAwareLock(), ZvCluster::ENERGY_AWARE_LOCK);
            // Only the switch is cleared; the cluster's stored coefficients are left as they were.
            cluster->set_energy_aware_enabled(0);
            ZV_LOCK_RELEASE(cluster->energyAwareLock(), ZvCluster::ENERGY_AWARE_LOCK);
        }
    }
    dprintfx(DBG_DETAIL, "%s: end.\n", fn);
}

int ChgPowerStateCmdInboundTransaction::commandFilter() {
    if (isManagerMachine(machine)) return 0;
    return refuseForRole(machine, SendChgPowerStateRetCodeCmd, "manager machine");
}

int ChgPowerStateCmdInboundTransaction::readRequest() {
    const char *fn = CHG_FN;
    dprintfx(DBG_DETAIL, "%s: begin.\n", fn);
    int n = 0;
    if (stream->route(n) <= 0)
        return unreadable(DBG_DETAIL, "%s: Failed to receive size of host list.\n", fn);
    // A count beyond the bound fails like a host list that breaks off.
    bool ok = n >= 0 && n <= ZV_MAX_ROUTE_COUNT;
    // The names come first and the states after them, not in pairs: for two hosts the stream holds
    // 2, name, name, state, state. A failed read clears ok, which ends this loop and keeps the
    // next one from starting.
    for (int i = 0; ok && i < n; i++) {
        string name;
        ok = stream->route(name) > 0;
        if (ok) names.insert(name);
    }
    for (int i = 0; ok && i < n; i++) {
        int state = 0;
        ok = stream->route(state) > 0;
        if (ok) states.insert(state);
    }
    if (!ok) return unreadable(DBG_DETAIL, "%s: Failed to receive host list.\n", fn);
    return 1;
}

void ChgPowerStateCmdInboundTransaction::act() {
    // Both lists have the same length, and the state at an index belongs to the name at that
    // index. A count of 0 is accepted and leaves both empty.
    cm::thecm->handle_power_state_nodes(names, states);
    dprintfx(DBG_DETAIL, "%s: end.\n", CHG_FN);
}

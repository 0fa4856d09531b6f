// The energy-data sender's reports: the energy-aware switch with its
// coefficients, and the power states of hosts after a change.
#include <vector>

#include "cm/core/cm.h"
#include "cm/daemon/EnergyTransactions.h"
#include "lib/config/ZvCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/NetStream.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/Vector.h"

void SendEnergyAwareInfoInboundTransaction::do_command() {
    const char *fn = __PRETTY_FUNCTION__;
    dprintfx(DBG_DETAIL, "%s: begin.\n", fn);
    ZvCluster *received = new ZvCluster;
    received->get_ref(fn);
    Element *into = received;
    int rc = Element::route_decode(*stream, into);
    // A record cut off before its end is not acted on.
    if (!stream->skiprecord()) rc = 0;
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (rc < 1) {
        dprintfx(DBG_ALWAYS, "Error: %s: Failed to decode cluster object in CM.\n", fn);
        errorCode = 0;
    } else if (cluster == nullptr) {
        dprintfx(DBG_ALWAYS, "%s: No configuration is in force; the energy settings are ignored.\n",
                 fn);
    } else {
        ZV_LOCK_READ(received->energyAwareLock(), ZvCluster::ENERGY_AWARE_LOCK);
        int enabled = received->get_energy_aware_enabled();
        std::vector<double> coeffs = received->get_energy_coeffs();
        ZV_LOCK_RELEASE(received->energyAwareLock(), ZvCluster::ENERGY_AWARE_LOCK);
        dprintfx(DBG_DETAIL, "%s: Energy enabled = %d, rc = %d.\n", fn, enabled, rc);
        if (enabled != 0) {
            ZV_LOCK_WRITE(cluster->energyAwareLock(), ZvCluster::ENERGY_AWARE_LOCK);
            cluster->set_energy_aware_enabled(enabled);
            if (coeffs.size() > 0)
                cluster->set_energy_coeffs(coeffs);
            else
                dprintfx(DBG_ALWAYS, "Error: %s: Failed to decode coeffs in CM.\n", fn);
            ZV_LOCK_RELEASE(cluster->energyAwareLock(), ZvCluster::ENERGY_AWARE_LOCK);
            cm::thecm->set_machines_energy_aware(1);
        } else {
            dprintfx(DBG_ALWAYS, "%s: Energy aware management is disabled.\n", fn);
            ZV_LOCK_WRITE(cluster->energyAwareLock(), ZvCluster::ENERGY_AWARE_LOCK);
            cluster->set_energy_aware_enabled(0);
            ZV_LOCK_RELEASE(cluster->energyAwareLock(), ZvCluster::ENERGY_AWARE_LOCK);
        }
    }
    received->rel_ref(fn);
    dprintfx(DBG_DETAIL, "%s: end.\n", fn);
}

void ChgPowerStateCmdInboundTransaction::do_command() {
    const char *fn = __PRETTY_FUNCTION__;
    dprintfx(DBG_DETAIL, "%s: begin.\n", fn);
    Vector<string> names;
    Vector<int> states;
    int n = 0;
    if (stream->route(n) <= 0) {
        dprintfx(DBG_DETAIL, "%s: Failed to receive size of host list.\n", fn);
        errorCode = 0;
    } else {
        // A count beyond the bound fails like a host list that breaks off.
        bool ok = n >= 0 && n <= ZV_MAX_ROUTE_COUNT;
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
        // A record cut off before its end is not acted on.
        if (ok) ok = stream->skiprecord() != 0;
        if (!ok) {
            dprintfx(DBG_DETAIL, "%s: Failed to receive host list.\n", fn);
            stream->skiprecord();
            errorCode = 0;
            return;
        }
    }
    cm::thecm->handle_power_state_nodes(names, states);
    dprintfx(DBG_DETAIL, "%s: end.\n", fn);
}

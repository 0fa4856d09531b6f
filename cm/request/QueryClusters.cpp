/*
 * Answers a cluster query with the cluster itself or with its energy coefficients, then the ending
 * integer. act refreshes the cluster's manager name and machine summary first, then hands one of
 * the two static senders to cm::send_cluster_status, with this transaction as the handler through
 * which the sender finds the stream.
 */
#include "cm/request/QueryClusters.h"

#include <unistd.h>

#include "cm/core/cm.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"

QueryClusters::QueryClusters(ZvStream &s, Machine *m) : UserCommand(s, m) {}

QueryClusters::~QueryClusters() {}

// Reports success even for an unreadable record; decoded carries the failure to act, which then
// sends the ending integer alone.
int QueryClusters::readRequest() {
    dprintfx(DBG_DETAIL, "Got Query clusters command\n");
    dprintfx(DBG_TRANSACTION, "@@@ QueryClusters\n");
    record = std::make_unique<QueryParms>(CmdParms::CMD_FROM_USER);
    Element *e = record.get();
    decoded = Element::route_decode(*stream, e) != 0;
    if (!decoded) dprintfx(DBG_ALWAYS, "QueryClusters cannot receive QueryParms.\n");
    return 1;
}

// The handler must be a QueryClusters, as the cast is unchecked. Returns 0 when there is no
// cluster or routing fails.
int QueryClusters::send_status_all(cmMachine *, void *handler) {
    auto *h = static_cast<QueryClusters *>(handler);
    ZvCluster *cluster = ZvConfig::this_cluster;
    return cluster != nullptr && Element::route(*h->stream, cluster) ? 1 : 0;
}

int QueryClusters::send_energy_coeffs(cmMachine *, void *handler) {
    auto *h = static_cast<QueryClusters *>(handler);
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster == nullptr) return 0;
    Element *coeffs = cluster->fetch(ZV_VarClusterEnergyCoeffs);
    int rc = coeffs != nullptr && Element::route(*h->stream, coeffs) ? 1 : 0;
    // Given back after routing, whether or not the send succeeded.
    if (coeffs != nullptr) coeffs->deallocate();
    return rc;
}

void QueryClusters::act() {
    std::unique_ptr<QueryParms> p = std::move(record);
    stream->encode();
    if (!decoded) {
        send_ending_integer();
        return;
    }
    CmdT = p->flag;
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster != nullptr) {
        char host[256];
        if (gethostname(host, sizeof host) != 0) host[0] = '\0';
        // gethostname may leave a truncated name without a terminator; a failed call gives an
        // empty name instead.
        host[sizeof host - 1] = '\0';
        cluster->set_central_manager(host);
        cluster->consolidate_machine_info();
    }
    stream->routeFlag(zv_route_word(ZV_XactCM, ZV_XactAPI, QueryClustersCmd));
    // QUERY_ALL wins when both bits are set.
    if (CmdT & QUERY_ALL) {
        if (!cm::send_cluster_status(send_status_all, this))
            dprintfx(DBG_ALWAYS, "Cannot send cluster\n");
    } else if (CmdT & QUERY_ENERGY) {
        int on = 0;
        if (cluster != nullptr) {
            // Covers only the reading of the flag and is released before anything is sent.
            ZV_LOCK_READ(cluster->energyAwareLock(), ZvCluster::ENERGY_AWARE_LOCK);
            on = cluster->get_energy_aware_enabled();
            ZV_LOCK_RELEASE(cluster->energyAwareLock(), ZvCluster::ENERGY_AWARE_LOCK);
        }
        // With energy awareness off, or no cluster, the requester gets just the ending integer and
        // nothing is logged.
        if (on && !cm::send_cluster_status(send_energy_coeffs, this))
            dprintfx(DBG_ALWAYS, "Cannot send cluster energy coefficients status.\n");
    } else {
        dprintfx(DBG_ALWAYS, "QueryClusters: the query type %d is not recognised.\n", CmdT);
    }
    send_ending_integer();
    stream->routeFlag(0);
}

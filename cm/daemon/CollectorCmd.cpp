/*
 * Runs at the start of a collector transaction and updates what is known of its sender. Commands
 * other than RemoteScheddResetCmd mark the sending machine as reported, under its write lock. A
 * reset instead checks the sender against the main cluster's inbound hosts and, if it matches and
 * that cluster is not flagged up, starts the cluster-up thread.
 */
#include "cm/core/cm.h"
#include "cm/daemon/InboundColTransAction.h"
#include "cm/machine/cmMachine.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMCluster.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/CString.h"

bool scheddOfMainCluster(const Machine *m) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (m == nullptr || cluster == nullptr) return false;
    ZvMCluster *main = cluster->getMainCluster();
    if (main == nullptr) return false;
    bool named = false;
    const Vector<string> &hosts = main->get_inbound_hosts();
    // hosts is obtained from main, so main's reference is kept until the loop has ended; an empty
    // list leaves named false.
    for (int i = 0; i < hosts.size() && !named; i++)
        named = strcasecmpx(hosts[i].c_str(), m->name()) == 0;
    main->rel_ref("bool scheddOfMainCluster(const Machine*)");
    return named;
}

void InboundColTransAction::log_trans_start() {
    InboundTransAction::log_trans_start();
    if (machine == nullptr) ZVEXCEPT("InboundColTransAction created with zazedovov NULL.");
    if (zv_route_code(routeFlag()) != RemoteScheddResetCmd) {
        cmMachine *m = dynamic_cast<cmMachine *>(machine);
        if (m == nullptr) return;
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        m->machine_flags |= DAEMON_REPORTED;
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        return;
    }
    // Any other sender of 180 is refused by the reset itself.
    if (!scheddOfMainCluster(machine)) return;
    // The check above released its own reference, so the cluster is looked up again and tested for
    // null again.
    ZvCluster *cluster = ZvConfig::this_cluster;
    ZvMCluster *main = cluster != nullptr ? cluster->getMainCluster() : nullptr;
    if (main == nullptr) return;
    if (!main->flagIsSet(ZvMCluster::CLUSTER_UP)) cm::thecm->startClusterUpThread(main);
    main->rel_ref("virtual void InboundColTransAction::log_trans_start()");
}

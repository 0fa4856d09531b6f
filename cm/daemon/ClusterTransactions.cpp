/*
 * Carries the messages between the central managers of a multicluster, and from a central manager
 * to job-queue daemons: polling, reset, shutdown, cluster failure, job refetch and remote contact.
 * Incoming notices name a cluster, and they are acted on only if the connection's address belongs
 * to that cluster's central manager. Accepted messages start cluster up, down or reset threads in
 * cm. On the sending side, a positive result from the stream means success, and errorCode is 0
 * after a failure.
 */
#include "cm/daemon/ClusterTransactions.h"

#include <climits>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "lib/config/MachineAddresses.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMachine.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/Semaphore.h"

namespace {

const char *machineName(Machine *m) {
    return m != nullptr ? m->name() : "(unknown)";
}

// This cluster's own name; empty without an own record.
bool ownClusterName(string &name) {
    ZvCluster *c = ZvConfig::this_cluster;
    ZvMCluster *own = c != nullptr ? c->getMCluster() : nullptr;
    if (own == nullptr) return false;
    // The name is copied out before the record's reference is released.
    name = own->getMyName();
    own->rel_ref("ownClusterName");
    return true;
}

// Whether the connection comes from cluster's configured central-manager
// host: the sender is known by its address, never by what it sends.
bool fromCentralManagerOf(ZvStream &s, ZvMCluster *cluster) {
    // A peer whose address cannot be determined yields an empty string and is refused like a
    // stranger.
    std::string numeric = MachineAddresses::peerOf(s.get_fd());
    return !numeric.empty() && cluster->isCentralManagerAddress(numeric) != 0;
}

void logRefused(const char *what, Machine *peer, const char *cluster_name) {
    dprintfx(DBG_ALWAYS, "%s: Refused %s from %s: it is not the central manager of cluster %s.\n",
             dprintf_command(), what, machineName(peer), cluster_name);
}

enum Sender { NOT_CONFIGURED, REFUSED, ACCEPTED };

// ACCEPTED, with the named cluster's record referenced in out, when the
// connection comes from that cluster's central manager; REFUSED is logged.
Sender senderCluster(ZvStream &s, Machine *peer, const string &name, const char *what,
                     ZvMCluster *&out) {
    // out stays null unless the sender is accepted, so the caller owes a release only for
    // ACCEPTED.
    out = nullptr;
    ZvCluster *c = ZvConfig::this_cluster;
    ZvMCluster *own = c != nullptr ? c->getMCluster() : nullptr;
    ZvMCluster *named = own != nullptr ? own->getRemoteCluster(name) : nullptr;
    if (own != nullptr) own->rel_ref("senderCluster");
    if (named == nullptr) return NOT_CONFIGURED;
    // A sender that names this very cluster is refused as well, since notices are meant to come
    // from another one. own has been released by now, but only its address is compared.
    if (named != own && fromCentralManagerOf(s, named)) {
        out = named;
        return ACCEPTED;
    }
    logRefused(what, peer, name.c_str());
    named->rel_ref("senderCluster");
    return REFUSED;
}

enum Notice { NOTICE_ACT, NOTICE_DROP, NOTICE_FAIL };

// Checks the sender of a notice read whole: NOTICE_ACT with the named
// cluster referenced in out, NOTICE_DROP for a cluster not configured,
// NOTICE_FAIL for a refused sender.
Notice checkNotice(ZvStream &s, Machine *peer, const char *what, const string &name,
                   ZvMCluster *&out) {
    dprintfx(DBG_TRANSACTION, "@@@ %s machine %s\n", what, machineName(peer));
    // The three results map one to one, so a caller that gets NOTICE_ACT holds the reference taken
    // in senderCluster and has to release it.
    switch (senderCluster(s, peer, name, what, out)) {
        case NOT_CONFIGURED:
            return NOTICE_DROP;
        case REFUSED:
            return NOTICE_FAIL;
        case ACCEPTED:
            break;
    }
    return NOTICE_ACT;
}

}  // namespace

void TargetedOutboundTransAction::enqueued(MachineQueue *q) {
    // The target is known only once a queue has taken the transaction; it is noted here for the
    // log lines and for reInit.
    target = q->target();
    target_machine = q->peer();
}

// ---- 184 ----

PollingLocalCMOutboundTransaction::PollingLocalCMOutboundTransaction(ZvMCluster *c)
    : TargetedOutboundTransAction(PollingLocalCMCmd, SockStream), cluster(c) {
    origin(ZV_XactCM);
    destination(ZV_XactCM);
    cluster->get_ref("PollingLocalCMOutboundTransaction::PollingLocalCMOutboundTransaction");
}

PollingLocalCMOutboundTransaction::~PollingLocalCMOutboundTransaction() {
    cluster->rel_ref("PollingLocalCMOutboundTransaction::~PollingLocalCMOutboundTransaction");
}

void PollingLocalCMOutboundTransaction::do_command() {
    // The request has no body, so an empty record is all that is sent before the answer is read.
    stream->endofrecord(TRUE);
    int answer = 0;
    int rc = receive_ack(answer);
    if (rc <= 0) {
        dprintfx(DBG_ALWAYS, "SA: can't receive ack from cm of local cluster, %s, errorCode = %d\n",
                 cluster->getMyName().c_str(), rc);
        // rc may be negative here; it is reduced to plain 0.
        errorCode = 0;
        return;
    }
    errorCode = rc;
    dprintfx(DBG_DETAIL,
             "SA: Received polling response from cm of local cluster, %s. Cluster %s scale "
             "across jobs.\n",
             cluster->getMyName().c_str(), answer == 1 ? "allows" : "does not allow");
    // An answer of 0 means that the peer does not scale across, and -1 that it refused the sender;
    // neither starts anything. A cluster already marked up is not brought up again.
    if (answer == 1 && !cluster->get_cluster_up()) cm::thecm->startClusterUpThread(cluster);
}

void PollingLocalCMInboundTransaction::act() {
    ZvCluster *c = ZvConfig::this_cluster;
    int local = c != nullptr && c->isScaleAcrossLocal();
    ZvMCluster *main_cluster = c != nullptr ? c->getMainCluster() : nullptr;
    dprintfx(DBG_DETAIL, "SA: get polling request from main CM.\n");
    dprintfx(DBG_TRANSACTION, "@@@ PollingLocalCMCmd\n");
    // Without a configured main cluster there is no one entitled to poll, so that case is refused
    // too.
    if (main_cluster == nullptr || !fromCentralManagerOf(*stream, main_cluster)) {
        logRefused(
            "PollingLocalCMCmd", machine,
            main_cluster != nullptr ? main_cluster->getMyName().c_str() : "(no main cluster)");
        if (main_cluster != nullptr) main_cluster->rel_ref("PollingLocalCMInboundTransaction");
        // -1 sets a refusal apart from 0, the plain answer that this cluster does not scale
        // across.
        send_ack(-1);
        errorCode = 0;
        return;
    }
    int rc = send_ack(local ? 1 : 0);
    if (rc <= 0) {
        errorCode = rc;
        dprintfx(DBG_ALWAYS,
                 "SA: can't send ack back to main cm when responding PollingLocalCMCmd. "
                 "errorCode = %d\n",
                 rc);
    }
    // Runs even if the answer could not be sent: the poll itself shows that the main cluster's
    // manager is there.
    if (local && !main_cluster->get_cluster_up()) cm::thecm->startClusterUpThread(main_cluster);
    main_cluster->rel_ref("PollingLocalCMInboundTransaction");
}

// ---- 185 ----

LocalCMResetOutboundTransaction::LocalCMResetOutboundTransaction()
    : TargetedOutboundTransAction(LocalCMResetCmd, SockStream) {
    origin(ZV_XactCM);
    destination(ZV_XactCM);
}

void LocalCMResetOutboundTransaction::do_command() {
    string name;
    if (!ownClusterName(name))
        dprintfx(DBG_ALWAYS,
                 "%s: Unable to find local cluster information to send with transaction "
                 "LocalCMResetCmd to main CM at %s.\n",
                 __PRETTY_FUNCTION__, targetName());
    stream->encode();
    // The expression turns the stream's results into 1 or 0, and the record is not ended if the
    // name could not be written.
    errorCode = stream->route(name) > 0 && stream->endofrecord(TRUE);
    if (!errorCode)
        dprintfx(DBG_ALWAYS, "%s: Failed to send LocalCMResetCmd transaction to %s.\n",
                 __PRETTY_FUNCTION__, targetName());
}

int ClusterNoticeInboundTransaction::readRequest() {
    // The name read here is the claim that act then checks against the connection's address, for
    // both the reset and the shutdown notice.
    if (stream->route(cluster_name) > 0) return 1;
    return unreadable(DBG_ALWAYS, "%s: Failed to receive cluster name from %s.\n",
                      commandFunction(), machineName(machine));
}

void LocalCMResetInboundTransaction::act() {
    ZvMCluster *cluster;
    switch (checkNotice(*stream, machine, "LocalCMResetCmd", cluster_name, cluster)) {
        case NOTICE_FAIL:
            // A refused sender counts as a failed transaction, whereas a cluster that is not
            // configured is simply ignored and leaves errorCode as it was.
            errorCode = 0;
            return;
        case NOTICE_DROP:
            return;
        case NOTICE_ACT:
            break;
    }
    cm::thecm->startResetClusterThread(cluster);
    // Only the accepted path gets this far, and only it holds a reference to give back.
    cluster->rel_ref("LocalCMResetInboundTransaction");
}

// ---- 186 ----

LocalCMShutdownOutboundTransaction::LocalCMShutdownOutboundTransaction(Semaphore *sync,
                                                                       string *cluster_name)
    : TargetedOutboundTransAction(LocalCMShutdownCmd, SockStream), collector_sync(sync) {
    origin(ZV_XactCM);
    destination(ZV_XactCM);
    if (cluster_name != nullptr) my_cluster_name = *cluster_name;
}

LocalCMShutdownOutboundTransaction::~LocalCMShutdownOutboundTransaction() {
    // Posting from the destructor means that the semaphore is raised once for each transaction,
    // whether it was sent, failed or never ran, so a waiter can count on one post apiece.
    if (collector_sync != nullptr) collector_sync->v();
}

void LocalCMShutdownOutboundTransaction::do_command() {
    // The cluster record is consulted only when the constructor was given no name, or an empty
    // one.
    if (my_cluster_name.length() == 0 && !ownClusterName(my_cluster_name))
        dprintfx(DBG_ALWAYS,
                 "%s: Unable to find local cluster information to send with transaction "
                 "LocalCMShutdownCmd to main CM at %s.\n",
                 __PRETTY_FUNCTION__, targetName());
    stream->encode();
    errorCode = stream->route(my_cluster_name) > 0 && stream->endofrecord(TRUE);
    if (!errorCode)
        dprintfx(DBG_ALWAYS, "%s: Failed to send LocalCMShutdownCmd transaction to %s.\n",
                 __PRETTY_FUNCTION__, targetName());
}

void LocalCMShutdownInboundTransaction::act() {
    ZvMCluster *cluster;
    switch (checkNotice(*stream, machine, "LocalCMShutdownCmd", cluster_name, cluster)) {
        case NOTICE_FAIL:
            errorCode = 0;
            return;
        case NOTICE_DROP:
            dprintfx(DBG_MULTICLUSTER, "%s: Cluster %s is not configured.\n", commandFunction(),
                     cluster_name.c_str());
            return;
        case NOTICE_ACT:
            break;
    }
    cm::thecm->startClusterDownThread(cluster);
    cluster->rel_ref("LocalCMShutdownInboundTransaction");
}

// ---- 187 ----

ClusterDownOutboundTx::ClusterDownOutboundTx(string &name, SimpleVector<string> &step_ids)
    : TargetedOutboundTransAction(ClusterFailureCmd, SockStream),
      cluster_name(name),
      step_id_list(0, 5) {
    origin(ZV_XactCM);
    destination(ZV_XactSchedd);
    // The ids are copied because the transaction is sent later, when the caller's list may be
    // gone.
    for (int i = 0; i < step_ids.size(); i++) step_id_list.insert(step_ids[i]);
}

void ClusterDownOutboundTx::do_command() {
    stream->encode();
    // The reader must take the cluster name first and then the list of step ids; the first part
    // that fails skips those after it.
    if (stream->route(cluster_name) <= 0 || !step_id_list.route(*stream) ||
        !stream->endofrecord(TRUE)) {
        dprintfx(DBG_ALWAYS, "%s: Cannot send ClusterDown command to schedd on %s\n",
                 __PRETTY_FUNCTION__, targetName());
        errorCode = 0;
        return;
    }
    dprintfx(DBG_DETAIL, "%s: Sent ClusterDown transaction for %s to %s.\n", __PRETTY_FUNCTION__,
             cluster_name.c_str(), targetName());
    // The value of the answer is only logged; whether one arrived at all decides errorCode.
    int ack = -1;
    errorCode = receive_ack(ack);
    if (errorCode <= 0) {
        errorCode = 0;
        dprintfx(DBG_ALWAYS, "%s: Error receiving ClusterDown ack from %s\n", __PRETTY_FUNCTION__,
                 targetName());
        return;
    }
    dprintfx(DBG_DETAIL, "%s: Received ack=%d from MachineDown for cluster %s\n",
             __PRETTY_FUNCTION__, ack, cluster_name.c_str());
}

// ---- 116 ----

RefetchJobsOutboundTx::RefetchJobsOutboundTx()
    : TargetedOutboundTransAction(RefetchJobsTx, SockStream), cluster_list(0, 5) {
    origin(ZV_XactCM);
    destination(ZV_XactSchedd);
    // No count: reInit stops the resends once the daemon is down.
    setRetryLimit(INT_MAX);
}

int RefetchJobsOutboundTx::reInit(int) {
    Machine *m = targetMachine();
    // With no machine object behind the target, the log falls back on the target's name.
    const char *name = m != nullptr ? m->name() : targetName();
    dprintfx(DBG_ALWAYS, "%s: Failed to send tranaaction to schedd on %s.\n", __PRETTY_FUNCTION__,
             name);
    cmMachine *schedd = dynamic_cast<cmMachine *>(m);
    // Sends again as long as the daemon is marked up. A target that is missing or not a cmMachine
    // gives null and is dequeued, so the unlimited retry count cannot keep such a transaction
    // alive.
    if (schedd != nullptr && schedd->scheddMarkedUp()) return RETRY;
    dprintfx(DBG_ALWAYS, "%s: Schedd on %s is down. transaction will not be retried.\n",
             __PRETTY_FUNCTION__, name);
    return DEQUEUE;
}

void RefetchJobsOutboundTx::do_command() {
    stream->encode();
    // A leading 1 or 0 tells the reader whether a cluster list follows. With no clusters the
    // record is just the 0.
    int has_list = cluster_list.size() > 0 ? 1 : 0;
    // A failure is logged by reInit, which decides whether to send again.
    bool sent = stream->route(has_list) > 0 && (!has_list || cluster_list.route(*stream)) &&
                stream->endofrecord(TRUE);
    if (!sent) {
        errorCode = 0;
        return;
    }
    int ack = -1;
    // Any answer received counts as success, whatever its value; the -1 above is never examined.
    errorCode = receive_ack(ack) > 0 ? 1 : 0;
}

// ---- 104 ----

RemoteCMContactOutboundTransaction::RemoteCMContactOutboundTransaction(ZvMCluster *c,
                                                                       ZvMClusterUsage *u,
                                                                       const string &my_name)
    : RemoteOutboundTransaction(RemoteCMContactCmd, SockStream),
      cluster(c),
      usage(u),
      my_cluster_name(my_name),
      target_cluster_name(c->getMyName()) {
    origin(ZV_XactCM);
    destination(ZV_XactSchedd);
    cluster->get_ref("RemoteCMContactOutboundTransaction::RemoteCMContactOutboundTransaction");
}

RemoteCMContactOutboundTransaction::~RemoteCMContactOutboundTransaction() {
    cluster->rel_ref("RemoteCMContactOutboundTransaction::~RemoteCMContactOutboundTransaction");
}

void RemoteCMContactOutboundTransaction::transactionFailed() {
    // A cluster that cannot be contacted is treated as down.
    cm::thecm->startClusterDownThread(cluster);
}

ZvMachine *RemoteCMContactOutboundTransaction::firstSchedd() {
    // Without usage data or inbound hosts there is no daemon to contact, so null is returned
    // before the cluster is asked.
    if (usage == nullptr || usage->inbound_hosts.size() == 0) return nullptr;
    return cluster->firstSchedd();
}

void FirstRemoteCMContactOutboundTransaction::transactionFailed() {
    // Set first, so that the destructor does not follow a failed contact with a reset.
    failed = true;
    RemoteCMContactOutboundTransaction::transactionFailed();
}

FirstRemoteCMContactOutboundTransaction::~FirstRemoteCMContactOutboundTransaction() {
    // The destructor serves as the completion hook: a contact that was queued and did not fail is
    // followed by a reset to the other central manager. cluster is still valid here, because the
    // base destructor, which releases it, runs afterwards.
    if (!queued || failed) return;
    // Both flags are needed: the cluster must be the main one for scaling across, and the address
    // of its central manager must be known.
    if (!cluster->flagIsSet(ZvMCluster::MAIN_SCALE_ACROSS) ||
        !cluster->flagIsSet(ZvMCluster::CM_ADDRESS_KNOWN))
        return;
    auto *reset = new LocalCMResetOutboundTransaction;
    // Held across the queueing call, so that the pointer is still good for the release after it.
    reset->get_ref(__PRETTY_FUNCTION__);
    cluster->forceQueueCM(reset);
    reset->rel_ref(__PRETTY_FUNCTION__);
}

void FirstRemoteCMContactOutboundTransaction::do_command() {
    stream->encode();
    // The sender's own cluster name goes first and the target's second; swapping them would make
    // the receiver take one for the other.
    if (stream->route(my_cluster_name) <= 0 || stream->route(target_cluster_name) <= 0 ||
        !stream->endofrecord(TRUE)) {
        errorCode = 0;
        return;
    }
    errorCode = receive_ack();
}

/*
 * Keeps the central manager and a job-queue daemon in step when the daemon starts, stops or
 * reports on itself. Outbound orders fetch the daemon's jobs, enable its queue and exchange
 * reservations, each holding a reference on the machine. Inbound commands record a start or
 * shutdown on the machine, or apply its update, either directly or through a local transaction
 * that is queued. Where the queues lock and a machine's lock are both taken, the queues lock comes
 * first; new_jobs_list has a lock of its own.
 */
#include "cm/daemon/ScheddStateTransactions.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cm/core/cm.h"
#include "cm/daemon/ClusterTransactions.h"
#include "cm/daemon/JobNewTransactions.h"
#include "cm/machine/cmMachine.h"
#include "cm/reservation/cmReservationSync.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvMCluster.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"

namespace {

// These orders are resent for as long as the daemon is up; reInit decides.
constexpr int WHILE_THE_DAEMON_IS_UP = 0x7fffffff;

// Gives null for a null machine as well as for one that is not a cmMachine. The callers answer
// null by clearing errorCode and leaving.
cmMachine *peerMachine(Machine *m, const char *what) {
    cmMachine *machine = dynamic_cast<cmMachine *>(m);
    if (machine == nullptr)
        dprintfx(DBG_ALWAYS, "%s: the sender %s is no machine of the configuration; ignored.\n",
                 what, m != nullptr ? m->name() : "");
    return machine;
}

// The rest of the record as bytes, read an XDR unit at a time until a read
// fails: at the end of the record, or of the connection, which the skip
// that follows tells apart. False past a byte buffer's bound.
bool readRestOfRecord(NetStream &s, std::vector<char> &out) {
    int unit = 0;
    while (s.route(unit) > 0) {
        // The bound is tested before an append, so a record that exactly fills it is accepted: the
        // next read fails and ends the loop before this test is reached again.
        if (out.size() >= ZV_MAX_DATUM_LENGTH) return false;
        // route has already turned the XDR unit into a host integer; htonl restores the wire
        // order. A unit of 1 is stored as the bytes 0, 0, 0, 1 on any host, so the copy can be
        // decoded as XDR later.
        const uint32_t wire = htonl(static_cast<uint32_t>(unit));
        const char *bytes = reinterpret_cast<const char *>(&wire);
        out.insert(out.end(), bytes, bytes + sizeof wire);
    }
    return true;
}

}  // namespace

// The reference keeps the machine alive while the order is queued. A null machine is allowed, and
// host() then gives an empty name for the log lines.
ScheddResyncOrder::ScheddResyncOrder(int code, cmMachine *machine)
    : OutboundTransAction(code, SockStream), cm_machine(machine) {
    origin(ZV_XactCM);
    destination(ZV_XactSchedd);
    if (cm_machine != nullptr) cm_machine->get_ref("ScheddResyncOrder");
}

ScheddResyncOrder::~ScheddResyncOrder() {
    if (cm_machine != nullptr) cm_machine->rel_ref("ScheddResyncOrder");
}

const char *ScheddResyncOrder::host() const {
    return cm_machine != nullptr ? cm_machine->name() : "";
}

SendAllJobsCommand::SendAllJobsCommand(int code, cmMachine *machine)
    : ScheddResyncOrder(code, machine) {
    setRetryLimit(WHILE_THE_DAEMON_IS_UP);
}

// The end of the order, however it came about, clears SEND_ALL_ACTIVE under the machine's write
// lock. The base destructor runs after this one, so its reference still holds the machine here.
// After forgetMachine there is no machine and the flag is left alone.
SendAllJobsCommand::~SendAllJobsCommand() {
    if (cm_machine == nullptr) return;
    const char *fn = "SendAllJobsCommand::~SendAllJobsCommand()";
    dprintfx(DBG_LOCKING, "%s: Requesting lock for machine %s.\n", fn, cm_machine->name());
    ZV_MACHINE_LOCK_WRITE(cm_machine->machineLock(), cm_machine->name());
    dprintfx(DBG_LOCKING, "%s: Acquired lock for machine %s.\n", fn, cm_machine->name());
    cm_machine->machine_flags &= ~SEND_ALL_ACTIVE;
    ZV_MACHINE_LOCK_RELEASE(cm_machine->machineLock(), cm_machine->name());
    dprintfx(DBG_LOCKING, "%s: Released lock for machine %s.\n", fn, cm_machine->name());
}

// Gives back the base's reference early. The pointer must become null as well, or the base
// destructor would release the reference a second time; the null also makes do_command fail at
// once and reInit answer DEQUEUE.
void SendAllJobsCommand::forgetMachine() {
    if (cm_machine != nullptr) cm_machine->rel_ref("ScheddResyncOrder");
    cm_machine = nullptr;
}

// Sends the request, reads the job list, checks that the daemon is still up, and only then hands
// the jobs to new_jobs_list. Three outcomes follow the send: daemon gone (errorCode 1), list
// unreadable (errorCode 0) and list taken. The first two set reply_unread, so reInit does not send
// the order again.
void SendAllJobsCommand::do_command() {
    const char *fn = "virtual void SendAllJobsCommand::do_command()";
    if (cm_machine == nullptr) {
        errorCode = 0;
        return;
    }
    stream->encode();
    // Only the remote form carries a field, this cluster's name. When the name cannot be found the
    // order still goes out, with an empty string in its place, so the record keeps its layout.
    if (command == RemoteSendAllJobsCmd) {
        string cluster_name;
        ZvCluster *cluster = ZvConfig::this_cluster;
        ZvMCluster *own = cluster != nullptr ? cluster->getMCluster() : nullptr;
        if (own != nullptr) {
            cluster_name = own->getMyName();
            // Gives back the reference that came with getMCluster; the name has been copied into
            // cluster_name by then.
            own->rel_ref(fn);
        } else {
            dprintfx(DBG_ALWAYS,
                     "%s: Unable to find local cluster information to send with transaction %s "
                     "to schedd at %s.\n",
                     fn, command_name(command), host());
        }
        errorCode = stream->route(cluster_name);
    }
    // For the form without a field, errorCode comes from before this call and must be non-zero, or
    // the record is not ended. A failure up to here leaves reply_unread unset, so reInit may
    // resend.
    if (errorCode) errorCode = stream->endofrecord(TRUE);
    if (!errorCode) return;
    dprintfx(DBG_DETAIL, "Sent SEND_ALL_JOBS (%d) to %s\n", command, host());

    // The reply: the daemon's job list, merged here before the next order
    // on this connection (the queue enable), which then removes the
    // daemon's steps it did not confirm.
    SimpleVector<cmJob *> jobs(0, 5);
    // rc stays non-zero only if the steps were received and the rest of the record could be
    // skipped; a list whose record cannot be finished is treated as broken too.
    int rc = cm::receive_steps(*stream, &jobs, command, cm_machine);
    if (rc && !stream->skiprecord()) {
        dprintfx(DBG_ALWAYS, "Cannot receive Job from schedd\n");
        rc = 0;
    }
    // The daemon may have gone down while its list was being read, so its state is checked again,
    // under the queues lock, before any job is used.
    cm::thecm->lockQueues("SendAllJobsCommand::do_command");
    const int up = cm_machine->check_schedd();
    cm::thecm->unlockQueues("SendAllJobsCommand::do_command");
    if (!up) {
        // Whatever was read belongs to a daemon that is gone: nothing is
        // taken and nothing is asked again.
        dprintfx(DBG_ALWAYS, "Not continuing SendAllJobs because schedd on %s went down.\n",
                 host());
        release_received_jobs(jobs, fn);
        reply_unread = true;
        errorCode = 1;
        cm::thecm->tapNegotiatorThread();
        return;
    }
    if (!rc) {
        // Nothing of a broken list is taken, and no step of the daemon stays
        // marked, so that none is removed as unreported.
        dprintfx(DBG_ALWAYS,
                 "%s: the job list of the schedd on %s could not be read; its jobs "
                 "are not taken.\n",
                 fn, host());
        release_refused_jobs(jobs, fn);
        cm::thecm->lockQueues("SendAllJobsCommand::do_command");
        // The marks are changed under the queues lock, as in reInit, where the same scan sets
        // them.
        cm_machine->schedd_steppath.scan(&cmMachine::set_verify_off, nullptr, nullptr);
        cm::thecm->unlockQueues("SendAllJobsCommand::do_command");
        reply_unread = true;
        errorCode = 0;
        cm::thecm->tapNegotiatorThread();
        return;
    }
    // Runs while the jobs are still in this local list; once they are in new_jobs_list another
    // thread may take them.
    cm::mark_received_jobs(&jobs, command, cm_machine);
    cm *process = cm::thecm;
    // The insertions and verify_steps_needed share one hold of the lock, so a thread that takes
    // this lock sees either the whole list with the request to verify, or neither.
    ZV_LOCK_WRITE(process->new_jobs_lock, "new_jobs_list");
    for (int i = 0; i < jobs.size(); i++) {
        jobs[i]->receivedFromSendAllJobs(1);
        process->new_jobs_list.insert(jobs[i]);
    }
    process->verify_steps_needed = true;
    ZV_LOCK_RELEASE(process->new_jobs_lock, "new_jobs_list");
    // new_jobs_list holds the jobs from here on; the local list only forgets its pointers.
    jobs.clear();
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster != nullptr && cluster->isScaleAcrossMain()) refetchForScaleAcross(cluster, fn);
    // Once enabled the daemon reports on the steps of the list: merged only
    // by a later pass, a step reported ending in between would be unknown,
    // its report dropped, and the step held running for good.
    process->processPendingWork();
    process->tapNegotiatorThread();
}

// The daemon sends the jobs of the scale-across clusters that are up again.
void SendAllJobsCommand::refetchForScaleAcross(ZvCluster *cluster, const char *fn) {
    // Collects the names of the remote clusters that allow scale-across jobs and are up, and
    // queues one order for them to the same daemon. The cluster objects from getMCluster and from
    // the iteration each carry a reference that has to be given back.
    ZvMCluster *own = cluster->getMCluster();
    if (own == nullptr) return;
    auto *tx = new RefetchJobsOutboundTx;
    // Our own reference keeps tx valid until the end of this method, whatever queueSchedd does
    // with it.
    tx->get_ref(fn);
    dprintfx(DBG_REFCOUNT, "%s: Transaction[%p] reference count incremented to %d\n", fn,
             static_cast<void *>(tx), tx->display_ref());
    int cursor;
    for (ZvMCluster *mc = own->getFirstRemoteCluster(cursor); mc != nullptr;
         mc = own->getNextRemoteCluster(cursor)) {
        if (mc != own && mc->get_allow_scale_across_jobs() && mc->get_cluster_up())
            tx->addClusterName(mc->getMyName());
        // Released on every pass, also for a cluster that was not chosen; the name has been handed
        // over before that.
        mc->rel_ref(fn);
    }
    own->rel_ref(fn);
    // With no cluster chosen nothing is queued, and the release at the end gives up the only
    // reference taken here.
    if (tx->clusterList().size() > 0) cm_machine->queueSchedd(tx);
    // Logged before the release, with 1 subtracted, because tx may no longer exist afterwards.
    dprintfx(DBG_REFCOUNT, "%s: Transaction[%p] reference count decremented to %d\n", fn,
             static_cast<void *>(tx), tx->display_ref() - 1);
    tx->rel_ref(fn);
}

// Decides between a resend and the end, ignoring the attempt count. Before a resend the daemon's
// steps are marked for verification again, so that the new list is what confirms them. The check
// and the marking share one hold of the queues lock, so they act on the same state of the daemon.
int SendAllJobsCommand::reInit(int) {
    if (reply_unread || cm_machine == nullptr) return DEQUEUE;
    cm::thecm->lockQueues("SendAllJobsCommand::reInit");
    int rc;
    if (cm_machine->check_schedd()) {
        cm_machine->schedd_steppath.scan(&cmMachine::set_verify_on, nullptr, nullptr);
        dprintfx(DBG_ALWAYS, "Resending SendAllJobs to %s\n", host());
        rc = RETRY;
    } else {
        dprintfx(DBG_ALWAYS, "Canceling SendAllJobs because schedd on %s is down\n", host());
        rc = DEQUEUE;
    }
    cm::thecm->unlockQueues("SendAllJobsCommand::reInit");
    return rc;
}

EnableNegotiatorQueueOutboundTransaction::EnableNegotiatorQueueOutboundTransaction(
    int code, cmMachine *machine)
    : ScheddResyncOrder(code, machine) {
    // The limit is the largest 32-bit int, so in practice the count does not end the order and
    // reInit's check of the daemon does.
    setRetryLimit(WHILE_THE_DAEMON_IS_UP);
}

void EnableNegotiatorQueueOutboundTransaction::do_command() {
    const char *fn = "virtual void EnableNegotiatorQueueOutboundTransaction::do_command()";
    stream->encode();
    errorCode = stream->endofrecord(TRUE);
    if (!errorCode) {
        dprintfx(DBG_ALWAYS, "%s: Failed to send transaction to %s\n", fn, host());
        return;
    }
    // Any value acknowledges.
    int ack = -1;
    // The comparison leaves 1 for a reply that was read and 0 for one that was not, whatever
    // number the daemon sent.
    errorCode = receive_ack(ack) > 0;
    if (!errorCode)
        dprintfx(DBG_ALWAYS, "%s: Failed to receive acknowledgement from %s\n", fn, host());
}

int EnableNegotiatorQueueOutboundTransaction::reInit(int) {
    // up stays 0 without a machine, so such an order is dropped like one for a daemon that is
    // down.
    int up = 0;
    if (cm_machine != nullptr) {
        // A down daemon's steps lose their verification marks, which the
        // queues lock guards.
        cm::thecm->lockQueues("EnableNegotiatorQueueOutboundTransaction::reInit");
        up = cm_machine->check_schedd();
        cm::thecm->unlockQueues("EnableNegotiatorQueueOutboundTransaction::reInit");
    }
    if (!up) {
        dprintfx(DBG_ALWAYS,
                 "Canceling EnableNegotiatorQueueOutboundTransaction because schedd on %s is "
                 "down\n",
                 host());
        return DEQUEUE;
    }
    dprintfx(DBG_ALWAYS, "Resending EnableNegotiatorQueueOutboundTransaction to %s\n", host());
    return RETRY;
}

SendAllReservationsOutboundTransaction::SendAllReservationsOutboundTransaction(cmMachine *machine)
    : ScheddResyncOrder(SendAllReservationsCmd, machine) {}

// Sends an empty record in both cases; the daemon's version decides what follows. Below 133 the
// daemon only acknowledges and opens the exchange itself. From 133 on the exchange runs on this
// connection: 132 takes the first branch, 133 the second.
void SendAllReservationsOutboundTransaction::do_command() {
    const char *fn = "virtual void SendAllReservationsOutboundTransaction::do_command()";
    const int version = remoteVersion();
    if (version < 133) {
        dprintfx(DBG_RESERVATION | DBG_SCHEDULE,
                 "RES:%s: The Schedd version is %d. The Schedd on %s will use the "
                 "ReservationSync transaction to synchronize reservation data.\n",
                 fn, version, host());
        stream->encode();
        errorCode = stream->endofrecord(TRUE);
        if (!errorCode) {
            dprintfx(DBG_ALWAYS, "RES:%s: Failed to send transaction to %s\n", fn, host());
            return;
        }
        int ack = -1;
        errorCode = receive_ack(ack) > 0;
        if (!errorCode)
            dprintfx(DBG_ALWAYS, "RES:%s: Failed to receive acknowledgement from %s\n", fn, host());
        return;
    }
    dprintfx(DBG_RESERVATION | DBG_SCHEDULE,
             "RES:%s: Synchronize reservations with schedd on %s.\n", fn, host());
    stream->encode();
    errorCode = stream->endofrecord(TRUE);
    if (!errorCode) {
        dprintfx(DBG_ALWAYS, "RES:%s: Failed to send transaction to %s\n", fn, host());
        return;
    }
    // The stream is turned round because the daemon speaks next. The last end of record is sent
    // only if syncReservations succeeded, and no acknowledgement is read after it.
    stream->decode();
    string schedd_name(host());
    errorCode = syncReservations(*stream, schedd_name);
    if (!errorCode) return;
    errorCode = stream->endofrecord(TRUE);
    if (!errorCode)
        dprintfx(DBG_ALWAYS, "RES_SYNC: Error sending endofrecord to schedd on %s.\n", host());
}

// Serves two codes, told apart by the route flag. The tests run from the sender's identity to its
// state, and a command that is turned away leaves the machine unchanged, since the locks and the
// changes come after the last test.
void ScheddResetCommand::act() {
    const int code = zv_route_code(routeFlag());
    const char *what = code == RemoteScheddResetCmd ? "RemoteSendAllJobsCmd" : "ScheddReset";
    const char *peer = machine != nullptr ? machine->name() : "";
    dprintfx(DBG_DETAIL, "Got %s command from %s\n", what, peer);
    dprintfx(DBG_TRANSACTION, "@@@ %s machine %s\n", what, peer);
    cmMachine *m = peerMachine(machine, "ScheddResetCommand::do_command");
    if (m == nullptr) {
        errorCode = 0;
        return;
    }
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (code == RemoteScheddResetCmd && cluster != nullptr && cluster->isScaleAcrossMain()) {
        dprintfx(DBG_ALWAYS,
                 "The scale-across main CM unexpectedly received the %s command from %s. There "
                 "is likely to be an error in the ZV configuration. The transaction is "
                 "ignored.\n",
                 what, peer);
        return;
    }
    if (code == RemoteScheddResetCmd && !scheddOfMainCluster(m)) {
        dprintfx(DBG_ALWAYS,
                 "The %s command from %s is ignored: it is no schedd of the scale-across main "
                 "cluster.\n",
                 what, peer);
        errorCode = 0;
        return;
    }
    if (m->get_schedd_fenced()) {
        dprintfx(DBG_ALWAYS, "ScheddReset command for \"%s\" discarded. Schedd has been fenced.\n",
                 m->name());
        return;
    }
    // ScheddShutdownCommand::act takes the two locks in this same order; reversing it in one place
    // could deadlock the two. The state is set and schedd_reset is called under both, so a thread
    // that holds either lock does not see a half-finished reset.
    cm::thecm->lockQueues("ScheddResetCommand::do_command");
    ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
    m->set_schedd_state(scheddRunning);
    // The remote form leaves the connected mark as it was.
    if (code == ScheddResetCmd) m->set_connected(1);
    m->schedd_reset(code);
    cm::thecm->unlockQueues("ScheddResetCommand::do_command");
    ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
}

void ScheddShutdownCommand::act() {
    const char *peer = machine != nullptr ? machine->name() : "";
    dprintfx(DBG_ALWAYS | DBG_TRANSACTION, "@@@ ScheddShutdown machine %s\n", peer);
    cmMachine *m = peerMachine(machine, "ScheddShutdownCommand::do_command");
    if (m == nullptr) {
        errorCode = 0;
        return;
    }
    cm::thecm->lockQueues("ScheddShutdownCommand::do_command");
    ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
    m->set_time_stamp(Clock::current()->now());
    m->set_connected(0);
    // schedd_down is skipped when SCHEDD_UP is not set; the time stamp and the connected mark are
    // updated in either case.
    if (m->machine_flags & SCHEDD_UP) m->schedd_down();
    cm::thecm->unlockQueues("ScheddShutdownCommand::do_command");
    ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
}

int ScheddInfoCommand::readRequest() {
    dprintfx(DBG_TRANSACTION, "@@@ ScheddInfo  machine %s\n",
             machine != nullptr ? machine->name() : "");
    // The update is applied as it is decoded: it is read off as bytes first.
    if (readRestOfRecord(*stream, update)) return 1;
    return unreadable(DBG_ALWAYS, "Cannot receive machine from schedd\n");
}

void ScheddInfoCommand::act() {
    cmMachine *m = peerMachine(machine, "ScheddInfoCommand::do_command");
    if (m == nullptr) {
        errorCode = 0;
        return;
    }
    // The datum points into update's own storage, so update must not be changed or resized while
    // the stream is in use.
    datum d{update.data(), static_cast<int>(update.size())};
    ZvStream s(d, XDR_DECODE);
    // The private stream starts without the connection's settings. The route flag and common
    // version are copied over so that the update is decoded under the same settings as the record
    // it came in.
    s.routeFlag(stream->routeFlag());
    s.setCommonVersion(stream->getCommonVersion());
    errorCode = m->scheddInfo(s);
}

// Frees the bytes only if act has not passed them on. The data pointer goes back with free and the
// datum itself with delete, as in ScheddInfoLocalTransaction.
ScheddInfoInboundTransaction::~ScheddInfoInboundTransaction() {
    if (buffer == nullptr) return;
    std::free(buffer->dptr);
    delete buffer;
}

int ScheddInfoInboundTransaction::readRequest() {
    // Stored in the member before the read, so the destructor also cleans up after a failed one.
    buffer = new datum;
    if (stream->route(*buffer)) return 1;
    return unreadable(DBG_ALWAYS, "Cannot receive context buffer from schedd at %s\n",
                      machine != nullptr ? machine->name() : "");
}

// Answers the daemon first if its version expects it, then passes the update to a local
// transaction instead of applying it here.
void ScheddInfoInboundTransaction::act() {
    const char *fn = "virtual void ScheddInfoInboundTransaction::do_command()";
    const char *peer = machine != nullptr ? machine->name() : "";
    dprintfx(DBG_TRANSACTION, "@@@ ScheddInfo %s\n", peer);
    // Version 130 is the first to get the interval; 129 gets no reply here. The interval is sent
    // as 0 when there is no cluster or its total shares are not above 0.
    if (remoteVersion() > 129) {
        ZvCluster *cluster = ZvConfig::this_cluster;
        int interval = cluster != nullptr && cluster->get_fair_share_total_shares() > 0
                           ? cluster->get_fair_share_interval()
                           : 0;
        dprintfx(DBG_FAIRSHARE, "FAIRSHARE: %s: Send FAIR_SHARE_INTERVAL=%d to %s\n", fn, interval,
                 peer);
        stream->encode();
        // A reply that cannot be sent is only logged. The update has already been read in full, so
        // it is still queued below.
        if (!stream->route(interval))
            dprintfx(DBG_ALWAYS, "FAIRSHARE_WARNING: %s: Failed to send ack=%d to %s\n", fn,
                     interval, peer);
        else if (!stream->endofrecord(TRUE))
            dprintfx(DBG_ALWAYS, "FAIRSHARE_WARNING: %s: Failed to send endofrecord to %s\n", fn,
                     peer);
    }
    cmMachine *m = peerMachine(machine, "ScheddInfoInboundTransaction::do_command");
    if (m == nullptr) {
        errorCode = 0;
        return;
    }
    auto *tx = new ScheddInfoLocalTransaction(m, buffer);
    // The local transaction owns the bytes now; without this the destructor would free them a
    // second time.
    buffer = nullptr;
    // Held across queueLocal, so that tx is still valid if queueing fails; the release below then
    // lets the transaction go together with its bytes.
    tx->get_ref(fn);
    if (!cm::thecm->queueLocal(m, tx))
        dprintfx(DBG_ALWAYS,
                 "ScheddInfoInboundTransaction: the update of %s could not be queued; it is "
                 "dropped.\n",
                 peer);
    tx->rel_ref(fn);
}

// Takes over bytes and needs a machine that is not null, since the reference is taken without a
// test. The kinds are set from daemon to central manager, the direction in which the update
// travelled.
ScheddInfoLocalTransaction::ScheddInfoLocalTransaction(cmMachine *machine, datum *bytes)
    : OutboundTransAction(ScheddInfoTransaction, SockStream), cm_machine(machine), data(bytes) {
    origin_kind = ZV_XactSchedd;
    destination_kind = ZV_XactCM;
    cm_machine->get_ref("ScheddInfoLocalTransaction");
}

ScheddInfoLocalTransaction::~ScheddInfoLocalTransaction() {
    std::free(data->dptr);
    delete data;
    cm_machine->rel_ref("ScheddInfoLocalTransaction");
}

// Runs from the queue, apart from the connection that brought the update, so errorCode here
// reports only whether scheddInfo could apply it.
void ScheddInfoLocalTransaction::do_command() {
    ZvStream s(*data, XDR_DECODE);
    errorCode = cm_machine->scheddInfo(s);
    s.free();
    s.route(*data);
}

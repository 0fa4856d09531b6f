/*
 * Sends a scale-across job's two maps to its job-queue daemon and waits for an acknowledgement.
 * The constructor copies the names and takes over the buffers, enqueued records the target for the
 * log lines, and do_command writes cluster name, job id, job map and credential map as one record.
 * Each failed step sets errorCode to 0 and ends the attempt. The buffers live until the
 * destructor, so a retry from reInit can send them again.
 */
#include "cm/daemon/SendJobMap.h"

#include "cm/step/cmJob.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMCluster.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/Thread.h"

namespace {
constexpr const char *OP = "virtual void SendJobMapOutboundTransaction::do_command()";

// The buffer's bytes go through the stream's free form, then the record.
void freeMap(datum *&map) {
    if (map == nullptr) return;
    datum none;
    // In XDR_FREE mode routing the map moves no data; it releases the bytes the map points to,
    // which the delete below would not do.
    ZvStream releaser(none, XDR_FREE);
    releaser.route(*map);
    delete map;
    // map is a reference to the caller's pointer, so clearing it makes a second call harmless.
    map = nullptr;
}
}  // namespace

SendJobMapOutboundTransaction::SendJobMapOutboundTransaction(cmJob *job, datum *job_map_,
                                                             datum *cred_map_)
    : OutboundTransAction(SendJobMapCmd, SockStream),
      job_map(job_map_),
      cred_map(cred_map_),
      jobid(job->id()) {
    origin(ZV_XactCM);
    destination(ZV_XactSchedd);
    setRetryLimit(RETRY_MAX);
    ZvCluster *cluster = ZvConfig::this_cluster;
    ZvMCluster *own = cluster != nullptr ? cluster->getMCluster() : nullptr;
    if (own != nullptr) {
        cluster_name = own->getMyName();
        // getMCluster hands out a reference, which is given back once the name is copied. Without
        // a cluster or multicluster object the name stays empty and is still sent, as the record
        // has a fixed order.
        own->rel_ref(__PRETTY_FUNCTION__);
    }
}

SendJobMapOutboundTransaction::~SendJobMapOutboundTransaction() {
    freeMap(job_map);
    freeMap(cred_map);
}

void SendJobMapOutboundTransaction::set_thread_control() {
    Thread::loseControl();
}

void SendJobMapOutboundTransaction::enqueued(MachineQueue *q) {
    target = q->peerName();
}

// The format must take exactly three strings, in the order operation, target, job id. The constant
// false lets sendMap return the call directly.
bool SendJobMapOutboundTransaction::fail(const char *format) {
    dprintfx(DBG_ALWAYS, format, OP, target.c_str(), jobid.c_str());
    errorCode = 0;
    return false;
}

bool SendJobMapOutboundTransaction::sendMap(datum *map, const char *flag_line,
                                            const char *buffer_line) {
    // The flag tells the reader whether a buffer follows. With a job map and no credential map,
    // the record holds 1, the job map's buffer, then 0 and nothing more.
    int present = map != nullptr ? 1 : 0;
    if (stream->route(present) <= 0) return fail(flag_line);
    if (present && stream->route(*map) <= 0) return fail(buffer_line);
    return true;
}

void SendJobMapOutboundTransaction::do_command() {
    stream->encode();
    if (stream->route(cluster_name) <= 0) {
        // Written out here because this line has a fourth argument, the cluster name, which fail
        // does not pass.
        dprintfx(DBG_ALWAYS,
                 "%s: SA: Failed to route cluster name, %s, to Schedd on %s for job %s.\n", OP,
                 cluster_name.c_str(), target.c_str(), jobid.c_str());
        errorCode = 0;
        return;
    }
    if (stream->route(jobid) <= 0) {
        fail("%s: SA: Failed to route job id to Schedd on %s for job %s.\n");
        return;
    }
    // A failure in the job map stops the credential map from being tried, and sendMap has already
    // logged and set errorCode.
    if (!sendMap(job_map, "%s: SA: Failed to route job map flag to Schedd on %s for job %s.\n",
                 "%s: SA: Failed to route job map buffer to Schedd on %s for job %s.\n") ||
        !sendMap(cred_map, "%s: SA: Failed to route cred map flag to Schedd on %s for job %s.\n",
                 "%s: SA: Failed to route cred map buffer to Schedd on %s for job %s.\n"))
        return;
    if (!stream->endofrecord(TRUE)) {
        fail("%s: SA: Failed to route to Schedd on %s for job %s.\n");
        return;
    }
    int ack = -1;
    // Success depends on a reply being read; the value in ack is not examined.
    if (receive_ack(ack) <= 0) {
        fail("%s: SA: Failed to receive ack from Schedd on %s for job %s.\n");
        return;
    }
    errorCode = 1;
}

int SendJobMapOutboundTransaction::reInit(int attempts) {
    // The bound is inclusive: with RETRY_MAX at 3, attempts 1 to 3 return RETRY and 4 returns
    // DEQUEUE.
    if (attempts <= RETRY_MAX) {
        dprintfx(DBG_MULTICLUSTER,
                 "%s: Failed to send SendJobMap transaction to Schedd on %s for job %s, will "
                 "retry. Retry count = %d.\n",
                 __PRETTY_FUNCTION__, target.c_str(), jobid.c_str(), attempts);
        return RETRY;
    }
    dprintfx(DBG_MULTICLUSTER,
             "%s: Failed to send SendJobMap transaction to Schedd on %s for job %s, %d times, "
             "Giving up.\n",
             __PRETTY_FUNCTION__, target.c_str(), jobid.c_str(), attempts);
    return DEQUEUE;
}

/*
 * Carries two kinds of order: a job with its cluster list to a job-queue daemon, and a list of
 * meta data to another cluster's central manager. For both, enqueued keeps the receiver's name for
 * the log, do_command writes the record and reads the receipt, leaving the outcome in errorCode,
 * and reInit chooses between another try and giving up. A refused job order is still a delivered
 * one: postRetries puts its clusters back on the step's _distribute table. A meta data order holds
 * a reference to its target cluster, so that giving up can report that cluster as down.
 */
#include "cm/daemon/DistributeTransactions.h"

#include "cm/step/ScaleAcrossStepData.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMCluster.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/ZvNetProcess.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/ZV_Type.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"

namespace {
constexpr const char *JOB_LABEL = "DistributeJobOutboundTransaction";
constexpr const char *CLUSTER_LABEL = "MetaOutboundTransaction";
constexpr const char *META_LOCK = "MetaOutboundTransaction";
// Receivers at or below this version send an empty record after the
// receipt of a list they accept; a sender does not count their refusals.
constexpr int RECEIPT_VERSION = 180;
}  // namespace

DistributeJobOutboundTransaction::DistributeJobOutboundTransaction(cmJob *job,
                                                                   const Vector<string> &clusters)
    : OutboundTransAction(DistributeJobCmd, SockStream), cm_job(job), cluster_list(clusters) {
    origin(ZV_XactCM);
    destination(ZV_XactSchedd);
    setRetryLimit(RETRY_MAX);
    // The order keeps the job referenced until its destructor, since do_command, postRetries and
    // the log line in reInit all use it after construction.
    cm_job->get_ref(JOB_LABEL);
}

DistributeJobOutboundTransaction::~DistributeJobOutboundTransaction() {
    cm_job->rel_ref(JOB_LABEL);
}

void DistributeJobOutboundTransaction::set_thread_control() {
    Thread::loseControl();
}

void DistributeJobOutboundTransaction::enqueued(MachineQueue *q) {
    // A queue without a peer machine is logged under its own target text instead.
    target = q->peer() != nullptr ? string(q->peer()->name()) : string(q->target());
}

void DistributeJobOutboundTransaction::do_command() {
    const char *op = __PRETTY_FUNCTION__;
    stream->encode();
    string id(cm_job->id());
    errorCode = stream->route(id);
    if (!errorCode) {
        dprintfx(DBG_DETAIL, "SA: %s:can't send job id\n", op);
        return;
    }
    Element *names = Element::allocate_array(ZV_StringType, cluster_list);
    errorCode = stream->route(names);
    // The element array exists only for this send. It is freed before the result is tested, so the
    // failure path needs no clean-up of its own.
    names->deallocate();
    if (!errorCode) {
        dprintfx(DBG_DETAIL, "SA: %s:can't send cluster list\n", op);
        return;
    }
    // A failed end of record shows as a missing reply.
    stream->endofrecord(TRUE);
    int ack = 0;
    errorCode = receive_ack(ack);
    // A negative result is turned into 0, the value that marks a failed send in errorCode.
    if (errorCode <= 0) {
        errorCode = 0;
        dprintfx(DBG_DETAIL, "SA: %s:can't receive ack\n", op);
        return;
    }
    // 0 means no cluster was refused. Any other value counts as a refusal of the whole
    // cluster_list, since the answer does not say which names were meant.
    if (ack == 0) return;
    dprintfx(DBG_DETAIL, "SA: %s:get ack=%d\n", op, ack);
    // The order was delivered: the status stays good, and the refused
    // clusters are offered the job again by the waiting scheduler.
    postRetries();
}

void DistributeJobOutboundTransaction::postRetries() {
    Job::step_cursor_t link = nullptr;
    cmStep *step = dynamic_cast<cmStep *>(cm_job->getFirstJobStep(link));
    // Only the job's first step is looked at. If there is none, or it has no scale-across data,
    // there is no table to post to and the refusal is just logged.
    if (step == nullptr || step->_scale_across_step_data == nullptr) {
        dprintfx(DBG_DETAIL, "SA: %s failed\n",
                 "virtual void DistributeJobOutboundTransaction::do_command()");
        return;
    }
    ZvMCluster *own =
        ZvConfig::this_cluster != nullptr ? ZvConfig::this_cluster->getMCluster() : nullptr;
    if (own == nullptr) return;
    // The records are found first: the walk takes the cluster lock, which
    // is not taken inside a step's _scale_across_lock. A name without a
    // record only wakes the waiter.
    SimpleVector<ZvMCluster *> refused(0, 5);
    // An unknown name goes in as null, so refused stays as long as cluster_list: three names with
    // one unknown give three calls of postRetry, one of them with null.
    for (int i = 0; i < cluster_list.size(); i++)
        refused.insert(own->getRemoteCluster(cluster_list[i]));
    ScaleAcrossClusterStates &table = step->getScaleAcross()->_distribute;
    ZV_LOCK_WRITE(step->_scale_across_lock, "_scale_across_lock");
    for (int i = 0; i < refused.size(); i++) table.postRetry(refused[i]);
    ZV_LOCK_RELEASE(step->_scale_across_lock, "_scale_across_lock");
    // The references are held until postRetry has used the records and the lock is released; the
    // null entries have none to give back.
    for (int i = 0; i < refused.size(); i++)
        if (refused[i] != nullptr) refused[i]->rel_ref(JOB_LABEL);
    own->rel_ref(JOB_LABEL);
}

int DistributeJobOutboundTransaction::reInit(int attempts) {
    // A count equal to RETRY_MAX still gets another try; the first one above it takes the order
    // off the queue.
    if (attempts <= RETRY_MAX) return RETRY;
    dprintfx(DBG_ALWAYS, "%s: Could not send distribute order for job %s to schedd on %s.\n",
             __PRETTY_FUNCTION__, cm_job->id(), target.c_str());
    return DEQUEUE;
}

MetaOutboundTransaction::MetaOutboundTransaction()
    : OutboundTransAction(MetaCmd, SockStream),
      lock(1, 0, Semaphore::SEM_DEFAULT),
      verify_receipt(false),
      target_cluster(nullptr) {
    origin(ZV_XactCM);
    destination(ZV_XactCM);
    setRetryLimit(RETRY_MAX);
}

MetaOutboundTransaction::~MetaOutboundTransaction() {
    _meta_data.clearList();
    if (target_cluster != nullptr) target_cluster->rel_ref(CLUSTER_LABEL);
}

void MetaOutboundTransaction::set_thread_control() {
    Thread::loseControl();
}

void MetaOutboundTransaction::enqueued(MachineQueue *q) {
    target = q->peer() != nullptr ? string(q->peer()->name()) : string(q->target());
}

void MetaOutboundTransaction::do_command() {
    const char *op = __PRETTY_FUNCTION__;
    // The read lock is held over the whole exchange, the wait for the receipt and the logging walk
    // included, so a writer that takes this lock cannot change the list halfway through.
    ZV_LOCK_READ(lock, META_LOCK);
    stream->encode();
    // Each later stage runs only while errorCode is non-zero. The first failure thus skips the
    // rest without a return, and control still reaches the release of the lock at the end.
    errorCode = _meta_data.routeFastPath(*stream);
    if (!errorCode) dprintfx(DBG_DETAIL, "%s: unable to send the MetaData ContextList\n", op);
    if (errorCode) {
        errorCode = stream->endofrecord(TRUE);
        if (!errorCode) dprintfx(DBG_DETAIL, "%s: unable to send endofrecord\n", op);
    }
    int receipt = 0;
    if (errorCode) {
        // The comparison makes errorCode exactly 1 or 0, so a negative result counts as a failure
        // as well.
        errorCode = receive_ack(receipt) > 0;
        if (!errorCode)
            dprintfx(DBG_DETAIL, "%s: unable to receive ack for MetaData ContextList\n", op);
    }
    // A receipt of -1 is a refusal. With verify_receipt set, one from a version 181 receiver sets
    // errorCode to 0 and fails the send; the same receipt from version 180, or with verify_receipt
    // off, is only logged.
    if (errorCode && receipt == -1) {
        dprintfx(DBG_ALWAYS, "SA: Receiving cluster was unable to accept the transaction.\n");
        // Only a checked receipt from a receiver that may refuse fails the
        // send; the scheduler's time-outs cover the other lists.
        if (verify_receipt && remoteVersion() > RECEIPT_VERSION) errorCode = 0;
    }
    // The older receivers' extra record has to be consumed as part of this exchange. If that
    // fails, the send counts as failed although the receipt arrived.
    if (remoteVersion() <= RECEIPT_VERSION && errorCode) {
        errorCode = stream->skiprecord();
        if (!errorCode) dprintfx(DBG_DETAIL, "%s: unable to send skiprecord\n", op);
    }
    if (!errorCode) {
        dprintfx(DBG_ALWAYS, "SA: Could not send the MetaOutboundTransaction\n");
    } else if (dprintf_flag_is_set(DBG_DETAIL)) {
        // The list is walked only when detail logging is on. An entry with an empty step id is
        // logged as belonging to the dispatch cycle.
        ContextList<MetaData>::cursor_t c = nullptr;
        for (MetaData *m = getFirstMetaData(c); m != nullptr; m = getNextMetaData(c)) {
            bool for_step = m->stepId().length() > 0;
            dprintfx(DBG_DETAIL, "SA: MetaOutboundTransaction: sent %s for %s%s\n",
                     type_to_string(m->sub_type()), for_step ? "step " : "[dispatch cycle]",
                     m->stepId().c_str());
        }
    }
    ZV_LOCK_RELEASE(lock, META_LOCK);
}

int MetaOutboundTransaction::reInit(int attempts) {
    if (attempts <= RETRY_MAX) return RETRY;
    dprintfx(DBG_ALWAYS, "%s: Could not send MetaOutboundTransaction to CM on %s.\n",
             __PRETTY_FUNCTION__, target.c_str());
    // target_cluster is set only by queueCM; an order queued in another way ends with the log line
    // alone.
    if (target_cluster != nullptr && ZvNetProcess::theZvNetProcess != nullptr)
        ZvNetProcess::theZvNetProcess->startClusterDownThread(target_cluster);
    return DEQUEUE;
}

int MetaOutboundTransaction::queueCM(ZvMCluster *cluster) {
    // The new reference comes first, so queuing again for the same cluster cannot give up its last
    // reference in between.
    cluster->get_ref(CLUSTER_LABEL);
    if (target_cluster != nullptr) target_cluster->rel_ref(CLUSTER_LABEL);
    target_cluster = cluster;
    // target_cluster is set before the order is handed over, because reInit needs it once sending
    // has failed for good.
    return cluster->queueCM(this);
}

int MetaOutboundTransaction::queueMainCM() {
    ZvMCluster *own =
        ZvConfig::this_cluster != nullptr ? ZvConfig::this_cluster->getMCluster() : nullptr;
    // 0 is returned both here and when no remote cluster is marked as the main one; nothing is
    // queued in either case.
    if (own == nullptr) return 0;
    ZvMCluster *main = nullptr;
    int cursor;
    // Each record of the walk arrives with a reference. Those passed over are released at the foot
    // of the loop, while the break keeps the one of the main cluster, released below once queueCM
    // has taken its own.
    for (ZvMCluster *mc = own->getFirstRemoteCluster(cursor); mc != nullptr;
         mc = own->getNextRemoteCluster(cursor)) {
        if (mc->get_main_scale_across_cluster()) {
            main = mc;
            break;
        }
        mc->rel_ref("void MetaOutboundTransaction::queueMainCM()");
    }
    int queued = 0;
    if (main != nullptr) {
        queued = queueCM(main);
        main->rel_ref("void MetaOutboundTransaction::queueMainCM()");
    }
    own->rel_ref("void MetaOutboundTransaction::queueMainCM()");
    return queued;
}

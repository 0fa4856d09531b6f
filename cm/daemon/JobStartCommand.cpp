/*
 * Sends a dispatched step to its job-queue daemon and settles the step's state by the outcome. An
 * ack of 1 to JobStartCmd moves a pending step to starting; any other ack gives the step up at
 * once. After a failed send, reInit chooses between another try and giving up. All the ways of
 * giving up meet in giveUp, which acts once and returns a step that is still pending to idle.
 * State changes are made under the queues lock first and the step's lock second.
 */
#include "cm/daemon/JobStartCommand.h"

#include <ctime>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMCluster.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/NLSTime.h"

namespace {

// The dispatch time as the logs show it; "UNKNOWN" for none.
string dispatchText(time_t when) {
    char text[NLS_TIME_LEN];
    return string(NLS_Time_known_r(text, when));
}

const char *hostOf(cmStep *step) {
    return step != nullptr && step->cm_machine != nullptr ? step->cm_machine->name() : "";
}

}  // namespace

JobStartCommand::JobStartCommand(int code, cmStep *step)
    : OutboundStepTransAction(code, SockStream, step),
      tx_name(transaction_name(static_cast<AllCommands>(code))) {}

JobStartCommand::~JobStartCommand() {
    delete cluster_names;
}

void JobStartCommand::addClusterName(const string &name) {
    // Made on the first name only; writing at index size() below is what appends.
    if (cluster_names == nullptr) cluster_names = new Vector<string>(0, 5);
    (*cluster_names)[cluster_names->size()] = name;
}

void JobStartCommand::do_command() {
    if (cm_step == nullptr) {
        dprintfx(DBG_LOCKING, "%s: Attempt to lock null Step exclusive at line %d\n",
                 __PRETTY_FUNCTION__, __LINE__);
        errorCode = 0;
        return;
    }
    const char *host = hostOf(cm_step);
    stream->encode();
    // Held through all the writes of the step, so the daemon gets it in one consistent state. The
    // identifier and dispatch time are copied for the log lines after the release.
    ZV_STEP_LOCK_WRITE(cm_step->stepLock(), cm_step->id());
    string id(cm_step->id());
    const time_t when = cm_step->dispatched();
    if (errorCode) errorCode = stream->route(id);
    // The identifier goes first and the step last for each code. LocalResourcesTx puts the cluster
    // name and dispatch time between them, ScaleAcrossDispatchTx the list of cluster names, and
    // other codes nothing.
    if (command == LocalResourcesTx) {
        string cluster_name;
        ZvCluster *cluster = ZvConfig::this_cluster;
        ZvMCluster *own = cluster != nullptr ? cluster->getMCluster() : nullptr;
        if (own != nullptr) {
            cluster_name = own->getMyName();
            own->rel_ref("virtual void JobStartCommand::do_command()");
        } else {
            dprintfx(DBG_ALWAYS,
                     "%s: Unable to find local cluster information to send with transaction %s "
                     "for step %s to schedd at %s.\n",
                     __PRETTY_FUNCTION__, tx_name.c_str(), id.c_str(), host);
        }
        // Routed even when the cluster is not known, so that the dispatch time and the step keep
        // their places in the record.
        if (errorCode) errorCode = stream->route(cluster_name);
        int dispatch = static_cast<int>(when);
        if (errorCode) errorCode = stream->route(dispatch);
    } else if (command == ScaleAcrossDispatchTx) {
        // Gives route a list to write, though an empty one, when no name was added.
        if (cluster_names == nullptr) cluster_names = new Vector<string>(0, 5);
        if (errorCode) errorCode = stream->route(cluster_names);
    }
    if (errorCode) errorCode = routeStep();
    ZV_STEP_LOCK_RELEASE(cm_step->stepLock(), cm_step->id());
    if (cmStep::queryCopies()) cm_step->copyStepForQuery(1);

    if (errorCode) errorCode = stream->endofrecord(TRUE);
    if (!errorCode) {
        dprintfx(DBG_ALWAYS, "Cannot send %s command to schedd on %s for step %s.\n",
                 tx_name.c_str(), host, id.c_str());
        return;
    }
    // Formatting the time takes the time zone: only for a log that shows it.
    if (dprintf_flag_is_set(DBG_DETAIL))
        dprintfx(DBG_DETAIL, "Sent %s (%d) to schedd on %s for step %s, dispatched at %s.\n",
                 tx_name.c_str(), command, host, id.c_str(), dispatchText(when).c_str());

    int ack = -1;
    // A missing ack is not a refusal: the step stays pending and errorCode 0 marks the send as
    // failed.
    if (receive_ack(ack) <= 0) {
        errorCode = 0;
        dprintfx(DBG_ALWAYS, "Error receiving %s ack from %s\n", tx_name.c_str(), host);
        return;
    }
    dprintfx(DBG_DETAIL, "Received ack=%d from %s for %s\n", ack, tx_name.c_str(), id.c_str());
    if (ack != 1) {
        // Delivered but refused: nothing will start the step, so it is not
        // left pending.
        dprintfx(DBG_ALWAYS,
                 "Schedd on %s refused %s for step %s (ack=%d); the step is given back to the "
                 "scheduler.\n",
                 host, tx_name.c_str(), id.c_str(), ack);
        giveUp();
        return;
    }
    // Other codes end here, and their step stays pending after a good ack.
    if (command != JobStartCmd) return;
    // The backfill cycle reads the states of the steps it walks under the
    // queues lock alone: the change is made under it too.
    cm::thecm->lockQueues("JobStartCommand::do_command");
    ZV_STEP_LOCK_WRITE(cm_step->stepLock(), cm_step->id());
    // The locks were free while the ack was awaited, so the state may have moved on; only a step
    // still pending may become starting.
    if (cm_step->state() == STATE_PENDING) cm_step->state(STATE_STARTING);
    if (cmStep::queryCopies()) {
        ZV_LOCK_READ(cm_step->step_for_query_lock, "step_for_query_lock");
        cmStep *copy = cm_step->getStepForQuery();
        if (copy != nullptr) {
            ZV_LOCK_WRITE(copy->stepLock(), ZvLockName(cmStep::QUERY_COPY_LOCK, copy->id()));
            copy->state(STATE_STARTING);
            ZV_LOCK_RELEASE(copy->stepLock(), ZvLockName(cmStep::QUERY_COPY_LOCK, copy->id()));
        }
        ZV_LOCK_RELEASE(cm_step->step_for_query_lock, "step_for_query_lock");
    }
    ZV_STEP_LOCK_RELEASE(cm_step->stepLock(), cm_step->id());
    cm::thecm->unlockQueues("JobStartCommand::do_command");
}

int JobStartCommand::reInit(int attempts) {
    if (cm_step == nullptr) return DEQUEUE;
    if (purged) return DEQUEUE;
    const char *host = hostOf(cm_step);
    if (cm_step->stepVars().isDistribute()) {
        // Orders for distributed steps keep their own count and do not look at the daemon's up
        // mark. With a retryMax of 3, failures 1 to 3 are retried and the fourth gives up.
        ++retryCount;
        if (retryCount <= retryMax) {
            dprintfx(DBG_MULTICLUSTER,
                     "%s: Failed to send %s transaction to Schedd on %s for step %s, will retry. "
                     "Retry count = %d.\n",
                     __PRETTY_FUNCTION__, tx_name.c_str(), host, cm_step->id(), retryCount);
            return RETRY;
        }
        dprintfx(DBG_MULTICLUSTER,
                 "%s: Failed to send %s transaction to Schedd on %s for step %s, %d times, Giving "
                 "up.\n",
                 __PRETTY_FUNCTION__, tx_name.c_str(), host, cm_step->id(), retryCount);
        giveUp();
        return DEQUEUE;
    }
    cmMachine *schedd = cm_step->cm_machine;
    // Stays false for a step without a machine, which is then given up as if the daemon were down.
    bool up = false;
    if (schedd != nullptr) {
        ZV_MACHINE_LOCK_READ(schedd->machineLock(), schedd->name());
        up = (schedd->machine_flags & SCHEDD_UP) != 0;
        ZV_MACHINE_LOCK_RELEASE(schedd->machineLock(), schedd->name());
    }
    if (!up) {
        dprintfx(DBG_ALWAYS,
                 "%s: Job %s Cannot contact schedd on %s because schedd is down.  Job Start will "
                 "not be retried.\n",
                 tx_name.c_str(), cm_step->id(), host);
        giveUp();
        return DEQUEUE;
    }
    // Retried while the daemon is up, within the send queue's limit: past
    // it the queue would drop the order, so it gives up here instead.
    if (attempts > retryLimit()) {
        dprintfx(DBG_MULTICLUSTER,
                 "%s: Failed to send %s transaction to Schedd on %s for step %s, %d times, Giving "
                 "up.\n",
                 __PRETTY_FUNCTION__, tx_name.c_str(), host, cm_step->id(), attempts);
        giveUp();
        return DEQUEUE;
    }
    dprintfx(DBG_MULTICLUSTER,
             "%s: Failed to send %s transaction to Schedd on %s for step %s, will retry. Retry "
             "count = %d.\n",
             __PRETTY_FUNCTION__, tx_name.c_str(), host, cm_step->id(), retryCount);
    return RETRY;
}

void JobStartCommand::transactionFailed() {
    // A purged order leaves the step as it is, as in reInit.
    if (cm_step == nullptr || purged) return;
    giveUp();
}

void JobStartCommand::giveUp() {
    // More than one path can end here for the same order, such as a refusal and a later failure.
    // The second must not act, since the step may have been dispatched again by then.
    if (given_up) return;
    given_up = true;
    cm::thecm->lockQueues("JobStartCommand::reInit");
    ZV_STEP_LOCK_WRITE(cm_step->stepLock(), cm_step->id());
    returnToIdle(cm_step, tx_name.c_str());
    ZV_STEP_LOCK_RELEASE(cm_step->stepLock(), cm_step->id());
    // Runs after the step's lock is released but still under the queues lock.
    cm_step->refreshQueryCopy();
    cm::thecm->unlockQueues("JobStartCommand::reInit");
}

void JobStartCommand::returnToIdle(cmStep *step, const char *tx_name) {
    // Expects the queues lock and the step's write lock held, as giveUp does. A step that has left
    // the pending state is only logged, so an aborted order cannot pull back one that went on.
    if (step->state() != STATE_PENDING) {
        dprintfx(DBG_ALWAYS, "Step %s is not pending when %s command aborted.\n", step->id(),
                 tx_name);
        return;
    }
    // The step leaves the queue and its user group while still pending, and enters again only once
    // its state is idle.
    cm::thecm->dequeue_step(step);
    step->dequeue_usergroup();
    step->state(STATE_IDLE);
    cm::thecm->add_to_user(step);
    if (cm::thecm->the_scheduler != nullptr) cm::thecm->the_scheduler->manage_wallclockqueue(step);
    cm::thecm->enqueue_step(step);
    // Also makes late reports of the abandoned dispatch stand out: one carrying 1000 is compared
    // with 0 in sameDispatchTime and does not match.
    step->dispatched(0);
    // Asks for a cycle so the idle step can be considered again, but only when MaxCMInterval is
    // above 0.
    if (cm::thecm->MaxCMInterval > 0) {
        dprintfx(DBG_SCHEDULE, "%s: requests NEGOTIATOR CYCLE\n", __PRETTY_FUNCTION__);
        cm::requestNegotiation();
    }
}

/*
 * Takes in a list of scale-across items, answers it with a single receipt and then applies the
 * items one after another. readRequest decodes the list, act finds the sender and sends the
 * receipt, and handle picks a handler by the item's dynamic type. The handlers work on two sets of
 * shared state, the synchronization fields of the central manager and the tables of a step, and a
 * post to a table is what ends a wait. Each handler copies what it needs under one lock and
 * releases it before taking the next.
 */
#include "cm/daemon/MetaInboundTransaction.h"

#include <string>

#include "cm/core/cm.h"
#include "cm/scaleacross/MetaData.h"
#include "cm/step/ScaleAcrossStepData.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/config/MachineAddresses.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/ZV_Type.h"
#include "lib/thread/LockTrace.h"

namespace {

constexpr const char *OP = "virtual void MetaInboundTransaction::do_command()";
constexpr const char *CM_LOCK = "_scale_across_lock";
// Receivers at or below this version end an accepted list's receipt with an
// empty record.
constexpr int RECEIPT_VERSION = 180;

// An empty id stands for the dispatch cycle as a whole. Otherwise only the prefix is returned, and
// the caller prints the id behind it.
const char *forWhat(const string &step_id) {
    return step_id.length() > 0 ? "step " : "[dispatch cycle]";
}

const char *typeName(MetaData *m) {
    return type_to_string(m->sub_type());
}

// The scale-across step of that id, referenced, or null. For an item (m
// set) a step that is missing, or no scale-across step, is logged.
cmStep *findStep(const string &step_id, MetaData *m = nullptr, ZvMCluster *from = nullptr) {
    const char *fn = "cmStep* MetaInboundTransaction::findStep(const string&)";
    dprintfx(DBG_LOCKING, "%s: Attempting to acquire read lock for global_steppath\n", fn);
    cmStep *step = cm::thecm->global_steppath.find_r(&step_id);
    dprintfx(DBG_LOCKING, "%s: Acquired, and released read lock for global_steppath\n", fn);
    if (step == nullptr) {
        if (m != nullptr)
            dprintfx(DBG_DETAIL, "SA: receive %s for non-existing step %s from %s\n", typeName(m),
                     step_id.c_str(), from->getMyName().c_str());
        return nullptr;
    }
    // A peer may name any step: one without scale-across data is skipped.
    if (step->_scale_across_step_data == nullptr) {
        if (m != nullptr)
            dprintfx(DBG_DETAIL, "SA: receive %s for step %s from %s: no scale-across step\n",
                     typeName(m), step_id.c_str(), from->getMyName().c_str());
        // The look-up handed over a reference, and the caller, getting null, will release nothing,
        // so it is given back here.
        step->rel_ref(fn);
        return nullptr;
    }
    return step;
}

// Gives back the reference from findStep, under the same label; null is accepted.
void releaseStep(cmStep *step) {
    if (step != nullptr) step->rel_ref("cmStep* MetaInboundTransaction::findStep(const string&)");
}

// Only the name shown for the lock; the lock itself is the step's _scale_across_lock.
ZvLockName stepLock(cmStep *step) {
    return ZvLockName("_scale_across_lock, step=%s", step->id());
}

// Seconds for the timers that synchronize starts, or 0 when no cluster is configured.
int schedulingTimeout() {
    ZvCluster *c = ZvConfig::this_cluster;
    return c != nullptr ? c->get_scale_across_scheduling_timeout() : 0;
}

}  // namespace

MetaInboundTransaction::~MetaInboundTransaction() {
    _meta_data.clearList();
}

int MetaInboundTransaction::readRequest() {
    dprintfx(DBG_TRANSACTION, "@@@ MetaCmd\n");
    if (_meta_data.routeFastPath(*stream)) return 1;
    return unreadable(DBG_DETAIL, "%s: unable to receive the MetaData ContextList\n", OP);
}

ZvMCluster *MetaInboundTransaction::sendingCluster() {
    ZvCluster *c = ZvConfig::this_cluster;
    // A null return makes act answer -1, so a cluster outside a multicluster refuses the whole
    // list before looking at an item.
    if (c == nullptr || !c->get_multicluster()) {
        dprintfx(DBG_ALWAYS,
                 "SA: MetaInboundTransaction(): ERROR - Non-scale-across cluster does not accept "
                 "MetaTransactions.\n");
        return nullptr;
    }
    // Known by the address the connection comes from, never by what it
    // carries.
    ZvMCluster *from =
        ZvMCluster::clusterOfCentralManagerAt(MachineAddresses::peerOf(stream->get_fd()));
    if (from == nullptr)
        dprintfx(DBG_ALWAYS,
                 "SA: MetaInboundTransaction(): ERROR - can not locate cluster with CM machine "
                 "%s\n",
                 machine->name());
    return from;
}

// The receipt goes out before any item is handled, so 0 says that the list was accepted, not that
// its items took effect: an item dropped later is only logged. The reference from sendingCluster
// is given back on both ways out.
void MetaInboundTransaction::act() {
    ZvMCluster *from = sendingCluster();
    int receipt = from != nullptr ? 0 : -1;
    if (send_ack(receipt) <= 0) {
        dprintfx(DBG_DETAIL, "%s: unable to send the ack for the MetaInboundTransaction\n", OP);
        errorCode = 0;
    }
    // Reached by a failed receipt or by a refused list; from is set only in the first case, and
    // its reference must then be released.
    if (errorCode == 0 || from == nullptr) {
        errorCode = 0;
        if (from != nullptr) from->rel_ref(OP);
        return;
    }
    // A sender at version 180 still gets the empty record, one at 181 does not.
    if (remoteVersion() <= RECEIPT_VERSION && !stream->endofrecord(TRUE)) {
        // The items are still handled: the receipt went out.
        dprintfx(DBG_DETAIL, "%s: unable to send endofrecord\n", OP);
        errorCode = 0;
    }
    // A list from this cluster shows that its central manager is running, so a cluster still
    // marked down has its cluster-up thread started before the items are worked through.
    if (!from->get_cluster_up()) cm::thecm->startClusterUpThread(from);
    ContextList<MetaData>::cursor_t c = nullptr;
    for (MetaData *m = getFirstMetaData(c); m != nullptr; m = getNextMetaData(c)) handle(m, from);
    // The handlers use from, so the reference has to last until the loop is done.
    from->rel_ref(OP);
}

void MetaInboundTransaction::handle(MetaData *m, ZvMCluster *from) {
    string step_id = m->stepId();
    if (dprintf_flag_is_set(DBG_DETAIL))
        dprintfx(DBG_DETAIL, "SA: MetaInboundTransaction: receive %s for %s%s from cluster %s\n",
                 typeName(m), forWhat(step_id), step_id.c_str(), from->getMyName().c_str());
    // sendingCluster refuses the list when this_cluster is null, so c needs no test here.
    ZvCluster *c = ZvConfig::this_cluster;
    // Orders go from the main cluster to the local ones and responses come back, so each side
    // drops the kind it would only send. These checks must stay ahead of the dispatch below, which
    // looks at the item's type and not at this cluster's role.
    if (c->isScaleAcrossMain() && dynamic_cast<MetaOrder *>(m) != nullptr) {
        dprintfx(DBG_ALWAYS,
                 "SA: MetaInboundTransaction(): ERROR - MAIN does not accept "
                 "MetaOrders.\n");
        return;
    }
    if (c->isScaleAcrossLocal() && dynamic_cast<MetaResponse *>(m) != nullptr) {
        dprintfx(DBG_ALWAYS,
                 "SA: MetaInboundTransaction(): ERROR - LOCAL does not accept "
                 "MetaResponses.\n");
        return;
    }
    // The first match wins. MetaForSchedulingBase covers the order and the response alike;
    // forScheduling tells them apart itself.
    if (dynamic_cast<MetaResponseStepArrived *>(m) != nullptr)
        stepArrived(m, from);
    else if (dynamic_cast<MetaForSchedulingBase *>(m) != nullptr)
        forScheduling(m, from);
    else if (dynamic_cast<MetaOrderSynchronize *>(m) != nullptr)
        synchronize(m, from);
    else if (dynamic_cast<MetaOrderUnSynchronize *>(m) != nullptr)
        unsynchronize();
    else if (dynamic_cast<MetaResponseSynchronize *>(m) != nullptr)
        synchronizeResponse(from);
    else
        dprintfx(DBG_DETAIL, "SA: receive unkown MetaInboundTransaction\n");
}

// The sender is posted under the step's write lock. The negotiation is requested only after the
// lock and the reference are given back, and not at all when MaxCMInterval is 0 or less.
void MetaInboundTransaction::stepArrived(MetaData *m, ZvMCluster *from) {
    cmStep *step = findStep(m->stepId(), m, from);
    if (step == nullptr) return;
    ZV_LOCK_WRITE(step->_scale_across_lock, stepLock(step));
    step->getScaleAcross()->_distribute.post(from);
    ZV_LOCK_RELEASE(step->_scale_across_lock, stepLock(step));
    releaseStep(step);
    if (cm::thecm->MaxCMInterval > 0) cm::requestNegotiation();
}

// Takes an item only for the step the central manager is synchronized on. With the synchronization
// on step A, an item for step B is logged and dropped; so is one for A while the synchronization
// is on the dispatch cycle, whose stored id is empty.
void MetaInboundTransaction::forScheduling(MetaData *m, ZvMCluster *from) {
    const string &step_id = m->stepId();
    cm *process = cm::thecm;
    string synchronized_on;
    bool synchronized;
    // Flag and id are copied under one lock, so the checks below judge a pair that belongs
    // together, and they can log without holding it.
    ZV_LOCK_READ(process->_scale_across_lock, CM_LOCK);
    synchronized = process->_scale_across_synchronized;
    synchronized_on = process->_scale_across_synchronized_step_id;
    ZV_LOCK_RELEASE(process->_scale_across_lock, CM_LOCK);
    if (step_id.length() == 0) {
        dprintfx(DBG_SCHEDULE,
                 "%s: ERROR - receive ForScheduling request but no step id received. Request "
                 "ignored.\n",
                 OP);
        return;
    }
    if (!synchronized) {
        dprintfx(DBG_SCHEDULE,
                 "%s: ERROR - receive ForScheduling request for step %s but not synchronized. "
                 "Request ignored.\n",
                 OP, step_id.c_str());
        return;
    }
    if (synchronized_on.length() == 0) {
        dprintfx(DBG_SCHEDULE,
                 "%s: ERROR - receive ForScheduling request for step %s but synchronized on "
                 "[dispatch cycle]. Request ignored.\n",
                 OP, step_id.c_str());
        return;
    }
    if (synchronized_on != step_id) {
        dprintfx(DBG_SCHEDULE,
                 "%s: ERROR - receive ForScheduling request for step %s but synchronized on "
                 "different step %s. Request ignored.\n",
                 OP, step_id.c_str(), synchronized_on.c_str());
        return;
    }
    cmStep *step = findStep(m->stepId(), m, from);
    if (step == nullptr) return;
    // The cast cannot give null: handle calls this method only after the same cast succeeded.
    MetaData *payload = dynamic_cast<MetaForSchedulingBase *>(m)->getMetaData();
    // A local cluster's answer marks it received; an order only wakes.
    ZvMCluster *answered = dynamic_cast<MetaResponse *>(m) != nullptr ? from : nullptr;
    ScaleAcrossStepData *data = step->getScaleAcross();
    ZV_LOCK_WRITE(step->_scale_across_lock, stepLock(step));
    // The payload is queued before the post and under the same lock, so a waiter woken by the post
    // finds it. An item without a payload still posts.
    if (payload != nullptr) {
        payload->setTarven(from);
        data->pushQueue(payload);
    }
    data->_for_scheduling.post(answered);
    ZV_LOCK_RELEASE(step->_scale_across_lock, stepLock(step));
    releaseStep(step);
}

// Moves the synchronization to the dispatch cycle (empty id) or to one step, and ends the wait on
// the step it was on before. A step can be named only once a general synchronization exists: a
// request for step A on its own is refused, while an empty id followed by step A is taken. A new
// state is stored before the posts, so a thread they wake sees it.
void MetaInboundTransaction::synchronize(MetaData *m, ZvMCluster *from) {
    const string &step_id = m->stepId();
    cm *process = cm::thecm;
    bool refused;
    string previous_id;
    ZV_LOCK_READ(process->_scale_across_lock, CM_LOCK);
    refused = step_id.length() > 0 && !process->_scale_across_synchronized;
    previous_id = process->_scale_across_synchronized_step_id;
    ZV_LOCK_RELEASE(process->_scale_across_lock, CM_LOCK);
    if (refused) {
        dprintfx(DBG_SCHEDULE,
                 "%s: ERROR - synchronization on step %s requested, but no general "
                 "synchonization established. Ignoring request.\n",
                 OP, step_id.c_str());
        return;
    }
    // Both look-ups are made with no scale-across lock held, because findStep takes the step
    // index's lock.
    cmStep *step = step_id.length() > 0 ? findStep(m->stepId(), m, from) : nullptr;
    // Synchronized on this step already: its wait goes on.
    cmStep *previous =
        previous_id.length() > 0 && previous_id != step_id ? findStep(previous_id) : nullptr;
    int seconds = schedulingTimeout();
    if (step_id.length() == 0) {
        dprintfx(DBG_SCHEDULE, "SA: synchronization requested on [dispatch cycle]\n");
        ZV_LOCK_WRITE(process->_scale_across_lock, CM_LOCK);
        process->_scale_across_synchronized = true;
        process->_scale_across_synchronize_response_required = true;
        process->_scale_across_synchronized_step_id = "";
        // The wait for the dispatch cycle is timed on the central manager's table, the wait for a
        // step on that step's own table.
        process->_scale_across_synchronize.startTimer(seconds);
        ZV_LOCK_RELEASE(process->_scale_across_lock, CM_LOCK);
    } else if (step != nullptr) {
        dprintfx(DBG_SCHEDULE, "SA: synchronization requested on step %s\n", step_id.c_str());
        ZV_LOCK_WRITE(process->_scale_across_lock, CM_LOCK);
        process->_scale_across_synchronized = true;
        process->_scale_across_synchronize_response_required = true;
        process->_scale_across_synchronized_step_id = step_id;
        // Released before the step's lock is taken, as the two must not nest.
        ZV_LOCK_RELEASE(process->_scale_across_lock, CM_LOCK);
        ZV_LOCK_WRITE(step->_scale_across_lock, stepLock(step));
        step->getScaleAcross()->_for_scheduling.startTimer(seconds);
        ZV_LOCK_RELEASE(step->_scale_across_lock, stepLock(step));
        releaseStep(step);
    }
    if (previous != nullptr) {
        dprintfx(DBG_SCHEDULE,
                 "SA: unsynchronize the dispatch cycle on step %s, keep synchronization on step "
                 "%s\n",
                 previous_id.c_str(), step_id.c_str());
        ScaleAcrossClusterStates &table = previous->getScaleAcross()->_for_scheduling;
        ZV_LOCK_WRITE(previous->_scale_across_lock, stepLock(previous));
        // The timer is stopped first, so it cannot run out on a wait that the post has already
        // ended. Null names no cluster, so no answer is credited to anyone.
        table.cancelTimer();
        table.post(nullptr);
        ZV_LOCK_RELEASE(previous->_scale_across_lock, stepLock(previous));
        releaseStep(previous);
    }
    // Posted for a step as well as for the dispatch cycle, since a wait on the central manager's
    // table ends with either.
    ZV_LOCK_WRITE(process->_scale_across_lock, CM_LOCK);
    process->_scale_across_synchronize.post(nullptr);
    ZV_LOCK_RELEASE(process->_scale_across_lock, CM_LOCK);
    // Only a new dispatch cycle gives the negotiator something to do. The flag is set before the
    // tap, so the thread finds it when it wakes.
    if (step_id.length() == 0) {
        process->inbound_updated_queue = 1;
        process->tapNegotiatorThread();
    }
}

// Needs nothing from the item, because the step to let go is the one whose id is stored. The state
// is cleared before the step's wait and then the central manager's wait are ended, so a woken
// thread finds the synchronization gone.
void MetaInboundTransaction::unsynchronize() {
    cm *process = cm::thecm;
    string synchronized_on;
    ZV_LOCK_READ(process->_scale_across_lock, CM_LOCK);
    synchronized_on = process->_scale_across_synchronized_step_id;
    ZV_LOCK_RELEASE(process->_scale_across_lock, CM_LOCK);
    // The stored step may have left the index meanwhile; null is then treated like the dispatch
    // cycle, and the rest still runs.
    cmStep *step = synchronized_on.length() > 0 ? findStep(synchronized_on) : nullptr;
    ZV_LOCK_WRITE(process->_scale_across_lock, CM_LOCK);
    process->_scale_across_synchronized = false;
    process->_scale_across_synchronize_response_required = false;
    process->_scale_across_synchronized_step_id = "";
    ZV_LOCK_RELEASE(process->_scale_across_lock, CM_LOCK);
    if (step == nullptr) {
        dprintfx(DBG_SCHEDULE, "SA: unsynchronize the [dispatch cycle]\n");
    } else {
        dprintfx(DBG_SCHEDULE, "SA: unsynchronize the step %s\n", synchronized_on.c_str());
        ScaleAcrossClusterStates &table = step->getScaleAcross()->_for_scheduling;
        ZV_LOCK_WRITE(step->_scale_across_lock, stepLock(step));
        table.cancelTimer();
        table.post(nullptr);
        ZV_LOCK_RELEASE(step->_scale_across_lock, stepLock(step));
        releaseStep(step);
    }
    // Done with or without a step, because a timer started for the dispatch cycle sits on this
    // table.
    ZV_LOCK_WRITE(process->_scale_across_lock, CM_LOCK);
    process->_scale_across_synchronize.cancelTimer();
    process->_scale_across_synchronize.post(nullptr);
    ZV_LOCK_RELEASE(process->_scale_across_lock, CM_LOCK);
}

// Posts the sender rather than null, so the table can tell which cluster has answered.
void MetaInboundTransaction::synchronizeResponse(ZvMCluster *from) {
    cm *process = cm::thecm;
    ZV_LOCK_WRITE(process->_scale_across_lock, CM_LOCK);
    process->_scale_across_synchronize.post(from);
    ZV_LOCK_RELEASE(process->_scale_across_lock, CM_LOCK);
}

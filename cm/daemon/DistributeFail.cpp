/*
 * Notes on a scale-across step that one cluster did not get its job. commandFilter screens the
 * sending machine, readRequest reads the step id, the reason and the cluster name, and act
 * resolves the name to a cluster record, finds the step and posts the cluster on its _distribute
 * table. The records and the step come with a reference, which each way out of act has to give
 * back.
 */
#include "cm/daemon/DistributeFail.h"

#include <strings.h>

#include "cm/core/cm.h"
#include "cm/daemon/InboundScheddTransAction.h"
#include "cm/step/ScaleAcrossStepData.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMCluster.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/Job.h"
#include "lib/thread/LockTrace.h"

namespace {
constexpr const char *OP = "virtual void DistributeFailInboundTransaction::do_command()";
constexpr const char *LABEL = "DistributeFailInboundTransaction";

// This cluster's record of the named other cluster, referenced; null when
// no other cluster has that name.
ZvMCluster *otherCluster(ZvMCluster *own, const string &name) {
    ZvMCluster *found = own->getRemoteCluster(name);
    // The look-up may return own itself. That extra reference is dropped here, because the caller
    // is given null and could not do it.
    if (found == own) {
        found->rel_ref(LABEL);
        return nullptr;
    }
    return found;
}

// Whether the peer is the job-queue daemon of the step's job, which the
// distribution order went to.
bool fromJobsDaemon(cmStep *step, Machine *peer) {
    // A missing job or peer counts as no match. The host names are compared without regard to
    // case, so "NODE1" matches "node1".
    Job *job = step->job();
    return job != nullptr && peer != nullptr &&
           strcasecmp(job->scheddHost().c_str(), peer->name()) == 0;
}
}  // namespace

int DistributeFailInboundTransaction::commandFilter() {
    return refuseUnlessScheddMachine(machine, DistributeFailCmd);
}

int DistributeFailInboundTransaction::readRequest() {
    stream->decode();
    if (stream->route(step_id) <= 0)
        return unreadable(DBG_DETAIL, "SA: %s:can't receive step id\n", OP);
    dprintfx(DBG_TRANSACTION, "@@@ DistributeFailCmd stepid %s\n", step_id.c_str());
    if (stream->route(reason) <= 0)
        return unreadable(DBG_DETAIL, "SA: %s:can't receive failed reason\n", OP);
    if (stream->route(cluster_name) <= 0)
        return unreadable(DBG_DETAIL, "SA: %s:can't receive cluster name\n", OP);
    return 1;
}

void DistributeFailInboundTransaction::act() {
    // The reply comes before any check: the sender learns nothing from it.
    if (send_ack(1) <= 0) errorCode = 0;
    // A reply that failed only sets errorCode; the report is still carried out from here.
    dprintfx(DBG_DETAIL, "SA: %s:receive step %s from cluster %s\n", OP, step_id.c_str(),
             cluster_name.c_str());
    ZvCluster *cluster = ZvConfig::this_cluster;
    ZvMCluster *own = cluster != nullptr ? cluster->getMCluster() : nullptr;
    // own can be present although multicluster is 0, which is why this branch still has to release
    // it.
    if (cluster == nullptr || cluster->get_multicluster() == 0 || own == nullptr) {
        dprintfx(DBG_ALWAYS,
                 "SA: DistributeFailInboundTransaction: ERROR - Non-scale-across cluster does not "
                 "accept DistributeFailInboundTransaction.\n");
        if (own != nullptr) own->rel_ref(LABEL);
        return;
    }
    ZvMCluster *failed = otherCluster(own, cluster_name);
    // failed carries its own reference, so own can go now and the exits below deal only with
    // failed and step.
    own->rel_ref(LABEL);
    if (failed == nullptr) {
        dprintfx(DBG_ALWAYS,
                 "SA: DistributeFailInboundTransaction: ERROR - can not locate cluster with "
                 "cluster name %s\n",
                 cluster_name.c_str());
        return;
    }
    cmStep *step = cm::thecm != nullptr ? cm::thecm->global_steppath.find_r(&step_id) : nullptr;
    // The first branch also catches a step without scale-across data, so the last one can use
    // getScaleAcross without a further test. A null thecm ends up here too, as an unknown step.
    if (step == nullptr || step->_scale_across_step_data == nullptr) {
        dprintfx(DBG_DETAIL,
                 "SA: receive DistributeFailInboundTransaction for non-existing step %s from %s\n",
                 step_id.c_str(), cluster_name.c_str());
    } else if (!fromJobsDaemon(step, machine)) {
        dprintfx(DBG_ALWAYS,
                 "SA: DistributeFailInboundTransaction: ERROR - step %s was not distributed by "
                 "the job-queue daemon on %s. Report ignored.\n",
                 step_id.c_str(), machine->name());
    } else {
        ScaleAcrossClusterStates &table = step->getScaleAcross()->_distribute;
        // The cluster was resolved before this lock is taken, which keeps to the order described
        // in postRetries: no cluster look-up inside a step's _scale_across_lock.
        ZV_LOCK_WRITE(step->_scale_across_lock, "_scale_across_lock");
        // Reason 1 offers the cluster the job again; 0, 2 or -1 would each post a final failure.
        if (reason == REASON_RETRY)
            table.postRetry(failed);
        else
            table.postFailure(failed);
        ZV_LOCK_RELEASE(step->_scale_across_lock, "_scale_across_lock");
    }
    if (step != nullptr) step->rel_ref(LABEL);
    failed->rel_ref(LABEL);
}

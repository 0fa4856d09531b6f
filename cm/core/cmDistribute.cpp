// Job distribution across clusters: the main cluster chooses the clusters
// that get a scale-across job's step and orders the job's job-queue daemon
// to send it there; a local cluster tells the main cluster when such a step
// has arrived.
#include <vector>

#include "cm/core/cm.h"
#include "cm/daemon/DistributeTransactions.h"
#include "cm/machine/cmMachine.h"
#include "cm/scaleacross/MetaData.h"
#include "cm/step/ScaleAcrossStepData.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/ClusterInfo.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMCluster.h"
#include "lib/config/ZvMachine.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"

namespace {

constexpr const char *LABEL = "static void cm::distribute_job(cmJob*)";
constexpr const char *ANY = "any";

// One requested name and its record in force (referenced), or null.
struct Requested {
    string name;
    // Null when no remote cluster has the requested name; the name is kept so that the message can
    // still mention it.
    ZvMCluster *cluster;
};

// The format must hold exactly one %s, which takes the cluster name.
string line(const char *format, const string &name) {
    string text;
    dprintfToBuf(text, format, name.c_str());
    return text;
}

int scaleAcrossTimeout() {
    return ZvConfig::this_cluster != nullptr
               ? ZvConfig::this_cluster->get_scale_across_scheduling_timeout()
               : 0;
}

}  // namespace

// Puts the cluster on the sending list, or notes in the step's messages why it cannot be sent to
// now. The step's scale-across data must exist, and distribute_job holds its _scale_across_lock
// for writing around the call. Marking the entry sent at once also handles duplicates: with A
// requested twice, the first pass lists A and sets it to sent, and the second finds it sent and
// returns.
void cm::insert_sending_list(cmStep *step, ZvMCluster *cluster, Vector<string> &sending) {
    ScaleAcrossClusterStates &table = step->getScaleAcross()->_distribute;
    ScaleAcross::ArrivalState old = table.state(cluster);
    bool up = cluster->flagIsSet(ZvMCluster::CLUSTER_UP);
    bool known = cluster->flagIsSet(ZvMCluster::CM_ADDRESS_KNOWN);
    if (up && known) {
        // Sent before, answered or timed out: not sent again.
        if (old != ScaleAcross::STATE_NOT_FOUND && old != ScaleAcross::STATE_NOT_SENT) return;
        sending.insert(cluster->getMyName());
        table.state(cluster, ScaleAcross::STATE_SENT);
        return;
    }
    string name = cluster->getMyName();
    step->distributeJobMessages(
        line(up ? "Cluster %s: CM contact is unknown.\n" : "Cluster %s: cluster is down\n", name)
            .c_str());
    // Tried again when the cluster comes up.
    if (old == ScaleAcross::STATE_NOT_FOUND) table.state(cluster, ScaleAcross::STATE_NOT_SENT);
}

// Works in three stages: find the candidate clusters, sort them under the step's lock into those
// to send to and those that get a message, then queue one order for the whole list to the job's
// job-queue daemon. If the order cannot be queued, the sent marks are taken back.
void cm::distribute_job(cmJob *job) {
    Job::step_cursor_t link = nullptr;
    // Only the job's first step is looked at; it carries the table for the distribution. The cast
    // gives null both for a job without steps and for a step of another type.
    cmStep *step = dynamic_cast<cmStep *>(job->getFirstJobStep(link));
    ClusterInfo *info = job->clusterInfo();
    if (info == nullptr) {
        dprintfx(DBG_ALWAYS, "SA: Distribute: cluster info of job %s is NULL, cannot distribute.\n",
                 job->id());
        return;
    }
    if (step == nullptr) {
        dprintfx(DBG_ALWAYS, "SA: Distribute: job %s has no step, cannot distribute.\n", job->id());
        return;
    }
    Vector<string> requested = info->requested_cluster_list;
    ZvMCluster *own =
        ZvConfig::this_cluster != nullptr ? ZvConfig::this_cluster->getMCluster() : nullptr;
    if (own == nullptr) {
        dprintfx(DBG_ALWAYS,
                 "SA: Distribute: this cluster has no cluster record, job %s is not distributed.\n",
                 job->id());
        return;
    }

    // The records are found before the step's lock is taken: the walk takes
    // the cluster lock.
    bool offer_all = requested.size() == 0 || (requested.size() == 1 && requested[0] == ANY);
    std::vector<Requested> candidates;
    // The word any counts as a wildcard only when it stands alone. A list of A and any is taken
    // name by name, and any is then looked up like a cluster name.
    if (offer_all) {
        int cursor;
        for (ZvMCluster *mc = own->getFirstRemoteCluster(cursor); mc != nullptr;
             mc = own->getNextRemoteCluster(cursor)) {
            // The walk gives each cluster with a reference. A candidate keeps it until the release
            // loop after the sorting; a cluster passed over has to be released here.
            if (!mc->get_main_scale_across_cluster() && mc->get_allow_scale_across_jobs())
                candidates.push_back({mc->getMyName(), mc});
            else
                mc->rel_ref(LABEL);
        }
    } else {
        for (int i = 0; i < requested.size(); i++)
            candidates.push_back({requested[i], own->getRemoteCluster(requested[i])});
    }

    Vector<string> sending(0, 5);
    ZV_LOCK_WRITE(step->_scale_across_lock, ZvLockName("_scale_across_lock, step=%s", step->id()));
    step->clearDistributeJobMessages();
    if (offer_all)
        dprintfx(DBG_DETAIL, "SA: Distribute: request cluster list is empty or 'any'.\n");
    // The null test must come first, as the later ones use the record. Named clusters can fail at
    // each of these tests, and each failure leaves its own message for the user.
    for (const Requested &r : candidates) {
        if (r.cluster == nullptr)
            step->distributeJobMessages(line("Cluster %s: unknown cluster\n", r.name).c_str());
        else if (r.cluster->get_main_scale_across_cluster())
            step->distributeJobMessages(line("Cluster %s: the main cluster\n", r.name).c_str());
        else if (!r.cluster->get_allow_scale_across_jobs())
            step->distributeJobMessages(
                line("Cluster %s: does not allow scale-across jobs\n", r.name).c_str());
        else
            insert_sending_list(step, r.cluster, sending);
    }
    if (step->distributeJobMessages().length() > 0)
        dprintfx(DBG_SCHEDULE, "SA: Distribute: %s\n",
                 withoutFinalNewline(step->distributeJobMessages().c_str()).c_str());
    ZV_LOCK_RELEASE(step->_scale_across_lock,
                    ZvLockName("_scale_across_lock, step=%s", step->id()));
    for (const Requested &r : candidates)
        if (r.cluster != nullptr) r.cluster->rel_ref(LABEL);
    own->rel_ref(LABEL);

    // Reached when every candidate was unknown, refused, down, without contact or sent before. The
    // messages and states set above stay in place.
    if (sending.size() == 0) return;
    string names;
    for (int i = 0; i < sending.size(); i++) names += sending[i] + " ";
    dprintfx(DBG_DETAIL, "SA: Distribute: job %s to clusters %s\n", job->id(), names.c_str());

    DistributeJobOutboundTransaction *tx = new DistributeJobOutboundTransaction(job, sending);
    // Keeps the transaction usable to the end of the function, whether or not it gets queued.
    tx->get_ref(LABEL);
    // The step's own daemon machine, set when the step was received: the
    // registry's lock may not be taken under the step's lock, which the
    // callers hold. Looked up only for a step that was never received.
    ZvMachine *schedd = step->cm_machine;
    // Both ways end with one reference held, so the single release near the end fits either: the
    // step's own machine gets one here, and the lookup's result is released like one that came
    // with it.
    if (schedd != nullptr)
        schedd->get_ref(LABEL);
    else
        schedd = dynamic_cast<ZvMachine *>(Machine::get_machine(job->scheddHost().c_str()));
    int queued = 0;
    if (schedd == nullptr)
        dprintfx(DBG_DETAIL, "SA: Distribute: schedd_machine(%s)==NULL\n",
                 job->scheddHost().c_str());
    else
        queued = schedd->queueSchedd(tx);
    if (queued) {
        // The wait for answers is timed only when an order really went out.
        step->getScaleAcross()->_distribute.startTimer(scaleAcrossTimeout());
    } else {
        if (schedd != nullptr)
            dprintfx(DBG_ALWAYS,
                     "SA: Distribute: the distribute order for job %s could not be queued to "
                     "schedd on %s.\n",
                     job->id(), job->scheddHost().c_str());
        // Nothing went out: the clusters are offered the job again later
        // rather than waiting for an answer that cannot come.
        own = ZvConfig::this_cluster != nullptr ? ZvConfig::this_cluster->getMCluster() : nullptr;
        SimpleVector<ZvMCluster *> chosen(0, 5);
        // The earlier records were released after the sorting, so they are looked up again by
        // name. A cluster that has left the configuration since then gives null and is skipped.
        for (int i = 0; own != nullptr && i < sending.size(); i++) {
            ZvMCluster *cl = own->getRemoteCluster(sending[i]);
            if (cl != nullptr) chosen.insert(cl);
        }
        ScaleAcrossClusterStates &table = step->getScaleAcross()->_distribute;
        ZV_LOCK_WRITE(step->_scale_across_lock,
                      ZvLockName("_scale_across_lock, step=%s", step->id()));
        // The step's lock was free in the meantime, so an entry may have moved on. Just those
        // still marked sent go back to not sent, which lets insert_sending_list choose them again
        // next time.
        for (int i = 0; i < chosen.size(); i++)
            if (table.state(chosen[i]) == ScaleAcross::STATE_SENT)
                table.state(chosen[i], ScaleAcross::STATE_NOT_SENT);
        ZV_LOCK_RELEASE(step->_scale_across_lock,
                        ZvLockName("_scale_across_lock, step=%s", step->id()));
        for (int i = 0; i < chosen.size(); i++) chosen[i]->rel_ref(LABEL);
        if (own != nullptr) own->rel_ref(LABEL);
    }
    if (schedd != nullptr) schedd->rel_ref(LABEL);
    tx->rel_ref(LABEL);
}

// Runs on the local cluster: wraps the step id in a response and queues it for the main cluster's
// central manager. A failure to queue is logged and not reported to the caller.
void cm::distributed_step_arrived(string step_id) {
    dprintfx(DBG_DETAIL, "SA: Step %s arrived\n", step_id.c_str());
    MetaResponseStepArrived *arrived = new MetaResponseStepArrived;
    arrived->setStepId(step_id);
    MetaOutboundTransaction *tx = new MetaOutboundTransaction;
    tx->get_ref("static void cm::distributed_step_arrived(string)");
    tx->addMetaData(arrived);
    // Set before the queueing, since the transaction may be under way as soon as queueMainCM has
    // taken it.
    tx->verifyReceipt(true);
    if (!tx->queueMainCM())
        dprintfx(DBG_DETAIL, "SA: Step %s arrived: no main cluster to tell.\n", step_id.c_str());
    tx->rel_ref("static void cm::distributed_step_arrived(string)");
}

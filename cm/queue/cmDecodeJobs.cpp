// Decoding the job list a job-queue daemon sends: new jobs (7), the next
// occurrence of a recurring job (171) and the replies to a send-all order
// (25, 181). The jobs are decoded, and marked once their record ended
// whole; the merge is cm::process_received_steps.
#include <cstdlib>
#include <ctime>
#include <string>

#include "cm/core/cm.h"
#include "cm/daemon/InboundColTransAction.h"
#include "cm/daemon/RemoveDuplicateRemoteJob.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvMCluster.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/JobIds.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/ZV_Specification.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/NLSTime.h"
#include "lib/util/Vector.h"

namespace {

const char *const RECEIVE_LABEL = "int cm::receive_steps(ZvStream&, Vector<cmJob*>*, int)";
const char *const MAPS_LABEL = "int cm::receiveJobMaps(ZvStream&, cmJob*)";

// A hostile stream may go on sending jobs; one list holds at most this many.
constexpr int MAX_RECEIVED_JOBS = ZV_MAX_ROUTE_COUNT;

// An element read but not kept: a context nobody references is deleted.
void discard(Element *e) {
    if (e->type() != ZV_ContextType) {
        e->deallocate();
        return;
    }
    Context *c = static_cast<Context *>(e);
    c->get_ref(RECEIVE_LABEL);
    c->rel_ref(RECEIVE_LABEL);
}

// A job from another cluster: it names a submitting cluster that is not
// this one.
bool remoteJob(cmJob *job) {
    string from = job->submittingCluster();
    if (from.length() == 0) return false;
    ZvCluster *cluster = ZvConfig::this_cluster;
    ZvMCluster *own = cluster != nullptr ? cluster->getMCluster() : nullptr;
    bool remote = true;
    if (own != nullptr) {
        remote = strcmpx(own->getMyName().c_str(), from.c_str()) != 0;
        own->rel_ref(RECEIVE_LABEL);
    }
    return remote;
}

// A copy of a scale-across job that the main cluster distributed keeps the
// name the main cluster's job-queue daemon gave it, and so names that
// daemon, not the one here that hands it in. Such a job is taken only when
// this cluster takes scale-across jobs, the sender is a job-queue daemon of
// this cluster, the job says it is a distributed scale-across job submitted
// on the main cluster, and its daemon host is one of the main cluster's
// configured job-queue daemons (INBOUND_HOSTS). Who sent it is the
// connection's machine; the job only says what it is.
bool copyOfMainClusterJob(cmJob *job, Machine *named, Machine *peer) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    cmMachine *sender = dynamic_cast<cmMachine *>(peer);
    if (cluster == nullptr || sender == nullptr || !sender->get_stanza_schedd_runs_here() ||
        !cluster->isScaleAcrossLocal())
        return false;
    Job::step_cursor_t link = nullptr;
    JobStep *first = job->getFirstJobStep(link);
    if (first == nullptr || !first->stepVars().scaleAcross() || !job->isDistribute() ||
        !remoteJob(job))
        return false;
    ZvMCluster *main = cluster->getMainCluster();
    if (main == nullptr) return false;
    const bool from_main =
        strcmpx(main->getMyName().c_str(), job->submittingCluster().c_str()) == 0;
    main->rel_ref(RECEIVE_LABEL);
    return from_main && scheddOfMainCluster(named);
}

void refreshQueryCopies(cmJob *job) {
    if (!cmStep::queryCopies()) return;
    Job::step_cursor_t link = nullptr;
    for (JobStep *s = job->getFirstJobStep(link); s != nullptr; s = job->getNextJobStep(link))
        if (cmStep *step = dynamic_cast<cmStep *>(s)) step->copyStepForQuery(0);
}

// Marks the job a duplicate, or orders a different remote job of a taken
// identifier removed.
void markDuplicate(cmJob *job, cmMachine *schedd, int code) {
    BTreeManager<cmJob, string> &jobs = cm::thecm->jobpath;
    ZV_LOCK_WRITE(jobs.lock, "jobpath");
    string id(job->id());
    cmJob *queued = jobs.do_find(&id);
    if (queued == nullptr) {
        dprintfx(DBG_ALWAYS, "Job %s is to be put in jobpath Btree\n", job->id());
        job->jobDuplicate(0);
    } else if (remoteJob(job) && job->queued() != queued->queued()) {
        dprintfx(DBG_ALWAYS,
                 "Duplicate job %s is a remote job that is not the same as the job currently on "
                 "the queue. It will be discarded\n",
                 job->id());
        RemoveDuplicateRemoteJobOutboundTransaction *tx =
            new RemoveDuplicateRemoteJobOutboundTransaction(job->id());
        tx->get_ref(RECEIVE_LABEL);
        schedd->queueSchedd(tx);
        tx->rel_ref(RECEIVE_LABEL);
        dprintfx(DBG_MULTICLUSTER,
                 "Sending RemoveDuplicateRemoteJobOutboundTransaction for job %s to schedd on "
                 "machine %s\n",
                 job->id(), schedd->name());
    } else if (code != RecurringJobArrivedCmd) {
        dprintfx(DBG_DETAIL, "Job %s already in jobpath Btree\n", job->id());
        job->jobDuplicate(1);
    }
    ZV_LOCK_RELEASE(jobs.lock, "jobpath");
    if (queued != nullptr) queued->rel_ref(RECEIVE_LABEL);
}

// Why the job's identifiers break the identifier rule, or empty. Checked
// before an identifier is used as a key, a file name or a log text.
std::string identifierFault(cmJob *job) {
    if (!isJobId(job->id())) return "its identifier is not a job identifier";
    Job::step_cursor_t link = nullptr;
    for (JobStep *js = job->getFirstJobStep(link); js != nullptr; js = job->getNextJobStep(link)) {
        Step *step = dynamic_cast<Step *>(js);
        if (step != nullptr && !isStepIdOf(step->id(), job->id()))
            return std::string("step ") + step->id() + " is not a step identifier of the job";
    }
    return std::string();
}

void holdMessages(SimpleVector<cmJob *> *jobs, int code) {
    RASModule *ras = RASModule::getDefRASModule();
    if (ras == nullptr || !ras->isEnabledJL()) return;
    const char *format = code == JobNewCmd || code == RecurringJobArrivedCmd
                             ? "[%s]: Step was put in hold when submitted."
                             : "[%s]: Step was already in hold state when it was received from "
                               "the job manager.";
    char when[NLS_TIME_LEN];
    NLS_Time_r(when, Clock::current()->now());
    for (int i = 0; i < jobs->size(); i++) {
        cmJob *job = (*jobs)[i];
        Job::step_cursor_t link = nullptr;
        for (JobStep *s = job->getFirstJobStep(link); s != nullptr; s = job->getNextJobStep(link)) {
            cmStep *step = dynamic_cast<cmStep *>(s);
            if (step == nullptr || !step->trace() || !step->systemHold()) continue;
            string text;
            dprintfToBuf(text, format, when);
            step->holdMessage("user command", text);
        }
    }
}

}  // namespace

int cm::receive_steps(ZvStream &s, SimpleVector<cmJob *> *jobs, int code, Machine *peer) {
    s.decode();
    int result = 1;
    Element *last = nullptr;
    int read = 0;  // jobs taken and refused
    for (;;) {
        Element *e = nullptr;
        if (!Element::route_decode(s, e)) {
            dprintfx(DBG_ALWAYS, "Cannot receive Job from schedd\n");
            result = 0;
            break;
        }
        cmJob *job = e->type() == ZV_ContextType && e->sub_type() == ZV_JobType
                         ? dynamic_cast<cmJob *>(e)
                         : nullptr;
        if (job == nullptr) {
            last = e;
            break;
        }
        job->get_ref(RECEIVE_LABEL);
        if (read++ >= MAX_RECEIVED_JOBS) {
            dprintfx(DBG_ALWAYS,
                     "Job %s discarded: the list from %s holds more than %d jobs; the rest is "
                     "not read.\n",
                     job->id(), peer != nullptr ? peer->name() : "", MAX_RECEIVED_JOBS);
            job->rel_ref(RECEIVE_LABEL);
            result = 0;
            break;
        }
        Machine *found = Machine::get_machine(job->scheddHost().c_str());
        if (found == nullptr) {
            dprintfx(DBG_ALWAYS,
                     "Job %s discarded because get_machine returned NULL for the job's schedd "
                     "host, %s.\n",
                     job->id(), job->scheddHost().c_str());
            job->rel_ref(RECEIVE_LABEL);
            result = 0;
            break;
        }
        // A daemon files jobs only in its own name, but for the copies the
        // main cluster distributed.
        cmMachine *schedd = dynamic_cast<cmMachine *>(found);
        if (schedd == nullptr || (found != peer && !copyOfMainClusterJob(job, found, peer))) {
            dprintfx(DBG_ALWAYS,
                     "Job %s discarded because its schedd host, %s, is not the machine the "
                     "connection came from, %s.\n",
                     job->id(), job->scheddHost().c_str(), peer != nullptr ? peer->name() : "");
            found->rel_ref(RECEIVE_LABEL);
            job->rel_ref(RECEIVE_LABEL);
            result = 0;
            break;
        }
        if (code == RemoteSendAllJobsCmd && !receiveJobMaps(s, job)) {
            schedd->rel_ref(RECEIVE_LABEL);
            job->rel_ref(RECEIVE_LABEL);
            result = 0;
            break;
        }
        // A job whose identifiers break the rule is refused alone; the list
        // goes on.
        std::string fault = identifierFault(job);
        if (!fault.empty()) {
            dprintfx(DBG_ALWAYS, "Job %s is refused: %s.\n", job->id(), fault.c_str());
            schedd->rel_ref(RECEIVE_LABEL);
            job->rel_ref(RECEIVE_LABEL);
            continue;
        }
        // The reference taken above is the vector's.
        jobs->insert(job);
        dprintfx(DBG_TRANSACTION, "@@@ JobNew jobid %s\n", job->id());
        if (dprintf_flag_is_set(DBG_JOBQUEUE) || dprintf_flag_is_set(DBG_DETAIL)) {
            dprintfx(DBG_JOBQUEUE | DBG_DETAIL, "Received Job %s from schedd, step count is %d \n",
                     job->id(), job->stepCount());
            Job::step_cursor_t link = nullptr;
            for (JobStep *js = job->getFirstJobStep(link); js != nullptr;
                 js = job->getNextJobStep(link)) {
                Step *step = dynamic_cast<Step *>(js);
                if (step != nullptr && step->flags() != 0)
                    dprintfx(DBG_JOBQUEUE | DBG_DETAIL, "Step %s has _flags of %x \n", step->id(),
                             step->flags());
            }
        }
        schedd->rel_ref(RECEIVE_LABEL);
        refreshQueryCopies(job);
    }
    if (last != nullptr) {
        if (last->type() != ZV_IntegerType) {
            dprintfx(DBG_ALWAYS,
                     "Encountered unrecognized element type attempting to receive Job from "
                     "schedd\n");
            result = 0;
        }
        discard(last);
    }
    return result;
}

void cm::mark_received_jobs(SimpleVector<cmJob *> *jobs, int code, cmMachine *peer) {
    if (jobs->size() > 0) thecm->inbound_updated_queue = 1;
    for (int i = 0; i < jobs->size(); i++) markDuplicate((*jobs)[i], peer, code);
    holdMessages(jobs, code);
}

int cm::receiveJobMaps(ZvStream &s, cmJob *job) {
    Job::step_cursor_t link = nullptr;
    JobStep *first = job->getFirstJobStep(link);
    if (first != nullptr) first->stepVars().setDistribute();
    int rc = 1;
    for (int pass = 0; pass < 2; pass++) {
        int spec = 0;
        rc = s.route(spec);
        if (!rc) {
            dprintfx(DBG_ALWAYS, "%s: Error encountered routing mapping buffer for job %s.\n",
                     MAPS_LABEL, job->id());
            return 0;
        }
        if (spec == 0) continue;
        const char *what = specification_name(static_cast<ZV_Specification>(spec));
        datum buffer{nullptr, 0};
        rc = s.route(buffer);
        if (!rc) {
            dprintfx(DBG_ALWAYS, "%s: Error encountered routing %s buffer for job %s.\n",
                     MAPS_LABEL, what, job->id());
            return 0;
        }
        {
            ZvStream map(buffer, XDR_DECODE);
            map.setCommonVersion(s.getCommonVersion());
            dprintfx(DBG_MULTICLUSTER, "%s: Applying %s buffer to scale across job %s.\n",
                     MAPS_LABEL, what, job->id());
            Element *into = job;
            if (!Element::route_decode(map, into))
                dprintfx(DBG_ALWAYS, "%s: Cannot apply %s buffer to job %s.\n", MAPS_LABEL, what,
                         job->id());
        }
        std::free(buffer.dptr);
        refreshQueryCopies(job);
    }
    return rc;
}

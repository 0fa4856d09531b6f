/*
 * Admits, reads and files the state reports that job-queue daemons send. commandFilter judges the
 * sender by command code and machine, and log_trans_start turns the same word into an up mark for
 * the daemon or a start of the main cluster's up thread. A report then reads its step id before
 * its dispatch time, finds the step with lookUpStep, can compare dispatch times, and passes the
 * step to record. The reference lookUpStep took travels with the step into the pending list, and
 * the destructor taps the negotiation thread that works it off.
 */
#include "cm/daemon/InboundScheddTransAction.h"

#include <strings.h>

#include <ctime>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvMCluster.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/NLSTime.h"

namespace {
// Both ends are included, so the test holds only while the remote job-state codes are numbered in
// one run between these two.
bool remoteCode(int code) {
    return code >= RemoteJobRejectedCmd && code <= RemoteJobStartingCmd;
}

// A dispatch time as the logs show it; 0 is "UNKNOWN".
std::string dispatchText(int64_t t) {
    char when[NLS_TIME_LEN];
    return NLS_Time_known_r(when, static_cast<time_t>(t));
}
}  // namespace

InboundScheddTransAction::~InboundScheddTransAction() {
    // The list is cleared below with no rel_ref on its jobs, so whoever fills it must first
    // release them or hand them on, as receive_steps does.
    if (cm::thecm != nullptr) cm::thecm->tapNegotiatorThread();
    cm_job_list.clear();
}

void InboundScheddTransAction::log_trans_start() {
    InboundTransAction::log_trans_start();
    if (machine == nullptr) ZVEXCEPT("InboundScheddTransAction created with zvmachine NULL.");
    cmMachine *m = dynamic_cast<cmMachine *>(machine);
    // This return comes before the codes are split, so a fenced daemon changes no mark with a
    // remote code either.
    if (m == nullptr || m->get_schedd_fenced()) return;
    if (!remoteCode(zv_route_code(routeFlag()))) {
        m->schedd_up();
        return;
    }
    ZvCluster *cluster = ZvConfig::this_cluster;
    ZvMCluster *main_cluster = cluster != nullptr ? cluster->getMainCluster() : nullptr;
    if (main_cluster == nullptr) return;
    if (!main_cluster->flagIsSet(ZvMCluster::CLUSTER_UP) && cm::thecm != nullptr)
        cm::thecm->startClusterUpThread(main_cluster);
    // getMainCluster gave a reference, so each path past the null check has to end in this
    // rel_ref.
    main_cluster->rel_ref("virtual void InboundScheddTransAction::log_trans_start()");
}

bool InboundScheddTransAction::fromMainClusterSchedd() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    ZvMCluster *main_cluster = cluster != nullptr ? cluster->getMainCluster() : nullptr;
    if (main_cluster == nullptr) return false;
    bool named = false;
    // hosts refers into main_cluster, so the search must be finished before rel_ref lets the
    // cluster go.
    const Vector<string> &hosts = main_cluster->get_inbound_hosts();
    for (int i = 0; i < hosts.size() && !named; i++)
        named = strcasecmp(hosts[i].c_str(), machine->name()) == 0;
    main_cluster->rel_ref("int InboundScheddTransAction::commandFilter()");
    return named;
}

int InboundScheddTransAction::commandFilter() {
    // Answers 0 to admit and 1 to refuse. A remote code is settled entirely in the first branch: a
    // sender that is not an inbound host of the main cluster is refused even when its own stanza
    // runs a job-queue daemon.
    const int code = zv_route_code(routeFlag());
    const char *peer = machine != nullptr ? machine->name() : "";
    if (remoteCode(code)) {
        if (machine != nullptr && fromMainClusterSchedd()) return 0;
        dprintfx(DBG_ALWAYS,
                 "%s from %s refused: the sender is no job-queue daemon of the scale-across main "
                 "cluster.\n",
                 command_name(code), peer);
        return 1;
    }
    return refuseUnlessScheddMachine(machine, code);
}

int refuseUnlessScheddMachine(Machine *machine, int code) {
    // A dynamic_cast of null gives null, so a missing machine and one that is no cmMachine are
    // refused alike.
    cmMachine *m = dynamic_cast<cmMachine *>(machine);
    if (m != nullptr && m->get_stanza_schedd_runs_here()) return 0;
    dprintfx(DBG_ALWAYS, "%s from %s refused: the sender runs no job-queue daemon.\n",
             command_name(code), machine != nullptr ? machine->name() : "");
    return 1;
}

int InboundScheddTransAction::readStepId(const char *what) {
    // Must run before readDispatchTime, whose error line names the step by step_id.
    if (stream->route(step_id) > 0) return 1;
    return unreadable(DBG_ALWAYS, "Cannot receive stepid for %s command\n", what);
}

int InboundScheddTransAction::readDispatchTime(const char *what) {
    int t = 0;
    if (stream->route(t) <= 0)
        return unreadable(DBG_ALWAYS, "Cannot receive dispatch_time for step %s %s command\n",
                          step_id.c_str(), what);
    // Set only after a good read, so a failed one leaves the earlier value.
    dispatch_time = t;
    return 1;
}

void InboundScheddTransAction::acknowledge() {
    // A failed send is only logged: the call comes from the destructor of Acknowledgement, where
    // no caller can take a result.
    if (send_ack(1) <= 0)
        dprintfx(DBG_ALWAYS, "Cannot send the acknowledgement of %s to %s\n",
                 command_name(zv_route_code(routeFlag())), machine->name());
}

cmStep *InboundScheddTransAction::lookUpStep(const string &step_id, const char *what) {
    const char *fn = "cmStep* InboundScheddTransAction::lookUpStep(const string&, const char*)";
    dprintfx(DBG_LOCKING, "%s: Attempting to acquire read lock for global_steppath\n", fn);
    cmStep *step = cm::thecm->global_steppath.find_r(&step_id);
    dprintfx(DBG_LOCKING, "%s: Acquired, and released read lock for global_steppath\n", fn);
    if (step == nullptr) {
        dprintfx(DBG_ALWAYS, "Step %s not found by %s command.\n", step_id.c_str(), what);
        return nullptr;
    }
    // A daemon reports only on the steps it holds.
    ZV_STEP_LOCK_READ(step->stepLock(), step->id());
    cmMachine *owner = step->cm_machine;
    bool own = owner != nullptr && strcasecmp(owner->name(), machine->name()) == 0;
    // The name is copied while the step's lock is held, because the refusal is logged after the
    // release.
    std::string owner_name = owner != nullptr ? owner->name() : "";
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    if (own) return step;
    dprintfx(DBG_ALWAYS,
             "Step %s belongs to the job-queue daemon on %s; the %s command from %s is "
             "ignored.\n",
             step_id.c_str(), owner_name.c_str(), what, machine->name());
    // The caller gets null and cannot release the step, so the reference from find_r is dropped
    // here.
    step->rel_ref(fn);
    return nullptr;
}

bool InboundScheddTransAction::sameDispatchTime(cmStep *step, int64_t dispatch_time) {
    // The dispatch time tells one dispatch of a step from the next. If a step was dispatched at
    // 1000 and again at 1500, a late report carrying 1000 compares 1500 with 1000 and gets false.
    int64_t own = step->dispatched();
    if (own == dispatch_time) return true;
    dprintfx(DBG_ALWAYS, "Step %s dispatch time, %s, differs from dispatch time in command, %s.\n",
             step->id(), dispatchText(own).c_str(), dispatchText(dispatch_time).c_str());
    return false;
}

void InboundScheddTransAction::record(cmStep *step, AllCommands code, Step::state_code query) {
    step->stateForQuery(query);
    if (cmStep::queryCopies()) {
        // Held for read while the copy is in use, so that a writer of this lock cannot exchange it
        // meanwhile; the copy's own lock is taken inside it.
        ZV_LOCK_READ(step->step_for_query_lock, "step_for_query_lock");
        if (cmStep *twin = step->getStepForQuery()) {
            ZV_LOCK_WRITE(twin->stepLock(), ZvLockName(cmStep::QUERY_COPY_LOCK, twin->id()));
            twin->stateForQuery(query);
            // These values are taken from the step, so a caller has to set them there before it
            // calls record, or queries show the old ones.
            twin->set_pending_completion_code(step->get_pending_completion_code());
            twin->set_pending_reject_mach_name(step->get_pending_reject_mach_name().c_str());
            twin->setHoldAndVacateFlag(step->getHoldAndVacateFlag());
            ZV_LOCK_RELEASE(twin->stepLock(), ZvLockName(cmStep::QUERY_COPY_LOCK, twin->id()));
        }
        ZV_LOCK_RELEASE(step->step_for_query_lock, "step_for_query_lock");
    }
    // Comes last because the caller's reference goes with the step: the step is not touched here
    // afterwards.
    cm::thecm->pendingStatusUpdate(step, code);
}

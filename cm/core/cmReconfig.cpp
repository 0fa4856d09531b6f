// Reconfiguration on SIGHUP: at once in the signal thread, or deferred to
// the negotiation thread between two passes when a maximum cycle delay is
// set. The re-read copies every record's limits again and marks for rescan
// the steps a loosened running limit may let run; the machines, the steps
// and the data-staging windows follow in cm/core/cmReconfigMachines.cpp and
// cm/core/cmReconfigSteps.cpp.

#include "cm/core/cm.h"
#include "cm/core/cmReconfigSteps.h"
#include "cm/daemon/ClusterTransactions.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "lib/config/ZvClass.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvGroup.h"
#include "lib/config/ZvMCluster.h"
#include "lib/config/ZvUser.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/thread/LockTrace.h"

namespace {
const char *const RECONFIG_LABEL = "void cm::reconfig()";

bool fairShareOn() {
    return ZvConfig::this_cluster != nullptr &&
           ZvConfig::this_cluster->get_fair_share_total_shares() > 0;
}

// The configuration layer always supplies a "default" stanza; without one
// no record can be brought up to date and the locks held here would never
// be released, so the process ends and the master restarts it.
ZvConfig *stanzaOrEnd(ZvConfig *found, const char *message) {
    if (found == nullptr) {
        dprintfx(DBG_ALWAYS, "%s\n", message);
        zvexcept_set("cm/cmReconfig", __LINE__, 1);
        zvexcept("%s", message);
    }
    return found;
}

// Before the re-read, under the settings that were in force.
void updateFairShareRecords(cm *c) {
    if (fairShareOn()) c->globalCMFairShareHashtable->update_ALL(RECONFIG_LABEL);
}

void updateFairShareConstants() {
    if (!fairShareOn()) return;
    cmFairShare::calculateCpuPerShare("cm::reconfig");
    cmFairShare::calculateCnodeSecondsPerShare("cm::reconfig");
    cmFairShare::printData("cm::reconfig");
}

void rescanClassRecords(BTreePath<AuxClassRec, char> &path) {
    for (AuxClassRec *rec = path.locate_first(); rec != nullptr; rec = path.locate_next()) {
        BT_Path::Level level;
        for (cmStep *step = rec->steppath.locate_first(level); step != nullptr;
             step = rec->steppath.locate_next(level))
            cm::set_rescan_on(step, nullptr, nullptr);
    }
}

// A running limit that grows past what runs now, or becomes unlimited, may
// let held steps run.
bool runningLimitLoosened(int old_max, int new_max, int running) {
    return old_max >= 0 && new_max != old_max && (new_max < 0 || new_max > running);
}

struct OwnerTexts {
    const char *limits;
    const char *reservations;
    const char *duration;
    const char *expiration;
    const char *shares;
};

const OwnerTexts USER_TEXTS = {
    "reconfig:: UserRec %s, max_steps_queued=%d, max_steps_idle=%d, max_steps_running=%d, "
    "max_total_tasks=%d\n",
    "RES: cm::reconfig: UserRec %s, max_reservations = %d, cur_total_reservations = %d\n",
    "RES: cm::reconfig: UserRec %s, max_reservation_duration = %d\n",
    "RES: cm::reconfig: UserRec %s, max_reservation_expiration = %d\n",
    "FAIRSHARE: cm::reconfig: UserRec %s, fair_shares = %d\n"};

const OwnerTexts GROUP_TEXTS = {
    "reconfig:: GroupRec %s, max_steps_queued=%d, max_steps_idle=%d, max_steps_running=%d, "
    "max_total_tasks=%d\n",
    "RES: cm::reconfig: GroupRec %s, max_reservations = %d, cur_total_reservations = %d\n",
    "RES: cm::reconfig: GroupRec %s, max_reservation_duration = %d\n",
    "RES: cm::reconfig: GroupRec %s, get_max_reservation_expiration = %d\n",
    "FAIRSHARE: cm::reconfig: GroupRec %s, fair_shares = %d\n"};

template <class Stanza>
void copyOwnerLimits(OwnerRec *rec, Stanza *s, const OwnerTexts &texts) {
    rec->max_steps_running = s->get_max_steps_running();
    rec->max_steps_queued = s->get_max_steps_queued();
    rec->max_steps_idle = s->get_max_steps_idle();
    rec->max_total_tasks = s->get_max_total_tasks();
    dprintfx(DBG_DETAIL, texts.limits, rec->name, rec->max_steps_queued, rec->max_steps_idle,
             rec->max_steps_running, rec->max_total_tasks);
    rec->max_reservations = s->get_max_reservations();
    dprintfx(DBG_RESERVATION, texts.reservations, rec->name, rec->max_reservations,
             rec->cur_total_reservations);
    rec->max_reservation_duration = s->get_max_reservation_duration();
    dprintfx(DBG_RESERVATION, texts.duration, rec->name, rec->max_reservation_duration);
    rec->max_reservation_expiration = static_cast<time_t>(s->get_max_reservation_expiration());
    dprintfx(DBG_RESERVATION, texts.expiration, rec->name,
             static_cast<int>(rec->max_reservation_expiration));
    rec->fair_shares = s->get_fair_shares();
    if (fairShareOn()) dprintfx(DBG_FAIRSHARE, texts.shares, rec->name, rec->fair_shares);
}

void reconfigUserClass(AuxClassRec *rec, const char *user_name) {
    ZvConfig *cls = stanzaOrEnd(ZvConfig::get_stanza(rec->className(), ZV_ClassType),
                                "cm::reconfig: Class stanza is NULL.");
    auto *sub = static_cast<ZvClassUser *>(stanzaOrEnd(
        cls->get_substanza(user_name, ZV_ClassUserType), "cm::reconfig: User substanza is NULL."));
    rec->max_steps_queued = sub->get_max_steps_queued();
    rec->max_steps_idle = sub->get_max_steps_idle();
    rec->max_steps_running = sub->get_max_steps_running();
    rec->max_total_tasks = sub->get_max_total_tasks();
    dprintfx(DBG_DETAIL,
             "reconfig:: AuxClassRec user %s class %s, max_steps_queued=%d, max_steps_idle=%d, "
             "max_steps_running=%d, max_total_tasks=%d\n",
             user_name, rec->className(), rec->max_steps_queued, rec->max_steps_idle,
             rec->max_steps_running, rec->max_total_tasks);
    sub->rel_ref(RECONFIG_LABEL);
    cls->rel_ref(RECONFIG_LABEL);
    if (rec->_max_queued) rec->check_maxqueued();
}

// Expects Queues held.
void reconfigUsers() {
    for (UserRec *user = cm::userpath.locate_first(); user != nullptr;
         user = cm::userpath.locate_next()) {
        int old_max = user->max_steps_running;
        auto *s = static_cast<ZvUser *>(stanzaOrEnd(ZvConfig::get_stanza(user->name, ZV_UserType),
                                                    "cm::reconfig: User stanza is NULL."));
        copyOwnerLimits(user, s, USER_TEXTS);
        BT_Path::Level level;
        for (AuxClassRec *rec = user->uclasspath.locate_first(level); rec != nullptr;
             rec = user->uclasspath.locate_next(level))
            reconfigUserClass(rec, user->name);
        if (runningLimitLoosened(old_max, user->max_steps_running, user->steps_running.getReal())) {
            dprintfx(DBG_SCHEDULE, "Rescanning all steps for user %s\n", user->name);
            rescanClassRecords(user->uclasspath);
        }
        if (user->flags & UserRec::USER_MAX_QUEUED) user->check_maxqueued_user();
        s->rel_ref(RECONFIG_LABEL);
    }
}

// Expects Queues held.
void reconfigGroups() {
    for (GroupRec *group = cm::grouppath.locate_first(); group != nullptr;
         group = cm::grouppath.locate_next()) {
        int old_max = group->max_steps_running;
        auto *s =
            static_cast<ZvGroup *>(stanzaOrEnd(ZvConfig::get_stanza(group->name, ZV_GroupType),
                                               "cm::reconfig: Group stanza is NULL."));
        copyOwnerLimits(group, s, GROUP_TEXTS);
        if (runningLimitLoosened(old_max, group->max_steps_running,
                                 group->steps_running.getReal())) {
            dprintfx(DBG_SCHEDULE, "Rescanning all steps for group %s\n", group->name);
            rescanClassRecords(group->gclasspath);
        }
        if (group->flags & GroupRec::GROUP_MAX_QUEUED) group->check_maxqueued_group();
        s->rel_ref(RECONFIG_LABEL);
    }
}
}  // namespace

// This cluster's part in scale-across scheduling before a re-read.
struct ScaleAcrossMembership {
    bool allowed = false;
    string local_name;
};

static ScaleAcrossMembership noteScaleAcrossMembership() {
    ScaleAcrossMembership before;
    ZvCluster *c = ZvConfig::this_cluster;
    ZvMCluster *own = c != nullptr && c->get_multicluster() ? c->getMCluster() : nullptr;
    if (own == nullptr) return before;
    if (!own->get_main_scale_across_cluster() && own->get_allow_scale_across_jobs()) {
        before.allowed = true;
        before.local_name = own->getMyName();
    }
    own->rel_ref(RECONFIG_LABEL);
    return before;
}

// After the re-read: contact the other clusters again, and tell the main
// cluster when this one joined or left.
static void reconfigScaleAcross(const ScaleAcrossMembership &before) {
    ZvMCluster::requestRemoteCMContacts();
    ZvCluster *c = ZvConfig::this_cluster;
    if (c == nullptr || c->isScaleAcrossMain()) return;
    bool allowed_now = c->isScaleAcrossLocal();
    if (allowed_now == before.allowed) return;
    ZvMCluster *main_cluster = c->getMainCluster();
    if (main_cluster == nullptr) return;
    OutboundTransAction *notice;
    if (allowed_now) {
        notice = new LocalCMResetOutboundTransaction;
    } else {
        string name = before.local_name;
        notice = new LocalCMShutdownOutboundTransaction(nullptr, &name);
    }
    notice->get_ref(RECONFIG_LABEL);
    main_cluster->queueCM(notice);
    notice->rel_ref(RECONFIG_LABEL);
    main_cluster->rel_ref(RECONFIG_LABEL);
}

void cm::handleSighup() {
    lockConfigRead();
    int max_delay =
        ZvConfig::this_cluster != nullptr ? ZvConfig::this_cluster->get_max_cm_cycle_delay() : 0;
    unlockConfig();
    if (max_delay >= 1) {
        setReconfigFlag(true);
        dprintfx(DBG_SCHEDULE, "cm::handleSighup() requests NEGOTIATOR CYCLE\n");
        // A post that is already pending is left as it is.
        cm_event.post(1);
        return;
    }
    reconfig();
}

// Unchecked: the Configuration Lock exists only while a process object
// does, so both functions take and give it up on that condition.
bool cm::performPendingReconfig() NO_THREAD_SAFETY_ANALYSIS {
    // Test and clear in one hold: a request that comes while the re-read
    // runs is kept for the next call.
    ZV_LOCK_WRITE(_reconfig_flag_lock, "bool cm::performPendingReconfig()");
    bool requested = _reconfig_flag;
    _reconfig_flag = false;
    ZV_LOCK_RELEASE(_reconfig_flag_lock, "bool cm::performPendingReconfig()");
    if (!requested) return false;
    dprintfx(DBG_SCHEDULE, "Reconfig is pending, perform the reconfig in the dispatch thread.\n");
    if (theZvNetProcess != nullptr) unlockConfig();
    reconfig();
    if (theZvNetProcess != nullptr) lockConfigRead();
    return true;
}

bool cm::needsReconfig() {
    ZV_LOCK_READ(_reconfig_flag_lock, "bool cm::needsReconfig()");
    bool requested = _reconfig_flag;
    ZV_LOCK_RELEASE(_reconfig_flag_lock, "bool cm::needsReconfig()");
    return requested;
}

void cm::setReconfigFlag(bool value) {
    ZV_LOCK_WRITE(_reconfig_flag_lock, "void cm::setReconfigFlag(bool)");
    _reconfig_flag = value;
    ZV_LOCK_RELEASE(_reconfig_flag_lock, "void cm::setReconfigFlag(bool)");
}

// Each step is a function of its own, run in this order under the
// Configuration Lock (write) and Queues. serverpath and the topology lock
// are taken before Queues and held until the machines are done: the
// server-path thread, the negotiation pass and pending work applied in
// place take serverpath then Queues without the Configuration Lock, so
// taking it again under Queues could wait on them for ever.
void cm::reconfig() NO_THREAD_SAFETY_ANALYSIS {
    if (theZvNetProcess != nullptr) lockConfigWrite();
    ZV_LOCK_WRITE(serverpath.lock, "serverpath");
    ZV_LOCK_WRITE(globalTopologyPath_lock, "globalTopologyPath_lock");
    lockQueues("cm::reconfig");
    ReconfigRun run;
    updateFairShareRecords(this);
    ScaleAcrossMembership before = noteScaleAcrossMembership();
    noteDstgTime(run);
    dprintfx(DBG_ALWAYS, "Re reading config file\n");
    init_params();
    takeOutboundAddress();
    reconfigScaleAcross(before);
    updateFairShareConstants();

    reconfigUsers();
    reconfigGroups();
    BT_Path::Level level;
    classpath.do_scan(level, &ClassRec::reconfig, nullptr, nullptr);

    reconfigMachines(this, run);
    ZV_LOCK_RELEASE(globalTopologyPath_lock, "globalTopologyPath_lock");
    ZV_LOCK_RELEASE(serverpath.lock, "serverpath");
    declareRemovedMachinesDown(run);
    downFencedSchedds(run);
    requeueAssignedSteps(this);
    resetAllSysprios(this);
    dropDstgWindows(run);
    unlockQueues("cm::reconfig");
    if (theZvNetProcess != nullptr) unlockConfig();
}

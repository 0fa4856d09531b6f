#include "cm/request/HoldCommand.h"

#include <strings.h>

#include "cm/core/cm.h"
#include "cm/daemon/CollectorCmdRoles.h"
#include "cm/daemon/JobFlagsCommand.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/request/StepRequeue.h"
#include "cm/step/ScaleAcrossStepData.h"
#include "cm/step/StateChangeRas.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/UserIdentity.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/Job.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"

namespace {

const char *const CALLER = "HoldCommand::do_command";

// Move-job, system or modify hold.
constexpr int SYSTEM_LIKE_HOLDS =
    Step::FLAG_MOVE_JOB_HOLD | Step::FLAG_SYSTEM_HOLD | Step::FLAG_MODIFY_HOLD;
constexpr int ANY_HOLD = SYSTEM_LIKE_HOLDS | Step::FLAG_USER_HOLD;

bool aegix() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    return cluster != nullptr && strcasecmp(cluster->get_sec_mechanism().c_str(), "AEGIX") == 0;
}

bool endedState(int state) {
    switch (state) {
        case STATE_COMPLETED:
        case STATE_NOTRUN:
        case STATE_REMOVED:
        case STATE_REMOVE_PENDING:
        case STATE_CANCELED:
            return true;
        default:
            return false;
    }
}

// Started, or on its way to or from its machines: the hold takes effect
// when the step is idle again.
bool heldWhenNextIdle(int state) {
    return state == STATE_PENDING || state == STATE_RUNNING || state == STATE_STARTING ||
           state == STATE_VACATE_PENDING;
}

// A scale-across step gives up what its distribution holds. Expects the
// step's lock held for write.
void clearDistribution(cmStep *step) {
    step->initializeScaleAcrossStepData();
    ZV_LOCK_WRITE(step->_scale_across_lock, ZvLockName("_scale_across_lock, step=%s", step->id()));
    step->getScaleAcross()->_distribute.clear();
    ZV_LOCK_RELEASE(step->_scale_across_lock,
                    ZvLockName("_scale_across_lock, step=%s", step->id()));
}

}  // namespace

HoldCommand::HoldCommand(ZvStream &s, Machine *m)
    : UserCommand(s, m), cmd_flag(CmdParms::CMD_FROM_USER), refused(0), changed(0) {}

HoldCommand::~HoldCommand() {
    if (cm::thecm != nullptr) cm::thecm->tapNegotiatorThread();
}

int HoldCommand::readRequest() {
    dprintfx(DBG_DETAIL, "Got Hold command\n");
    dprintfx(DBG_TRANSACTION, "@@@ Hold\n");
    record = std::make_unique<ZvHoldParms>(CmdParms::CMD_FROM_USER);
    Element *e = record.get();
    if (!Element::route_decode(*stream, e))
        return unreadable(DBG_ALWAYS, "Error found processing Hold command\n");
    return 1;
}

string HoldCommand::requester_text() {
    if (!aegix()) return CmdUser;
    const UserIdentity *id = stream->getIdentity();
    string text;
    dprintfToBuf(text, "with AEGIX identity %s", id != nullptr ? id->name.c_str() : "");
    return text;
}

void HoldCommand::act() {
    std::unique_ptr<ZvHoldParms> p = std::move(record);
    // Every refusal is answered, and before anything changes.
    auto refuse = [this]() { errorCode = send_ack(-1) > 0; };
    if (!initialize_for_usercommand(p.get())) {
        dprintfx(DBG_ALWAYS, "Error found processing Hold command\n");
        return refuse();
    }
    if (p->type < ZvHoldParms::HOLD_USER || p->type > ZvHoldParms::HOLD_RELEASE_MOVE) {
        dprintfx(DBG_ALWAYS, "Unknown hold command type\n");
        return refuse();
    }
    CmdT = p->type;
    cmd_flag = p->cmd_type;
    // Only a job-queue daemon speaks as one: its service identity, from a
    // machine that runs one.
    if (cmd_flag == CmdParms::CMD_FROM_SCHEDD &&
        !(isScheddMachine(machine) && requesterIsService())) {
        dprintfx(DBG_ALWAYS,
                 "Hold command of %s from %s names a job-queue daemon as its sender; it is taken "
                 "as a user's request.\n",
                 CmdUser.c_str(), machine != nullptr ? machine->name() : "");
        cmd_flag = CmdParms::CMD_FROM_USER;
    }
    if (CmdT == ZvHoldParms::HOLD_SYSTEM && !isAdministrator(CmdUser)) {
        dprintfx(DBG_ALWAYS, "User %s cannot place steps in system hold\n",
                 requester_text().c_str());
        return refuse();
    }
    CmdUserList = p->user_list;
    CmdHostList = p->host_list;
    CmdStepList = p->step_list;
    CmdJobList = p->job_list;
    _messages = p->messages;
    CmdStepFound = 0;
    refused = 0;
    changed = 0;

    SimpleVector<cmStep *> steps;
    if (!scan_named_steps(&steps)) {
        dprintfx(DBG_ALWAYS, "Unknown hold command type\n");
        return refuse();
    }

    if (steps.size() > 0) {
        cm::thecm->lockQueues(CALLER);
        check_for_coschedule_steps(&steps);
        process_step_list(&steps);
        cm::thecm->unlockQueues(CALLER);
    }
    int reply = changed > 0 ? 0 : refused ? -1 : HOLD_NOTHING_MATCHED;
    errorCode = send_ack(reply) > 0;
}

int HoldCommand::check_step(cmStep *step) {
    if (check_host) {
        Job *job = step->job();
        int n = 0;
        while (n < CmdHostList.size() && !CmdHostList[n].empty()) n++;
        bool ours = false;
        for (int i = 0; i < n && !ours; i++)
            ours = job != nullptr && job->scheddHost() == CmdHostList[i];
        if (!ours) return 0;
    }
    CmdStepFound = 1;
    const bool from_schedd = cmd_flag == CmdParms::CMD_FROM_SCHEDD;
    int right = check_permission(CmdUser, step);
    if (right == 0 && !from_schedd) {
        refused = 1;
        dprintfx(DBG_ALWAYS, "User %s cannot hold or release step %s\n", requester_text().c_str(),
                 step->id());
        return 0;
    }
    // The move-job hold is the job-queue daemon's to lift.
    if (CmdT == ZvHoldParms::HOLD_RELEASE_MOVE && !from_schedd) {
        refused = 1;
        dprintfx(DBG_ALWAYS, "User %s cannot release step %s from move job hold\n", CmdUser.c_str(),
                 step->id());
        return 0;
    }
    ZV_STEP_LOCK_READ(step->stepLock(), step->id());
    int result = 0;
    if (endedState(step->state())) {
        dprintfx(DBG_ALWAYS, "Step %s is completed or removed\n", step->id());
    } else if (step->isContainerStep() && right != 2) {
        refused = 1;
        dprintfx(DBG_ALWAYS,
                 "Step %s is container step which can not be held by non-administrator\n",
                 step->id());
    } else if (CmdT == ZvHoldParms::HOLD_RELEASE_MOVE) {
        result = 1;
        if ((step->flags() & Step::FLAG_MOVE_JOB_HOLD) == 0) {
            result = 0;
            dprintfx(DBG_ALWAYS, "Step %s not on hold\n", step->id());
        }
    } else if (CmdT == ZvHoldParms::HOLD_RELEASE) {
        result = check_release(step);
    } else {
        result = check_hold(step);
    }
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    return result;
}

int HoldCommand::check_release(cmStep *step) {
    const int flags = step->flags();
    int result = 1;
    if ((flags & SYSTEM_LIKE_HOLDS) == 0) {
        if (flags & Step::FLAG_USER_HOLD) return 1;
        result = 0;
        dprintfx(DBG_ALWAYS, "Step %s not on hold\n", step->id());
    }
    if ((flags & Step::FLAG_USER_HOLD) == 0 && !isAdministrator(CmdUser)) {
        result = 0;
        if (flags & SYSTEM_LIKE_HOLDS) refused = 1;
        dprintfx(DBG_ALWAYS, "User %s cannot release step %s from system hold\n", CmdUser.c_str(),
                 step->id());
    }
    return result;
}

// Unchecked: the step's lock is given up and taken again around the
// collection's, which comes before it.
int HoldCommand::check_hold(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    if (step->mode() == Step::HALVEX && !step->targetBlock().empty() &&
        cmStep::backfillScheduler()) {
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();
        ZV_LOCK_WRITE(collection->lock, "JobStartPreemptCollection");
        ZV_STEP_LOCK_READ(step->stepLock(), step->id());
        bool starting = collection->findStartingStep(step) != collection->startingStepsEnd();
        ZV_LOCK_RELEASE(collection->lock, "JobStartPreemptCollection");
        if (starting) {
            dprintfx(DBG_ALWAYS, "HX Step %s cannot be held.  Step is already starting.\n",
                     step->id());
            return 0;
        }
    }
    if (heldWhenNextIdle(step->state()))
        dprintfx(DBG_ALWAYS, "Step %s will be held when next idle\n", step->id());
    if (CmdT == ZvHoldParms::HOLD_SYSTEM && (step->flags() & SYSTEM_LIKE_HOLDS)) {
        dprintfx(DBG_ALWAYS, "Step %s already on system hold\n", step->id());
        return 0;
    }
    if (CmdT == ZvHoldParms::HOLD_USER && (step->flags() & Step::FLAG_USER_HOLD)) {
        dprintfx(DBG_ALWAYS, "Step %s already on user hold\n", step->id());
        return 0;
    }
    return 1;
}

// Unchecked: process_step_list runs it under the queues lock act holds.
void HoldCommand::process_step(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    hold_step(step);
}

// Unchecked: the collection's lock is taken only for a scale-across step.
void HoldCommand::hold_step(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    if (step->stepVars().isDistribute()) {
        process_scale_across_step(step, "zvhold");
        changed++;
        return;
    }
    JobStartPreemptCollection *collection = step->scaleAcross() && cmStep::backfillScheduler()
                                                ? JobStartPreemptCollection::theInstance()
                                                : nullptr;
    if (collection != nullptr) ZV_LOCK_WRITE(collection->lock, "JobStartPreemptCollection");
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    if (queueDumpsOn()) dprintfx(DBG_QUEUECOUNT, "Holding step %s\n", step->id());
    showRequestQueues(step, "Queues before hold\n", false);
    if (stateChangeRasModule(step) != nullptr) step->holdMessage("system event", _messages);
    const int before = step->flags();
    cm::thecm->dequeue_step(step);
    const bool user_hold_lifted = change_flags(step);
    bool released = false;
    StartingPosition at{};
    if (CmdT == ZvHoldParms::HOLD_USER || CmdT == ZvHoldParms::HOLD_SYSTEM) {
        if (step->scaleAcross()) {
            dprintfx(DBG_MULTICLUSTER, "SA: release resources for step %s, ZV_HOLD_USER\n",
                     step->id());
            if (collection != nullptr) {
                at = collection->terminateSuccessEventHandler(step);
                released = true;
            }
            clearDistribution(step);
        }
    } else {
        readmit(step, user_hold_lifted);
    }
    cm::thecm->enqueue_step(step);
    cm::thecm->inbound_updated_queue = 1;
    if (released) collection->postTerminateSuccessEventHandler(step, at);
    showRequestQueues(step, "Queues after hold\n", true);
    step->queueScheddOrder(new JobFlagsCommand(step), "The flags order");
    if (step->flags() != before) changed++;
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    step->refreshQueryCopy();
    if (collection != nullptr) ZV_LOCK_RELEASE(collection->lock, "JobStartPreemptCollection");
}

bool HoldCommand::change_flags(cmStep *step) {
    const time_t now = Clock::current()->now();
    int flags = step->flags();
    bool user_hold_lifted = false;
    switch (CmdT) {
        case ZvHoldParms::HOLD_USER:
            flags |= Step::FLAG_USER_HOLD;
            step->lastHoldTime(now);
            break;
        case ZvHoldParms::HOLD_SYSTEM:
            flags |= Step::FLAG_SYSTEM_HOLD;
            step->lastSystemHoldTime(now);
            break;
        case ZvHoldParms::HOLD_RELEASE:
            // An administrator lifts the system and move-job holds first; a
            // modify hold is the modification's to lift.
            if (isAdministrator(CmdUser) && (flags & SYSTEM_LIKE_HOLDS)) {
                flags &= ~(Step::FLAG_MOVE_JOB_HOLD | Step::FLAG_SYSTEM_HOLD);
                step->lastSystemHoldTime(0);
            } else {
                flags &= ~Step::FLAG_USER_HOLD;
                if (step->lastHoldTime() > 0)
                    step->userHoldTime(step->userHoldTime() + now - step->lastHoldTime());
                step->lastHoldTime(0);
                user_hold_lifted = true;
            }
            break;
        case ZvHoldParms::HOLD_RELEASE_MOVE:
            if (cmd_flag == CmdParms::CMD_FROM_SCHEDD) flags &= ~Step::FLAG_MOVE_JOB_HOLD;
            break;
        default:
            break;
    }
    step->flags(flags);
    return user_hold_lifted;
}

void HoldCommand::readmit(cmStep *step, bool user_hold_lifted) {
    if ((step->flags() & ANY_HOLD) != 0 || step->state() != STATE_IDLE) return;
    if (step->cmStepFlags() & cmStep::QUEUED_STEP)
        step->dequeue_usergroup();
    else
        step->dequeue_usergroup_notqueued();
    if (user_hold_lifted) {
        int sysprio = step->calculate_sysprio();
        if (sysprio != step->sysprio()) {
            if (sysprio != step->queueSysprio()) {
                step->previousQueueSysprio(step->queueSysprio());
                step->queueSysprio(sysprio);
            }
            step->sysprio(sysprio);
            dprintfx(DBG_DETAIL, "Changed sysprio of step %s to %d\n", step->id(), sysprio);
        }
    }
    cm::thecm->add_to_user(step);
}

// The operations of a modification request that change one attribute of a
// step, and the table that picks an operation's work. Each runs under the
// queues lock and the step's lock (write) the request holds, and changes
// nothing before its checks passed.
#include <memory>

#include "cm/core/cm.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/request/ModifyJobCommand.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvClass.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvError.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/CString.h"

namespace {

const char *const FUNCTION = "ModifyJobInboundTransaction::do_command";
const char *const DATA_STAGE_CLASS = "data_stage";
// The user, group and class-user max-queued marks.
constexpr int MAX_QUEUED_FLAGS =
    Step::FLAG_USER_MAXQUEUED | Step::FLAG_GROUP_MAXQUEUED | Step::FLAG_CLASS_USER_MAXQUEUED;

// The title is logged under the same flag; testing the flag first saves the walk through the
// queues when it is off.
void showClassQueues(cmStep *step, const char *title) REQUIRES(cm::thecm->Queues) {
    dprintfx(DBG_DETAIL, "%s", title);
    if (dprintf_flag_is_set(DBG_DETAIL)) cm::thecm->show_queues(step);
}

}  // namespace

// An operation without a case here, such as HX_USER_LIST, changes nothing on this copy of the step
// and still ends as a success to be forwarded. A new operation that must be checked needs its own
// case.
ModifyJobInboundTransaction::Outcome ModifyJobInboundTransaction::apply(cmStep *step) {
    switch (CmdT) {
        case WCLIMIT_ADD_MIN:
        case WALL_CLOCK_LIMIT:
            return modifyWallClock(step);
        case JOB_CLASS:
            return modifyClass(step);
        case ACCOUNT_NO: {
            // The account is validated where jobs are submitted, by the
            // job-queue daemon this change is forwarded to.
            const string account = textValue(0);
            dprintfx(DBG_DETAIL, "Modify ACCOUNT_NO to be %s\n", account.c_str());
            step->stepVars().account(account.c_str());
            break;
        }
        case STEP_PREEMPTABLE:
            return modifyPreemptable(step);
        case SYSPRIO:
            return modifySysprio(step);
        case STARTDATE:
            return modifyStartdate(step);
        case JOB_TRACE:
            step->setTrace(intValue(0));
            break;
        case CLUSTER_OPTION:
            return modifyClusterOption(step);
        case CONSUMABLE_CPUS:
        case CONSUMABLE_MEMORY:
            return modifyConsumable(step);
        case RESOURCES:
        case NODE_RESOURCES:
        case DSTG_RESOURCES:
            return modifyStatement(step);
        case HX_SIZE:
        case HX_SHAPE:
        case HX_CONNECTIVITY:
        case HX_BLOCK:
        case HX_ROTATE:
        case HX_REQUIREMENTS:
        case HX_NODE_CONFIGURATION:
            return modifyHalvex(step);
        default:
            break;
    }
    return Outcome();
}

void ModifyJobInboundTransaction::requeue(cmStep *step,
                                          const std::function<void(cmStep *)> &change) {
    // The step leaves the queues before change runs and returns after it, so nothing is filed
    // under a value that is being altered. The callback must not queue or dequeue the step itself.
    cm::thecm->dequeue_step(step);
    // The flag tells whether the step was admitted as queued, and each case has its own removal
    // from the user and group records.
    if (step->cmStepFlags() & cmStep::QUEUED_STEP)
        step->dequeue_usergroup();
    else
        step->dequeue_usergroup_notqueued();
    change(step);
    // Admission comes before filing, the order that modifyClass() and releaseModifyHold() keep
    // too.
    cm::thecm->add_to_user(step);
    cm::thecm->enqueue_step(step);
    cm::thecm->inbound_updated_queue = 1;
    step->recreate_step_vector = 1;
}

ModifyJobInboundTransaction::Outcome ModifyJobInboundTransaction::modifyPreemptable(cmStep *step) {
    // Only 0 and 1 have an effect. Another value, or a 0 for a step that is not preemptable,
    // changes nothing and is still forwarded as a success.
    const int wanted = intValue(0);
    if (wanted == 1) {
        if (step->isDstgStep()) {
            dprintfx(DBG_ALWAYS,
                     "Step %s cannot be made preemptable because it is data stage step\n",
                     step->id());
            return refusal(-34);
        }
        if (step->stepVars().checkpoint() != CHECKPOINT_NO) {
            dprintfx(DBG_ALWAYS,
                     "Step %s cannot be made preemptable because it is checkpointable step\n",
                     step->id());
            return refusal(-34);
        }
        step->isPreemptable(1);
    } else if (wanted == 0 && step->isPreemptable()) {
        // Only a running step can reach into a reservation.
        if (step->overlapWithReservation(0)) {
            dprintfx(DBG_ALWAYS,
                     "Step %s can not be made non preemptable because overlaps with an existing "
                     "reservation\n",
                     step->id());
            return refusal(-21);
        }
        step->isPreemptable(0);
    }
    return Outcome();
}

ModifyJobInboundTransaction::Outcome ModifyJobInboundTransaction::modifySysprio(cmStep *step) {
    const int prio = intValue(0);
    dprintfx(DBG_DETAIL, "Modify SYSPRIO to be a fixed value %d\n", prio);
    requeue(step, [prio](cmStep *s) {
        // The previous priority is replaced only by a real change. With 50 in force, a request for
        // 70 stores 50 as the previous one; a second request for 70 leaves that 50 in place
        // instead of overwriting it with 70.
        if (prio != s->queueSysprio()) {
            s->previousQueueSysprio(s->queueSysprio());
            s->queueSysprio(prio);
        }
        // Set even when the number stays the same, since the request also turns a calculated
        // priority into a fixed one.
        s->setSysprioFixed();
        s->sysprio(prio);
    });
    return Outcome();
}

ModifyJobInboundTransaction::Outcome ModifyJobInboundTransaction::modifyStartdate(cmStep *step) {
    const time_t date = static_cast<time_t>(intValue(0));
    dprintfx(DBG_DETAIL, "Modify the startdate of step %s from %lld to %lld.\n", step->id(),
             static_cast<long long>(step->stepVars().startdate()), static_cast<long long>(date));
    // The date changes while the step is out of the queues, so admission and filing both work with
    // the new one.
    requeue(step, [date](cmStep *s) { s->stepVars().startdate(date); });
    return Outcome();
}

// This does the work of requeue() itself, because the step also moves from one class's records and
// counters to another's. The old counters must be lowered before the pointers change, and the new
// pointers must be set before the step is admitted again.
ModifyJobInboundTransaction::Outcome ModifyJobInboundTransaction::modifyClass(cmStep *step) {
    const string wanted = textValue(0);
    dprintfx(DBG_DETAIL, "Modify JOB_CLASS to be %s\n", wanted.c_str());
    const string &current = step->stepVars().jobClass();
    // A step can neither enter nor leave the data stage class by a request; both directions give
    // -33.
    if (current == DATA_STAGE_CLASS || wanted == DATA_STAGE_CLASS) {
        dprintfx(DBG_ALWAYS, "Class \"%s\" cannot be changed to \"%s\"\n", current.c_str(),
                 wanted.c_str());
        return refusal(-33);
    }
    // Both checks run; the user's refusal is the one reported.
    Outcome refused;
    const string &group = step->stepVars().group();
    if (!parse_group_in_class(group.c_str(), wanted.c_str())) {
        dprintfx(DBG_ALWAYS, "Class \"%s\" is not valid for group \"%s\".\n", wanted.c_str(),
                 group.c_str());
        refused = refusal(-18);
        // The reply names the group here, and the user below, in place of the step.
        refused.who = group;
    }
    const string user = step->cm_job != nullptr ? step->cm_job->credentialUser() : string();
    if (!parse_user_in_class(user.c_str(), wanted.c_str())) {
        dprintfx(DBG_ALWAYS, "Class \"%s\" is not valid for user \"%s\".\n", wanted.c_str(),
                 user.c_str());
        refused = refusal(-17);
        refused.who = user;
    }
    if (refused.code != 0) return refused;
    // Looked up before anything changes: a class without a stanza leaves
    // the step where it was.
    auto *stanza = static_cast<ZvClass *>(ZvConfig::get_stanza(wanted.c_str(), ZV_ClassType));
    // A class without a stanza is answered like one the user may not use, with -17 and the user's
    // name.
    if (stanza == nullptr) {
        dprintfx(DBG_ALWAYS, "%s: Unable to find class stanza.\n", FUNCTION);
        refused = refusal(-17);
        refused.who = user;
        return refused;
    }
    BTreeManager<ClassRec, char> &classes = cm::thecm->classpath;
    // Held for the look-up alone; the record found is used further down under the queues lock.
    ZV_LOCK_WRITE(classes.lock, "classpath");
    ClassRec *class_rec = classes.do_get(wanted.c_str());
    ZV_LOCK_RELEASE(classes.lock, "classpath");

    showClassQueues(step, "queues before changing class name:\n");
    cm::thecm->dequeue_step(step);
    // Kept because uclass_rec is overwritten below, while the old record is still needed for its
    // counters and for the limit check at the end.
    AuxClassRec *old = step->uclass_rec;
    // Saved now, as the removal and the new admission may change the flag, and the count is moved
    // only if the step was queued both before and after.
    const bool queued = (step->cmStepFlags() & cmStep::QUEUED_STEP) != 0;
    if (queued) {
        step->dequeue_usergroup();
        old->decrementStepsQueued();
    } else {
        // A step that is not queued still counts in its old class when it is dependent and has no
        // max-queued mark, and then in two counters. A dependent step with the user's mark, for
        // example, lowers neither. This is worked out before the removal below.
        const bool counted = step->dependentStep() && (step->flags() & MAX_QUEUED_FLAGS) == 0;
        step->dequeue_usergroup_notqueued();
        if (counted) {
            old->decrementStepsQueued();
            old->decrementDependentStepsQueued();
        }
    }
    step->stepVars().jobClass(wanted.c_str());
    // The three records must agree on the new class before add_to_user() runs, since the
    // class-user and class-group records are found through class_rec.
    step->class_rec = class_rec;
    step->uclass_rec = step->user_rec->get_uclass(class_rec);
    step->gclass_rec = step->group_rec->get_gclass(class_rec);
    step->setStripingWithMinNetworks(stanza->get_striping_with_min_networks());
    // Set before calculate_sysprio(), so that the calculation can take the new class's priority
    // into account.
    step->classSysprio(stanza->get_priority());
    stanza->rel_ref(FUNCTION);

    const int prio = step->calculate_sysprio();
    // As in modifySysprio(), an equal result leaves the previous priority alone.
    if (prio != step->queueSysprio()) {
        step->previousQueueSysprio(step->queueSysprio());
        step->queueSysprio(prio);
    }
    step->sysprio(prio);
    cm::thecm->add_to_user(step);
    // Admission counts a queued step only when it first enters: the count
    // moves with it to the new class.
    if (queued && (step->cmStepFlags() & cmStep::QUEUED_STEP) != 0)
        step->uclass_rec->incrementStepsQueued();
    cm::thecm->enqueue_step(step);
    // The step's departure may have brought the old record back under its limit, so the check
    // comes after the counters were lowered.
    if (old->isMaxQueued() && old->test_maxqueued(1)) old->check_maxqueued();
    showClassQueues(step, "queues after changing class name:\n");
    cm::thecm->inbound_updated_queue = 1;
    step->recreate_step_vector = 1;
    return Outcome();
}

ModifyJobInboundTransaction::Outcome ModifyJobInboundTransaction::modifyClusterOption(
    cmStep *step) {
    const string wanted = textValue(0);
    dprintfx(DBG_DETAIL, "Modify CLUSTER_OPTION to be %s\n", wanted.c_str());
    // Upper and lower case count as the same. An equal value is a success that is not forwarded,
    // and it returns before the checks below, so repeating the current setting is not refused.
    if (strcasecmpx(wanted.c_str(), step->stepVars().clusterOption().c_str()) == 0) {
        dprintfx(DBG_DETAIL,
                 "Do nothing, because the specified cluster option is the same with current "
                 "setting.\n");
        return unchanged();
    }
    std::unique_ptr<ZvError> error;
    string text;
    // "none" is the one value a step can be changed to; anything else that differs from the
    // current setting is refused.
    if (strcasecmpx(wanted.c_str(), "none") != 0) {
        dprintfToBuf(text, 2, 206,
                     "%1$s: 7315-577 %2$s is not a valid value for the keyword %3$s.\n",
                     dprintf_command(), wanted.c_str(), "CLUSTER_OPTION");
        error = std::make_unique<ZvError>(text);
    } else if (step->stepVars().scaleAcross()) {
        ZvCluster *cluster = ZvConfig::this_cluster;
        ZvMCluster *own = cluster != nullptr ? cluster->getMCluster() : nullptr;
        const bool main = own != nullptr && own->get_main_scale_across_cluster();
        // The answer is already in main, so the reference is given back before any way out.
        if (own != nullptr) own->rel_ref(FUNCTION);
        // Either is enough to refuse: this cluster is the main scale-across cluster, or the step's
        // job is marked as distributed.
        if (main || (step->cm_job != nullptr && step->cm_job->isDistribute())) {
            dprintfToBuf(text, 40, 41,
                         "%1$s: 7315-988 The cluster_option cannot be modified for a scale-across "
                         "job step when the scheduling cluster for the job step is the main "
                         "cluster.\n",
                         dprintf_command());
            error = std::make_unique<ZvError>(text);
        }
    }
    if (error != nullptr) {
        dprintfx(DBG_ALWAYS, "Cannot change %s of step %s \n", modifyKeyword(CmdT), step->id());
        Outcome o = refusal(-30);
        o.message = error->text();
        return o;
    }
    step->stepVars().clusterOption(wanted.c_str());
    // The option and the scale-across mark are changed together; with the mark left set, the step
    // would still count as scale-across under an option of "none".
    step->stepVars().clearScaleAcross();
    return Outcome();
}

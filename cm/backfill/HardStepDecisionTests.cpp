// The backfill cycle's decision for one step, in its order of tests:
// skipped, started now, started by preemption, made a top dog, or left
// waiting with what job queries show of it.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "cm/backfill/Hard.h"
#include "cm/backfill/ResourceAllocation.h"
#include "cm/core/cm.h"
#include "cm/place/Accumulator.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/queue/ClassRec.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/DstgSchedHelper.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/job/StepScheduleResult.h"
#include "lib/reservation/RecurringSchedule.h"
#include "lib/reservation/ReservationCodes.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/CString.h"
#include "lib/util/VirtualSpaces.h"

namespace {

const char *const NOW_TEXT = "Not enough resources to start now.\n";

// The present of the cycle: the time of the first virtual space.
time_t present() {
    // Space 0 is named outright, so the answer does not depend on which space an earlier search
    // left current.
    return virtual_spaces().getTimeAtVirtualSpace(0);
}

// Whether the cluster takes part in a scale-across configuration.
bool scaleAcrossEnvironment(ZvCluster *cluster) {
    if (cluster->get_multicluster() == 0) return false;
    ZvMCluster *own = cluster->getMCluster();
    if (own == nullptr) return false;
    // Only the multicluster's existence matters, so the reference that came with it is given back
    // at once.
    own->rel_ref(__PRETTY_FUNCTION__);
    return true;
}

// The text up to its first NUL without its line breaks, for a RAS record:
// made in one pass, not a character appended at a time.
string oneLine(const string &text) {
    std::string line(text.c_str());
    // Line breaks are dropped and no space takes their place: "now.\nThis" becomes "now.This".
    line.erase(std::remove(line.begin(), line.end(), '\n'), line.end());
    return string(line.c_str(), static_cast<int>(line.size()));
}

// Whether a step of the job stages data or depends on staged data.
bool jobStagesData(cmStep *step) {
    cmJob *job = step->cm_job;
    if (job == nullptr) return false;
    Job::step_cursor_t link = nullptr;
    // The whole job is searched, so a step that stages nothing itself still counts when another
    // step of its job does.
    for (JobStep *s = job->getFirstJobStep(link); s != nullptr; s = job->getNextJobStep(link)) {
        const StepVars &vars = s->stepVars();
        if (vars.dstginStep() || vars.dstgoutStep() || vars.isDstgDependentFlagSet()) return true;
    }
    return false;
}

// Applies change to the step, or to every step of its coscheduled set.
template <class Change>
void onStepOrSet(cmStep *step, Change change) {
    // A step flagged as coscheduled but without a job record is treated as a single step.
    if (!step->stepVars().coschedule() || step->cm_job == nullptr) {
        change(step);
        return;
    }
    cmJob::step_cursor_t link = nullptr;
    for (cmStep *s = step->cm_job->getFirstCoscheduleStep(link); s != nullptr;
         s = step->cm_job->getNextCoscheduleStep(link))
        change(s);
}

// The caller's promotable read lock on the step is promoted around the
// preemption record's change, beyond the lock analysis.
void recordResumePlan(cmStep *step, time_t preemptor_end) NO_THREAD_SAFETY_ANALYSIS {
    // The caller must already hold the step's lock, since promotion works on a held lock; the
    // demotion at the end restores it.
    ZV_STEP_LOCK_PROMOTE(step->stepLock(), step->id());
    step->preemptor = "N/A";
    step->preempted_time = Clock::current()->now();
    // A step resumed now gets the present time here, while one planned as a top dog gets its
    // planned start.
    step->preemptor_end_time = preemptor_end;
    step->pmpt_state = cmStep::PM;
    step->pmpt_event = cmStep::R;
    step->generatePreemptionLog();
    ZV_STEP_LOCK_DEMOTE(step->stepLock(), step->id());
}

// Hands the step to the start and preempt collection, which starts it or
// waits for its victims. The pass holds the collection's lock (for read,
// or for write once a placement exchanged it), beyond the lock analysis.
void startNow(JobStartPreemptCollection *collection, cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    collection->addStartingCMStep(step);
}

// The step's summary RAS record of the decision: made when dispatching
// messages are on, printed and let go at every end of the decision.
class ScheduleSummary {
public:
    explicit ScheduleSummary(cmStep *s) : step(s) {
        // With dispatching messages off no record is made, and the other methods do nothing as
        // long as the pointer is null.
        if (!RASModule::getDefRASModule()->isEnabledDP()) return;
        // A record left from an earlier decision is freed before its pointer is overwritten.
        delete step->sumRASMsg;
        step->sumRASMsg = new RASMsg(RAS_INFO);
        step->sumRASMsg->setSubject("cycle %d step %s schedule process summary", cm::thecm->cycle,
                                    step->id());
        step->sumRASMsg->setJobStepID(step->id());
        step->clearextraRASMsg();
    }
    // Runs at every return from the decision, so no exit has to print the record itself. The
    // pointer is cleared after the delete because the step outlives this object.
    ~ScheduleSummary() {
        if (step->sumRASMsg == nullptr) return;
        RASModule::getDefRASModule()->printMsg(step->sumRASMsg, "do_dispatching_schedule_step",
                                               __LINE__);
        delete step->sumRASMsg;
        step->sumRASMsg = nullptr;
    }
    ScheduleSummary(const ScheduleSummary &) = delete;
    ScheduleSummary &operator=(const ScheduleSummary &) = delete;

    // The format is argument 2 because the object itself counts as argument 1.
    void add(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        if (step->sumRASMsg == nullptr) return;
        string text;
        va_list ap;
        va_start(ap, format);
        RASMsg::formatString(text, format, ap);
        va_end(ap);
        // The finished text goes through "%s", so a percent sign inside it is not read as a format
        // again.
        step->sumRASMsg->appendRawData("%s", text.c_str());
    }
    // What the placement left for the record, taken once.
    void takeExtra() {
        // Clearing the text after it is appended keeps a second call from adding it twice.
        if (step->sumRASMsg == nullptr || step->extraRASMsg().empty()) return;
        step->sumRASMsg->appendRawData("%s", step->extraRASMsg().c_str());
        step->clearextraRASMsg();
    }

private:
    cmStep *step;
};

// The top dogs now recorded, for the log.
void logTopDogs(ScheduleSummary &summary) {
    cm *process = cm::thecm;
    const int count = process->countOfTopDogs();
    if (count == 0) {
        dprintfx(DBG_SCHEDULE, "BF PR: There are no top_dogs yet.\n");
        return;
    }
    summary.add(">:there are %d total top-dogs active", count);
    if (dprintf_flag_is_set(DBG_DETAIL)) {
        const int spaces = virtual_spaces().getNumberVirtualSpaces();
        SimpleVector<ResourceAllocation *> &list = process->resource_allocation_list;
        for (int i = 0; i < list.size(); i++) {
            auto *td = dynamic_cast<TopDog *>(list[i]);
            // The list may hold other kinds of allocation. They are skipped, so the indexes logged
            // are places in the whole list and can have gaps.
            if (td == nullptr) continue;
            string amounts;
            for (int v = 0; v < spaces; v++) {
                // Sixteen bytes hold the longest 32-bit number, 11 characters with its sign, and
                // the NUL.
                char number[16];
                snprintf(number, sizeof number, "%d", td->instances.getVirtual(v));
                // The amounts are joined without a separator: 1, 0 and 2 in three spaces read as
                // 102.
                amounts += number;
            }
            dprintfx(DBG_DETAIL,
                     "BF PR: resource_allocation_list[%d](TopDog) %s is %s at vs %d time %d\n", i,
                     amounts.c_str(), td->cm_step->id(), td->virtual_space,
                     static_cast<int>(td->start_time));
        }
    } else {
        dprintfx(DBG_SCHEDULE, "BF PR: there are %d total top-dogs active.\n", count);
    }
}

}  // namespace

// Works through the outcomes in order, and the first that applies ends the decision: skips and
// refusals, a start in virtual space 0, a start by preemption, a top dog, and last the messages
// for a step left waiting. The caller must hold the step's lock, because recordResumePlan promotes
// it. The two container tests return before the summary exists; from there on, every return prints
// it when there is one.
void Hard::decideStep(cmStep *step, int index, cmReservation *reservation) {
    JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();
    cm *process = cm::thecm;
    ZvCluster *cluster = ZvConfig::this_cluster;
    // Taken once, so that whichever exit stamps the step uses the time at which its decision
    // began.
    time_t now = present();
    dprintfx(DBG_SCHEDULE, "BF PR: do_dispatching considering %s\n", step->id());
    steps_considered++;

    const string &flex_id = step->flexibleReservationId();
    // Catches a container step with no reservation id and also any step whose id is still the word
    // FLEXRES. This exit does not set the considered-at stamp.
    if ((step->isContainerStep() && flex_id.empty()) ||
        strcasecmpx(flex_id.c_str(), "FLEXRES") == 0) {
        const string text =
            "This container step can not be scheduled until its corresponding flexible "
            "reservation is known. \n";
        SchedulingReasons::addReason(text);
        setQueryMessage(step, text, true);
        dprintfx(DBG_SCHEDULE,
                 "BF PR: do_dispatching skipping container job step,%s, with no flexible "
                 "reservation id set.\n",
                 step->id());
        return;
    }
    // Down nodes are checked only for a container step that asks for it, and a result above zero
    // ends the decision.
    if (step->isContainerStep() && step->downNodeRequest() != 0 && VerifyDownNodes(step) > 0) {
        setConsideredAt(step, now);
        return;
    }

    ScheduleSummary summary(step);
    const bool scale_across = step->scaleAcross();
    // A scale-across step that is already a top dog is not skipped here but goes on to the tests
    // below.
    if (step->isTopDog() && !scale_across) {
        dprintfx(DBG_SCHEDULE,
                 "BF PR: do_dispatching skipping step %s because it is already a top dog.\n",
                 step->id());
        summary.add(">:skipping step %s because it is already a top dog", step->id());
        return;
    }

    // The old result and query data are cleared only now, so a step skipped above as a top dog
    // keeps what queries already show of it.
    StepScheduleResult::setupScheduleResult(step);
    StepScheduleResult::setCurrentPhase(STATIC_PHASE);
    clearQueryData(step);
    SchedulingReasons::clear();  // what an earlier step left among the reasons
    // An earlier step's search may have left another space current, and the virtual amounts read
    // below depend on it.
    virtual_spaces().setCurrentVirtualSpace(0);

    const bool main_cluster = cluster->isScaleAcrossMain() != 0;
    const char *refusal = nullptr;
    // The main cluster takes scale-across steps only. Another cluster takes such a step only if it
    // is set up for them and the step's job is a distributed one.
    if (main_cluster) {
        if (!scale_across)
            refusal =
                "This is not a scale-across step. The main cluster does not schedule non "
                "scale-across steps.\n";
    } else if (scale_across) {
        if (!scaleAcrossEnvironment(cluster))
            refusal =
                "This is a scale-across step but the current configuration does not support "
                "scale-across scheduling.\n";
        else if (step->cm_job == nullptr || !step->cm_job->isDistribute())
            refusal =
                "This is a scale-across step but the scheduling cluster is not the main cluster.\n";
    }
    if (refusal != nullptr) {
        // Each refusal text ends in its own line break, so the format adds none.
        dprintfx(DBG_SCHEDULE, "SA: Skipping step %s. %s", step->id(), refusal);
        summary.add(">:skipping step %s. %s", step->id(), refusal);
        SchedulingReasons::addReason(refusal);
        setQueryMessage(step, refusal, true);
        setConsideredAt(step, now);
        return;
    }

    // This step has been scheduled and just waits for its start; placing it again would schedule
    // it twice.
    if (step->waitingOnIdleQueue() != 0) {
        dprintfx(DBG_SCHEDULE, "BF PR: step %s is on the JobStartPreemptCollection, skipping it.\n",
                 step->id());
        summary.add(
            ">:step %s has already been scheduled but still has not been started due to "
            "delayed start, so its just waiting to be started, then skip it",
            step->id());
        return;
    }
    // Tested before the general state check, so this expected state is logged at the schedule
    // level and not reported as a surprise.
    if (step->state() == STATE_PREEMPT_PENDING) {
        dprintfx(DBG_SCHEDULE,
                 "BF PR: do_dispatching_schedule_step(%s) skipping this PREEMPT_PENDING step.\n",
                 step->id());
        summary.add(">:skipping step %s because it is in PREEMPT_PENDING state. ", step->id());
        return;
    }
    // Past this point the step is either PREEMPTED or IDLE, which is what lets one flag, resume,
    // tell the two cases apart below.
    if (step->state() != STATE_PREEMPTED && step->state() != STATE_IDLE) {
        const char *state = Step::stateName(step->state());
        dprintfx(DBG_ALWAYS,
                 "BF PR: do_dispatching expected step in PREEMPTED or IDLE state, but got step in "
                 "state %s; ignoring this step\n",
                 state);
        summary.add(
            ">:expected step %s in PREEMPTED or IDLE state, but got step in state %s; "
            "ignoring this step",
            step->id(), state);
        return;
    }
    const bool resume = step->state() == STATE_PREEMPTED;

    // Ends early when neither a start nor a top dog is possible: no machine is available for work
    // or for staging, and the top dogs are at their limit, such as 2 of 2. A step whose class has
    // a preempt_class still goes on, because preemption may free machines for it.
    if (machines_avail == 0 && dstg_machines_avail == 0 &&
        process->countOfTopDogs() >= process->max_top_dogs && !(scale_across && step->isTopDog()) &&
        (step->class_rec == nullptr || step->class_rec->preempt_class == nullptr) &&
        !main_cluster) {
        dprintfx(DBG_ALWAYS, "There are no machines with available initiators, skipping step %s.\n",
                 step->id());
        string text;
        dprintfToBuf(
            text, "This step can not become a top-dog. Global MAX_TOP_DOGS limit of %d reached.\n",
            process->max_top_dogs);
        addStaticReasons(step);
        setQueryMessage(step, string(NOW_TEXT) + text, false);
        setConsideredAt(step, now);
        summary.add(">:%s", oneLine(string(NOW_TEXT) + text).c_str());
        return;
    }

    const int threshold = cluster->get_sysprio_threshold_to_ignore_step();
    // Only a priority strictly below the threshold is skipped: with a threshold of -100, a step at
    // -100 goes on and one at -101 does not.
    if (step->queueSysprio() < threshold) {
        string text;
        dprintfToBuf(
            text,
            "Step %s can not be run because its q_sysprio (%d) is below the threshold (%d) "
            "specified by the SYSPRIO_THRESHOLD_TO_IGNORE_STEP keyword.\n",
            step->id(), step->queueSysprio(), threshold);
        dprintfx(DBG_SCHEDULE, "%s", text.c_str());
        setQueryMessage(step, text, true);
        setConsideredAt(step, now);
        summary.add(">:%s", oneLine(text).c_str());
        return;
    }

    // The change stays on the step, so soft_bound further down is false for it.
    if (step->recurring() != 0 && step->getReservationBindingMethod() == RESERVATION_BIND_SOFT)
        step->setReservationBindingMethod(RESERVATION_BIND_FIRM);
    if (!arrivedOccurrenceDispatchingTime(step, reservation)) {
        // The reservation cannot be null here, since the occurrence test answers true for a null
        // one.
        summary.add(">:not arrival at correct occurrence(%s)", reservation->getReservationID());
        return;
    }

    logTopDogs(summary);
    dprintfx(DBG_SCHEDULE, "Looking at step %s\n", step->id());
    cluster->getResourceList().initResolveResources();
    // The reservation comes with a reference, released as soon as its resources are reset.
    if (cmReservation *with_fr = step->getCurrentReservationWithFR()) {
        with_fr->getResourceList().initResolveResources();
        with_fr->rel_ref(__PRETTY_FUNCTION__);
    }
    process->lockMachineNumber("do_dispatching_schedule_step");
    // Copied under its lock, so the log line and the comparison below see the same number.
    const int numbered = process->MachineNumber;
    process->unlockMachineNumber("do_dispatching_schedule_step");
    dprintfx(DBG_SCHEDULE,
             "step %s's machine # %d, cmMachine's # %d, map time %d, domain_changed time %d\n",
             step->id(), step->MachineNumber, numbered, step->map_create_time,
             static_cast<int>(domain_changed.load()));

    if (resume) {
        dprintfx(DBG_SCHEDULE, "step %s is PREEMPTED.\n", step->id());
        summary.add(">:step %s is PREEMPTED", step->id());
    } else {
        // The map is rebuilt if machines were numbered since, if a rebuild was asked for, or if it
        // is not newer than the last domain change. Equal times rebuild too: a map made at 500 may
        // have missed a change at 500.
        if (step->MachineNumber < numbered || step->recreate_step_vector > 0 ||
            static_cast<time_t>(step->map_create_time) <= domain_changed.load())
            create_vector_map(step, 0);
        // Without a usable machine the step stops here, except on the main cluster, which goes on.
        if (step->machine_usable == 0 && !main_cluster) {
            addStaticReasons(step);
            setConsideredAt(step, now);
            summary.add(">:There is no usable machines in ideal space.");
            return;
        }
    }

    dprintfx(DBG_SCHEDULE, "Scheduling step %s, index %d, NumberOfBits %d\n", step->id(), index,
             NumberOfBits);
    if (StepScheduleResult::current() != nullptr)
        StepScheduleResult::setCurrentPhase(DYNAMIC_PHASE);

    const bool coscheduled = step->stepVars().coschedule();
    Accumulator *solution = nullptr;
    // A coscheduled step asks about its whole set. If the answer is no, solution stays null and
    // the code goes on to the later outcomes.
    if (coscheduled ? step->coscheduleStepStartable() : step->preemptedStepStartable()) {
        if (coscheduled)
            step->turnOnScheduleForNowOnCoscheduleStep();
        else
            step->turnOnScheduleForNow();
        // A flag and not a return, because schedule-for-now has been turned on and must be turned
        // off again on every path.
        bool handled = false;
        if (scale_across) {
            setQueryMessage(step, step->distributeJobMessages(), true);
            dprintfx(DBG_ALWAYS,
                     "SA: scheduling scale-across step %s is not built yet; it waits.\n",
                     step->id());
            string report;
            SchedulingReasons::getReport(report);
            setQueryMessage(step, report, false);
            setConsideredAt(step, now);
            handled = true;
        } else if (jobStagesData(step) && DstgSchedHelper::theInstance()->checkScheduleDstgStep(
                                              step) != DstgSchedHelper::SCHEDULE_STEP) {
            handled = true;
        } else {
            // The solution comes with a reference, which is given back after the start below.
            solution = schedule_step(step, 0);
        }
        if (coscheduled)
            step->turnOffScheduleForNowOnCoscheduleStep();
        else
            step->turnOffScheduleForNow();
        // Done before the early return, so the record also gets the extra text of a step that was
        // handled without a placement.
        summary.takeExtra();
        if (handled) return;
    }

    if (solution != nullptr) {
        // A resumed step does not take the solution's assignment; its preemption record is updated
        // instead. A new step is assigned to the solution and keeps it for the job start.
        if (resume) {
            onStepOrSet(step, [](cmStep *s) {
                s->setPreemptedResume(false);
                s->preemptingStepId("");
            });
            recordResumePlan(step, Clock::current()->now());
        } else {
            virtual_assign_step(step, solution);
            step->setAccForJobStart(solution);
        }
        // The step is handed over before the solution's reference is released, so the solution is
        // still held during the call.
        startNow(collection, step);
        solution->rel_ref("after step was started");
        return;
    }

    if (resume && coscheduled)
        onStepOrSet(step, [](cmStep *s) {
            // After a failed resume only the steps still marked as resumed are reset, where the
            // successful start above clears the mark on every one.
            if (!s->getPreemptedResume()) return;
            s->setPreemptedResume(false);
            s->emptyPreemptedStep();
        });
    // Handed over in parts: the report runs to hundreds of kilobytes, the
    // same for many refused steps.
    const std::vector<std::shared_ptr<const string>> now_text =
        SchedulingReasons::takeReport(NOW_TEXT);
    const PmptSupType support = cluster->get_preemption_support_type();
    const bool preemption = support != PMPT_SUP_NOT_SET && support != PMPT_SUP_NONE;
    dprintfx(
        DBG_SCHEDULE, "BF PR: NO SOLUTION IN V0 :-(. %s\n",
        preemption ? "Trying preemption, then top-dog" : "Preemption not enabled. Trying top-dog");

    // Preemption is tried before a top dog because it can start the step in this cycle. When it
    // succeeds, the decision ends without a waiting message or a considered-at stamp.
    if (preemption && !scale_across && step->preemptedStepStartable() && preemptStep(step)) return;

    ClassRec *cls = step->class_rec;
    const bool soft_bound = step->getReservationBindingMethod() == RESERVATION_BIND_SOFT;
    // Both limits must leave room: with a class limit of 3 and 3 top dogs in the class, the step
    // is refused even if the global count is low.
    const bool global_room = process->countOfTopDogs() < process->max_top_dogs;
    // A class without MAX_TOP_DOGS of its own (negative) sets no limit.
    const bool class_room =
        cls == nullptr || cls->max_top_dogs < 0 || cls->total_top_dogs < cls->max_top_dogs;
    // A step with a reservation or a soft binding does not become a top dog, whatever room there
    // is.
    if (reservation == nullptr && !soft_bound && global_room && class_room) {
        StepScheduleResult::setCurrentPhase(DYNAMIC_TOPDOG_PHASE);
        TopDog *td = compute_top_dog_start_time(step);
        string text;
        if (td == nullptr) {
            text = "Not enough resources for this step as top-dog.\n";
            SchedulingReasons::getReport(text);
        } else {
            // The plan's end time is the top dog's start, so the record shows when the preempted
            // step is expected back.
            if (resume) recordResumePlan(step, td->getStartTime());
            dprintfToBuf(text, "This%s step is a top-dog.\n", coscheduled ? " coschedule" : "");
        }
        addStaticReasons(step);
        // The reasons against starting now are set before the top-dog outcome, so queries get
        // both.
        setQueryMessage(step, now_text);
        setQueryMessage(step, text, false);
        setConsideredAt(step, now);
        summary.add(">:%s", text.c_str());
        return;
    }

    string reason;
    // Only the first cause that applies is named, in the order global limit, class limit,
    // reservation. A soft-bound step with room and no reservation matches none of them, and its
    // reason stays empty.
    if (!global_room)
        dprintfToBuf(
            reason,
            "This step can not become a top-dog. Global MAX_TOP_DOGS limit of %d reached.\n",
            process->max_top_dogs);
    else if (!class_room)
        dprintfToBuf(
            reason,
            "This step can not become a top-dog. MAX_TOP_DOGS limit of %d reached for class "
            "\"%s\".\n",
            cls->max_top_dogs, cls->name);
    else if (reservation != nullptr)
        reason =
            "This step can not become a top-dog. No top-dogs are allowed for "
            "reservation-firm-bound steps.\n";
    if (!reason.empty()) dprintfx(DBG_SCHEDULE, "BF PR: %s", reason.c_str());
    dprintfx(DBG_SCHEDULE, "BF PR: Not enough resources for %s\n", step->id());
    const string backfill_text = "Not enough resources for this step to be backfilled.\n";
    addStaticReasons(step);
    setQueryMessage(step, now_text);
    setQueryMessage(step, backfill_text, false);
    setQueryMessage(step, reason, false);
    setConsideredAt(step, now);
    summary.add(">:%s", oneLine(backfill_text + reason).c_str());
}

// Tries to start the step by preempting others and answers whether it did. With dispatching
// messages on, it wraps the attempt in a RAS record of its own, which lives on the step for the
// length of the call.
bool Hard::preemptStep(cmStep *step) {
    RASMsg *msg = nullptr;
    if (RASModule::getDefRASModule()->isEnabledDP()) {
        delete step->preemptRASMsg;
        // The step's pointer is set before the attempt, so code that runs during it can add to the
        // record.
        msg = step->preemptRASMsg = new RASMsg(RAS_INFO);
        msg->setSubject("cycle %d step %s preempt summary", cm::thecm->cycle, step->id());
        msg->setJobStepID(step->id());
    }
    const bool started = schedule_step_using_preemption(step);
    // The outcome is added to the subject first, because that subject is then copied into the
    // step's summary and printed.
    if (msg != nullptr) {
        msg->appendSubject(started ? " Successful" : " Failure");
        if (step->sumRASMsg != nullptr) step->sumRASMsg->appendRawData(">:%s", msg->_msg.subject);
        RASModule::getDefRASModule()->printMsg(msg, "do_dispatching_schedule_step", __LINE__);
        // The local msg and the step's pointer name the same record, so the pointer is cleared to
        // keep the next attempt from deleting it again.
        delete msg;
        step->preemptRASMsg = nullptr;
    }
    return started;
}

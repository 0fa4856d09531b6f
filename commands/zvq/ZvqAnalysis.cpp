/*
 * Explains for each selected step why it has not started. Process_ZVQDS_Query asks the central
 * manager for the jobs, turns each one into a record and passes its steps one by one to the banner
 * and to Analyse_ZVQDS_Step. That function sorts by step state: steps that are not waiting and
 * deferred steps get a short text, the others the negotiation reasons followed by the scheduler's
 * view. The reasons come from a priority table over the step's flag word, and their outcome
 * decides whether the plain waiting line is still needed at the end.
 */
#include "commands/zvq/ZvqAnalysis.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "commands/cmdutil/ToolFrame.h"
#include "commands/zvq/ZvqHelpers.h"
#include "commands/zvq/ZvqState.h"
#include "commands/zvq/ZvqStepStatus.h"
#include "commands/zvq/ZvqTextBuilders.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvError.h"
#include "lib/job/Job.h"
#include "lib/job/Step.h"
#include "lib/util/CString.h"
#include "lib/util/NLSTime.h"
#include "platform/zvapi/api/QueryObject.h"
#include "platform/zvapi/api/ZvQuery.h"

namespace {

// With DBG_CATALOG a call passes a message set and number before the text; with PLAIN the text
// comes straight after the flags. Changing one constant for the other means changing the arguments
// too.
constexpr uint64_t MSG = DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG;
constexpr uint64_t PLAIN = DBG_ALWAYS | DBG_NOHEADER;

// What the analysis asks of each step when it prints no long listing.
constexpr ZV_Specification ANALYSIS_ATTRIBUTES[] = {
    ZV_VarJobJobId,
    ZV_VarJobNumber,
    ZV_VarJobSteps,
    ZV_VarJobStepNumber,
    ZV_VarJobCredential,
    ZV_VarCredUname,
    ZV_VarStepState,
    ZV_VarJobStepStepVars,
    ZV_VarStepMessages,
    ZV_VarStepScheduleResult,
    ZV_VarStepFlags,
    ZV_VarStepDependency,
    ZV_VarStepReservationId,
    ZV_VarStepRequestedReservationId,
    ZV_VarStepPreemptWaitList,
    ZV_VarStepIsTopDog,
    ZV_VarStepConsideredAt,
    ZV_VarEstimatedStartTime,
    ZV_VarStepVarsClusterOption,
    ZV_VarStepVarsFlags,
    ZV_VarStepVarsStartDate,
};

// A text of several lines, each printed as a line of its own, so that
// its line ends are not taken for an argument's control characters.
void printLines(const std::string &text) {
    size_t start = 0;
    // For "\nab\n" the first round finds the line end at 0 and prints an empty line, the second
    // prints "ab" and sets start to 4, the size, which ends the loop. A closing line end therefore
    // adds no extra empty line, and an empty text prints nothing.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line end runs to the end of the text.
        if (end == std::string::npos) end = text.size();
        dprintfx(PLAIN, "%s\n", text.substr(start, end - start).c_str());
        start = end + 1;
    }
}

void printStateLine(ZVQ_STEP *step) {
    // The two counters are there because GetStepStatus takes them; their values are not used here.
    int active = 0;
    int idle = 0;
    dprintfx(PLAIN, "Step state                       : %1$s\n",
             GetStepStatus(step->status, step->flags, STEP_STATUS_LONG, active, idle,
                           step->psid.c_str()));
}

const char *ownerOf(Step &step) {
    Job *job = step.job();
    // An empty text stands in for a missing job, so the result can be passed to a %s without a
    // check.
    return job != nullptr ? job->credentialUser().c_str() : "";
}

// The first reason of the table that fits the step's state and flag word,
// into text; text stays empty when none does.
void negotiatorReason(Step &step, string &text) {
    // The order of the tests is the priority: only one reason is given even when several flags are
    // set. A new flag must be placed where it should win or lose against its neighbours.
    const int flags = step.flags();
    auto has = [flags](int flag) { return (flags & flag) != 0; };
    const char *user = ownerOf(step);
    const char *group = step.stepVars().group().c_str();
    const char *job_class = step.stepVars().jobClass().c_str();
    // The queue limits belong to a step that is not queued, the running limits further down to an
    // idle one. The same flag word is read in both cases, so the state decides which half of it
    // counts.
    if (step.state() == STATE_NOTQUEUED) {
        if (has(Step::FLAG_SCHEDD_DOWN))
            dprintfToBuf(text, 14, 182,
                         "The Zorva_schedd daemon of the machine that schedules this job step "
                         "is down.\n");
        else if (has(Step::FLAG_DEPENDENT_STEP))
            dprintfToBuf(text, 14, 184,
                         "This job step has a dependency which is not yet resolved.\n");
        else if (step.stepVars().dstgDependent())
            // Plain: its catalogue number is the one of the dependency text
            // above, which a catalogue would print in its place.
            dprintfToBuf(text,
                         "This job step has a data staging dependency which is not yet "
                         "resolved.\n");
        else if (has(Step::FLAG_USER_MAXQUEUED))
            dprintfToBuf(text, 14, 725,
                         "User = %1$s has reached the maximum number of job steps allowed in "
                         "the queue.\n",
                         user);
        else if (has(Step::FLAG_GROUP_MAXQUEUED))
            dprintfToBuf(text, 14, 726,
                         "Group = %1$s has reached the maximum number of job steps allowed in "
                         "the queue.\n",
                         group);
        else if (has(Step::FLAG_CLASS_USER_MAXQUEUED))
            dprintfToBuf(text, 14, 727,
                         "User = %1$s has reached the maximum number of job steps allowed in "
                         "the queue for class %2$s.\n",
                         user, job_class);
        else if (has(Step::FLAG_MAX_QUEUED_STEP))
            dprintfToBuf(text, 14, 186,
                         "User = %1$s or Group = %2$s has reached the maximum number jobs "
                         "allowed in the queue.\n",
                         user, group);
        return;
    }
    // Any other state leaves text empty, which GetNegotiatorMessage turns into its "\n" answer.
    if (step.state() != STATE_IDLE) return;
    // An idle step with both FLAG_CLASS_MAXJOBS and FLAG_USER_MAXTASKS set, for example, gets the
    // class line alone.
    if (has(Step::FLAG_MAX_STEPS_SCHEDULED))
        dprintfToBuf(text, 14, 189,
                     "The scheduling machine associated with this job step is at the "
                     "max_jobs_scheduled limit.\n");
    else if (has(Step::FLAG_CLASS_MAXJOBS))
        dprintfToBuf(text, 14, 188,
                     "Class = %1$s has reached the maximum number jobs allowed running.\n",
                     job_class);
    else if (has(Step::FLAG_USER_MAXJOBS))
        dprintfToBuf(text, 14, 190,
                     "User = %1$s has reached the maximum number jobs allowed running.\n", user);
    else if (has(Step::FLAG_GROUP_MAXJOBS))
        dprintfToBuf(text, 14, 191,
                     "Group = %1$s has reached the maximum number jobs allowed running.\n", group);
    else if (has(Step::FLAG_CLASS_USER_MAXJOBS))
        dprintfToBuf(text, 14, 728,
                     "User = %1$s has reached the maximum number of job steps allowed running "
                     "in class %2$s.\n",
                     user, job_class);
    else if (has(Step::FLAG_CLASS_MAXTASKS))
        dprintfToBuf(text, 14, 729,
                     "Class = %1$s has reached the maximum number of total tasks allowed "
                     "running.\n",
                     job_class);
    else if (has(Step::FLAG_USER_MAXTASKS))
        dprintfToBuf(text, 14, 730,
                     "User = %1$s has reached the maximum number of total tasks allowed "
                     "running.\n",
                     user);
    else if (has(Step::FLAG_GROUP_MAXTASKS))
        dprintfToBuf(text, 14, 731,
                     "Group = %1$s has reached the maximum number of total tasks allowed "
                     "running.\n",
                     group);
    else if (has(Step::FLAG_CLASS_USER_MAXTASKS))
        dprintfToBuf(text, 14, 732,
                     "User = %1$s has reached the maximum number of total tasks allowed "
                     "running in class %2$s.\n",
                     user, job_class);
}

// The steps to be preempted before this one starts; false when there are
// none.
bool printWaitList(ZVQ_STEP *step) {
    const Vector<string> *waits = step->preempt_wait_list;
    // Both the recorded count and the list itself must hold something, so the heading below is not
    // printed without a step under it.
    if (waits == nullptr || step->preempt_wait_count < 1 || waits->size() == 0) return false;
    dprintfx(MSG, 14, 631,
             "This job step is scheduled to run but is waiting for the following job steps to "
             "be preempted:\n");
    for (int i = 0; i < waits->size(); i++) dprintfx(PLAIN, "\t%s\n", (*waits)[i].c_str());
    return true;
}

// A scale-across step distributed from the main cluster is analysed there.
bool analysedOnMainCluster(ZVQ_STEP *step) {
    // Each test that fails leaves the analysis on this cluster. The step must ask for
    // scale-across, this cluster must be a local one of a scale-across setup, and the step must be
    // marked as distributed.
    if (strcasecmpx(step->cluster_option, "scale_across") != 0) return false;
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster == nullptr || cluster->isScaleAcrossLocal() == 0) return false;
    if (step->step_obj == nullptr || !step->step_obj->stepVars().isDistribute()) return false;
    string name;
    if (ZvMCluster *main_cluster = cluster->getMainCluster(); main_cluster != nullptr) {
        name = main_cluster->getMyName();
        // Gives back the reference that came with getMainCluster, after the name has been copied
        // out.
        main_cluster->rel_ref(__PRETTY_FUNCTION__);
    }
    // When the main cluster cannot be found the name is empty, but the step still counts as
    // analysed there and the caller stops.
    dprintfx(MSG, 14, 815,
             "This is a scale-across step: look on the main cluster %s for more information.\n",
             name.c_str());
    return true;
}

// The scheduler's own account of the step, or the reservation it waits
// for; the plain waiting line when nothing else was said.
void showSchedulerView(ZVQ_STEP *step, const string &messages, int reasons) {
    Step *obj = step->step_obj;
    char when[NLS_TIME_LEN];
    // The sources are tried in a fixed order: scheduler messages, then the requested reservation,
    // then the reservation held. Just one is shown, so a step with messages does not have its
    // reservation mentioned here.
    if (obj != nullptr && messages.length() > 0) {
        dprintfx(PLAIN, "Considered for scheduling at     : %s\n",
                 NLS_Time_r(when, obj->consideredAt()));
        // The estimate is printed only for a step that was top dog in the last dispatching cycle.
        if (obj->isTopDogInLastDispatchingCycle() != 0)
            dprintfx(PLAIN, "Top dog estimated start time     : %s\n",
                     NLS_Time_r(when, obj->estimatedStartTime()));
        // The added line ends set the messages off: the leading one gives an empty line, and a
        // message text that already ends its last line gets an empty line after it as well.
        printLines(std::string("\n") + messages.c_str() + "\n");
    } else if (step->requested_reservation_id != nullptr) {
        dprintfx(PLAIN, "Requested reservation ID         : %s\n", step->requested_reservation_id);
        dprintfx(PLAIN,
                 "The reservation does not exist or cannot be used by the step due to "
                 "permission or resource type mismatch related to Halvex.\n");
    } else if (step->reservation_id != nullptr) {
        dprintfx(PLAIN, "Reservation ID                   : %s\n", step->reservation_id);
        // A reservation alone does not suppress a limit printed earlier by NegotiatorFlagCheck;
        // both can appear for one step.
        dprintfx(PLAIN, "The step can only start after the reservation becomes active.\n");
    } else if (reasons == 0) {
        // Reached only when NegotiatorFlagCheck returned 0, so the line never contradicts a reason
        // or a wait list printed above it.
        dprintfx(MSG, 14, 824, "This step is waiting to be scheduled.\n");
    }
}

bool isWaiting(int status) {
    // Deferred counts as waiting, but Analyse_ZVQDS_Step takes it out before the negotiation
    // reasons are looked at.
    return status == STATE_IDLE || status == STATE_DEFERRED || status == STATE_NOTQUEUED;
}

}  // namespace

char *GetNegotiatorMessage(Step *step) {
    string text;
    if (step != nullptr) negotiatorReason(*step, text);
    // Null and "no flag applies" give the same "\n", so callers compare with that text instead of
    // testing for null. The answer is always a fresh copy, even then, and the caller can free it
    // without asking which case it was.
    char *copy = strdupx(text.length() > 0 ? text.c_str() : "\n");
    if (copy == nullptr) OutOfMemory();
    return copy;
}

int NegotiatorFlagCheck(ZVQ_STEP *step) {
    // Tested before the state line, which reads the record.
    if (step == nullptr) return -1;
    printStateLine(step);
    Step *obj = step->step_obj;
    char *message = GetNegotiatorMessage(obj);
    // Every limit of the table counts, the idle ones too, and a wait list
    // is shown beside the limit, not in its place.
    const bool limited = std::strcmp(message, "\n") != 0;
    // A null step object gives the "\n" message, so limited also means that obj is not null. The
    // block below relies on this and calls obj without a test of its own.
    if (limited) {
        // The table's texts end in a line end and the format adds one, so the text's own is
        // dropped first.
        dprintfx(PLAIN, "%s\n", withoutFinalNewline(message).c_str());
        // The expressions are printed whenever the step has them and some reason was found, even
        // if that reason is a limit and not the dependency.
        if (obj->dependentStep() != 0 && obj->dependency().length() > 0)
            dprintfx(MSG, 14, 185,
                     "The following dependency expression is associated with this job step: "
                     "%1$s\n",
                     obj->dependency().c_str());
        if (obj->stepVars().dstgDependent())
            dprintfx(MSG, 14, 811,
                     "The following data staging dependency expression is associated with this "
                     "job step: %1$s\n",
                     obj->stepVars().dstgDependency().c_str());
    }
    // The message is a C heap text and has had its last use above.
    std::free(message);
    // Called on its own line, not inside the return expression: there a true limited would skip
    // the call and the wait list would not be printed.
    const bool waits = printWaitList(step);
    return limited || waits ? 1 : 0;
}

void ShowNonWaitingDiag(ZVQ_STEP *step) {
    printStateLine(step);
    dprintfx(MSG, 14, 178,
             "Since job step status is not Idle, Not Queued, or Deferred, no attempt has been "
             "made to determine why this job step has not been started.\n");
}

void ShowDeferredDiag(ZVQ_STEP *step) {
    printStateLine(step);
    // A start date that is unset or already past cannot be what holds the step back, so such a
    // step gets the general text below.
    if (step->start_date > 0 && step->start_date > static_cast<int64_t>(std::time(nullptr))) {
        char when[NLS_TIME_LEN];
        dprintfx(MSG, 14, 181, "The job is being held until %1$s\n",
                 NLS_Time_r(when, static_cast<time_t>(step->start_date)));
        return;
    }
    dprintfx(MSG, 14, 179,
             "The zvq command is unable to determine the reason why this job step is in this "
             "state.\n");
}

void Print_ZVQDS_SimpleBanner(ZVQ_STEP *step) {
    NewLine();
    // The host may be null in the record; the banner then begins with an empty name.
    dprintfx(MSG, 14, 581, "===== EVALUATIONS FOR JOB STEP %1$s.%2$d.%3$d =====\n\n",
             step->id.from_host != nullptr ? step->id.from_host : "", step->id.cluster,
             step->id.proc);
}

void Analyse_ZVQDS_Step(ZVQ_STEP *step, int external_scheduler) {
    Step *obj = step->step_obj;
    // Settled first, because the negotiation flags are only worth reading for a step that is still
    // to be started.
    if (!isWaiting(step->status)) {
        // A system hold that comes from a modified step has an explanation of its own. Without the
        // step object this cannot be told, and the general text is used.
        if ((step->flags & ZVQS_SYSTEM_HOLD) != 0 && obj != nullptr && obj->modifyHold() != 0)
            PrintConsResModifyHold(step);
        else
            ShowNonWaitingDiag(step);
        return;
    }
    if (step->status == STATE_DEFERRED) {
        ShowDeferredDiag(step);
        return;
    }
    // Only a warning: the analysis goes on, with whatever the central manager recorded.
    if (external_scheduler != 0) {
        NewLine();
        dprintfx(MSG, 14, 690,
                 "The configuration keyword SCHEDULER_TYPE is set to API. zvq -s analysis may "
                 "not be able to provide valid diagnostic information when an External "
                 "Scheduler is used.\n");
        NewLine();
    }
    string messages;
    // Without a step object messages stays empty, and showSchedulerView falls back to the
    // reservation fields of the record.
    if (obj != nullptr) obj->getMessages(messages);
    const int reasons = NegotiatorFlagCheck(step);
    // Comes after the flag check, so the state line and the local reasons are printed even for a
    // step whose scheduling is explained on the main cluster.
    if (analysedOnMainCluster(step)) return;
    showSchedulerView(step, messages, reasons);
}

int Process_ZVQDS_Query(char **job_list, int job_count, char **step_list, int step_count,
                        int long_flag) {
    // Refused before the query is built, so nothing is asked of the central manager.
    if (long_flag != 0) {
        dprintfx(PLAIN, "%s: the long listing is not built yet.\n", MyName);
        return 1;
    }
    ZvCluster *cluster = ZvConfig::this_cluster;
    // Without a configured cluster the scheduler is taken as the internal one.
    const int external = cluster != nullptr ? cluster->isApi() : 0;
    std::unique_ptr<ZvQueryJobs> jobs;
    try {
        jobs = std::make_unique<ZvQueryJobs>();
    } catch (ZvError *e) {
        // The error is thrown as a pointer, so it is explained and then deleted here.
        e->explain(1);
        delete e;
        return 1;
    }
    // Jobs and steps are separate requests on the same query; a command line that names both makes
    // both calls.
    if (job_count > 0) jobs->setRequest(QUERY_JOBID, job_list, ALL_DATA, CmdParms::CMD_FROM_USER);
    if (step_count > 0)
        jobs->setRequest(QUERY_STEPID, step_list, ALL_DATA, CmdParms::CMD_FROM_USER);
    // Narrows the answer to the fields the analysis uses. A field newly read by the analysis must
    // be added to the table, or it may not arrive.
    for (ZV_Specification spec : ANALYSIS_ATTRIBUTES) jobs->queryParms.enum_vector.insert(spec);
    int count = 0;
    int err = 0;
    QueryObject *object = jobs->getObjs(ZV_CM, activeCM.c_str(), count, err);
    if (object == nullptr || count == 0) {
        // Only a missing object with a negative code other than ZV_QUERY_NOTHING is a failure. A
        // count of 0, or a code of ZV_QUERY_NOTHING, means that nothing matched and ends with 0.
        if (object == nullptr && err < 0 && err != ZV_QUERY_NOTHING) {
            dprintfx(MSG, 17, 113,
                     "%1$s: 7315-301 An error occurred while receiving data from the %2$s "
                     "daemon on host %3$s.\n",
                     MyName, "Zorva_negotiator", activeCM.c_str());
            return 1;
        }
        dprintfx(MSG, 14, 3, "%1$s: There is currently no job status to report.\n", MyName);
        return 0;
    }
    // Stops at the count or at the first null object, whichever comes first; an object without a
    // job is skipped but still counted.
    for (int i = 0; i < count && object != nullptr; i++, object = jobs->nextObj()) {
        if (object->job() == nullptr) continue;
        ZVQ_JOB *record = Create_ZVQ_JOB(object->job(), 0);
        if (record == nullptr) OutOfMemory();
        for (int s = 0; s < record->step_count; s++) {
            // Both the array and its single entries may be null, so each is tested before the
            // banner reads the step.
            ZVQ_STEP *step = record->step != nullptr ? record->step[s] : nullptr;
            if (step == nullptr) continue;
            Print_ZVQDS_SimpleBanner(step);
            Analyse_ZVQDS_Step(step, external);
        }
        // Two steps: Free_ZVQ_JOB is given the record first, then the record itself is deleted.
        // The steps must not be used after this point.
        Free_ZVQ_JOB(record);
        delete record;
    }
    return 0;
}

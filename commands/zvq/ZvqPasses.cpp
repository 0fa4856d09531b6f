/*
 * Runs the tool's query passes, one for each named cluster or a single one when none is named. A
 * pass first sets up the columns, the cluster variable and the banner, then fills the shared query
 * object with selections, sends it to the central manager or to each job-queue daemon, and hands
 * the answer to a listing. The query object is global state: whatever releases it must make a new
 * one if another request follows. A pass that fails at reception skips the closing step, and the
 * next pass clears what it left behind. The statistics pass ends the process itself.
 */
#include "commands/zvq/ZvqPasses.h"

#include <cstdlib>
#include <cstring>

#include "commands/cmdutil/Collectors.h"
#include "commands/cmdutil/ToolFrame.h"
#include "commands/zvq/DispSpecs.h"
#include "commands/zvq/ZvqCommandLine.h"
#include "commands/zvq/ZvqHelpers.h"
#include "commands/zvq/ZvqListing.h"
#include "commands/zvq/ZvqOstrabStat.h"
#include "commands/zvq/ZvqSchedd.h"
#include "commands/zvq/ZvqState.h"
#include "commands/zvq/ZvqStepStatus.h"
#include "commands/zvq/ZvqSummary.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvMCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/sdo/ZV_Specification.h"
#include "platform/zvapi/api/ZvQuery.h"

// Starts at 1 so that at least one pass runs; startPass sets it to 0 as soon as the pass it
// prepares is the last one.
int keep_looping = 1;
int cluster_index = 0;
int first_trip = 1;
int query_daemon_type = -1;

namespace {

constexpr uint64_t MSG = DBG_ALWAYS | DBG_NOHEADER | DBG_CATALOG;
constexpr const char *CLUSTER_VARIABLE = "ZV_CLUSTER_LIST";

// What the standard listing reads of a job; the answer carries nothing else.
constexpr ZV_Specification STANDARD_ATTRIBUTES[] = {
    ZV_VarJobJobId,          ZV_VarJobNumber,       ZV_VarJobSchedd,        ZV_VarJobQDate,
    ZV_VarJobCredential,     ZV_VarJobSteps,        ZV_VarCredUname,        ZV_VarStepState,
    ZV_VarStepPrio,          ZV_VarJobStepStepVars, ZV_VarStepVarsJobClass, ZV_VarStepRunningOn,
    ZV_VarStepCheckpointing, ZV_VarStepMigrating,   ZV_VarStepFlags,        ZV_VarStepMode,
    ZV_VarStepQueueSysPrio,
};
// Added to the standard attributes, not used in their place, when minor_option is QRY_HX.
constexpr ZV_Specification HALVEX_ATTRIBUTES[] = {
    ZV_VarStepHxJobID,
    ZV_VarStepHxStatus,
    ZV_VarStepHxSize,
    ZV_VarStepHx5DShape,
    ZV_VarStepHxBlock,
    ZV_VarStepHxRequirements,
    ZV_VarStepHxBlockStatus,
    ZV_VarStepHxBlockBootStartTime,
    ZV_VarStepHxErrorText,
    ZV_VarStepVarsHxSize,
    ZV_VarStepVarsHx5DShape,
    ZV_VarStepVarsHxBlock,
    ZV_VarStepVarsHxRequirements,
};

void noJobStatus() {
    dprintfx(MSG, 14, 3, "%1$s: There is currently no job status to report.\n", MyName);
}

// A selection the job query takes by construction; a refusal is the
// library's fault, not the user's.
void select(int flag, char **names) {
    if (query->setRequest(flag, names, ALL_DATA, CmdParms::CMD_FROM_USER) < 0) InternalErrors();
}

// Steps 1 to 3 of a pass: the columns, the cluster variable, the banner.
void startPass(bool analysis) {
    // Repeated for every pass because the listing grows the column widths while it prints.
    init_default_disp_recs();
    first_trip = 1;
    // Emptied first, so that a pass without a cluster name does not inherit a value from the
    // environment.
    setenv(CLUSTER_VARIABLE, "", 1);
    // With two names the first pass takes index 0 and leaves cluster_index at 1, so looping goes
    // on; the second takes index 1, leaves 2, and 2 >= 2 clears keep_looping. With an empty list
    // the else branch makes this the only pass.
    if (cluster_list.size() > cluster_index) {
        cluster_name = cluster_list[cluster_index++];
        env_string = string(CLUSTER_VARIABLE) + "=" + cluster_name;
        setenv(CLUSTER_VARIABLE, cluster_name.c_str(), 1);
        if (cluster_index >= cluster_list.size()) keep_looping = 0;
    } else {
        keep_looping = 0;
    }
    if (X_option == 0) return;
    dprintfx(MSG, 1, 137, "===== Cluster %1$s =====\n\n", cluster_name.c_str());
    // This overwrites the kind for all later passes too. RunQueryPasses has worked out analysis
    // before the loop, so the fact that an analysis was asked for is not lost.
    if (analysis) minor_option = QRY_REGULAR;
    query_main = 0;
    ZvCluster *cluster = ZvConfig::this_cluster;
    ZvMCluster *own = cluster != nullptr ? cluster->getMCluster() : nullptr;
    if (own == nullptr) return;
    // Both cluster objects are given back with rel_ref after their last use. The early return
    // above happens only where there is no object to give back.
    if (ZvMCluster *remote = own->getRemoteCluster(cluster_name); remote != nullptr) {
        query_main = remote->get_main_scale_across_cluster() != 0 ? 1 : 0;
        remote->rel_ref("zvq cluster pass");
    }
    own->rel_ref("zvq cluster pass");
}

// The job query of the central manager pass.
void jobRequest() {
    // Named jobs or steps take precedence: the host, user, class and reservation filters are then
    // not looked at. Job ids and step ids may both be present, and each kind becomes a selection
    // of its own.
    if (job_list != nullptr) {
        if (job_count > 0) select(QUERY_JOBID, job_list);
        if (step_count > 0) select(QUERY_STEPID, step_list);
    } else {
        if (host_list != nullptr) select(QUERY_HOST, host_list);
        if (user_list != nullptr) select(QUERY_USER, user_list);
        if (class_list != nullptr) select(QUERY_CLASS, class_list);
        if (reservation_list != nullptr) select(QUERY_RESERVATION_ID, reservation_list);
        bool selected = host_list != nullptr || user_list != nullptr || class_list != nullptr ||
                        reservation_list != nullptr;
        if (!selected && m_option == 0) select(QUERY_ALL, nullptr);
    }
    // Only the standard listing narrows the answer to certain attributes. A new column there needs
    // its specification in the tables above, or the answer will not carry the value.
    if (major_option != QRY_STD) return;
    Vector<int> &attributes = query->queryParms.enum_vector;
    for (ZV_Specification spec : STANDARD_ATTRIBUTES) attributes.insert(spec);
    if (minor_option == QRY_HX)
        for (ZV_Specification spec : HALVEX_ATTRIBUTES) attributes.insert(spec);
    attributes.insert(ZV_VarStepVarsClusterOption);
    if (minor_option == QRY_PMPT) attributes.insert(ZV_VarStepPreemptionLog);
}

// 7315-301 or, for another cluster of -X, 7315-304.
void receptionFailed() {
    if (X_option != 0) zv_error(nullptr, 1);
    // The local cluster is reported by its central manager's host, another cluster of -X by its
    // name, because activeCM is the local host and would mislead there.
    if (X_option == 0 || cluster_name == local_cluster_name)
        dprintfx(MSG, 17, 113,
                 "%1$s: 7315-301 An error occurred while receiving data from the %2$s daemon on "
                 "host %3$s.\n",
                 MyName, "Zorva_negotiator", activeCM.c_str());
    else
        dprintfx(MSG, 17, 155,
                 "%1$s: 7315-304 An error occurred while receiving data from the %2$s daemon in "
                 "cluster %3$s.\n",
                 MyName, "Zorva_negotiator", cluster_name.c_str());
    set_rc(1);
}

// Step 6; false when the pass ends at once.
bool centralManagerPass() {
    query_daemon_type = ZVQ_QRY_CM;
    int count = 0;
    int err = 0;
    // A pass of -X goes where the cluster variable points, not to the local
    // central manager.
    const char *host = X_option != 0 ? nullptr : activeCM.c_str();
    QueryObject *first = query->getObjs(ZV_CM, host, count, err);
    if (first == nullptr && err < 0 && err != ZV_QUERY_NOTHING && err != ZV_QUERY_NOT_AUTHORISED) {
        receptionFailed();
        // Returning false skips endPass, so the query object stays in place for the next cluster,
        // whose runPass resets it. The exit code of 1 set above does not stop the remaining
        // passes.
        return false;
    }
    // An object with a count of 0 is treated like no object: either the user name was refused or
    // there is nothing to report.
    if (first != nullptr && count > 0) {
        if (major_option == QRY_SUMMARY)
            DisplayJobSummaryInfo(query.get(), first, count, minor_option);
        else
            DisplayJobInfo(query.get(), first, count, user_format_list, user_format_count,
                           major_option, minor_option, m_option);
    } else if (query->userError != 0) {
        dprintfx(MSG, 1, 30, "%1$s: 7315-037 User %2$s failed user name validation on host %3$s.\n",
                 MyName, query->queryParms.name.c_str(), activeCM.c_str());
    } else {
        noJobStatus();
    }
    // An empty answer is still a completed pass, so endPass runs after it.
    return true;
}

// A null-terminated array of C heap copies of the names.
char **wordList(const SimpleVector<string> &names) {
    // The extra zeroed entry from calloc closes the array. The copies come from strdup, and the
    // caller gives the whole list to freeWordList.
    auto **list = static_cast<char **>(std::calloc(names.size() + 1, sizeof(char *)));
    if (list == nullptr) OutOfMemory();
    for (int i = 0; i < names.size(); i++) {
        list[i] = strdup(names[i].c_str());
        if (list[i] == nullptr) OutOfMemory();
    }
    return list;
}

// The request of one daemon record.
void scheddRequest(const ZVQ_SCHEDD_RECORD &record, bool verify) {
    if (record.job_list != nullptr) select(QUERY_JOBID, record.job_list);
    if (record.step_list != nullptr)
        select(verify ? QUERY_STEPID_WITH_VERIFY : QUERY_STEPID, record.step_list);
    // A record that names jobs or steps is already specific, so the user, class and reservation
    // filters are left out for it.
    if (record.job_list != nullptr || record.step_list != nullptr) return;
    if (user_list != nullptr) select(QUERY_USER, user_list);
    if (class_list != nullptr) select(QUERY_CLASS, class_list);
    if (user_list == nullptr && class_list == nullptr && reservation_list == nullptr)
        select(QUERY_ALL, nullptr);
    if (reservation_list != nullptr) select(QUERY_RESERVATION_ID, reservation_list);
}

// Step 7: each job-queue daemon in turn, the count line once after all.
void scheddPass(ZvqPrinters &printers) {
    query_daemon_type = ZVQ_QRY_SCHEDD;
    ZVQ_SCHEDD_RECORD **records = nullptr;
    // The daemons to ask come from the named jobs and steps, else from the named hosts, else from
    // the list of active daemons. A kind with a count of 0 is passed as null.
    if (job_list != nullptr) {
        records = CreateScheddRecords(job_count > 0 ? job_list : nullptr,
                                      step_count > 0 ? step_list : nullptr, nullptr, nullptr);
    } else if (host_list != nullptr) {
        records = CreateScheddRecords(nullptr, nullptr, host_list, nullptr);
    } else {
        SimpleVector<string> active(0, 5);
        if (getActiveScheddList(active) <= 0) {
            noJobStatus();
            // Ends the whole tool, not just this pass; endPass and any further clusters are not
            // reached.
            std::exit(0);
        }
        char **hosts = wordList(active);
        records = CreateScheddRecords(nullptr, nullptr, hosts, nullptr);
        freeWordList(hosts);
    }
    // The array is null-terminated and may itself be null. The count then stays 0, the loop below
    // does nothing and the totals decide what is printed.
    int record_count = 0;
    while (records != nullptr && records[record_count] != nullptr) record_count++;
    // Verification is asked for only when the request comes down to one step at one daemon. With
    // -V and two steps in the same record, size_of_list gives 2 and the plain step selection is
    // used.
    const bool verify = V_option != 0 && record_count == 1 && records[0]->job_list == nullptr &&
                        size_of_list(records[0]->step_list) == 1;
    for (int i = 0; i < record_count; i++) {
        scheddRequest(*records[i], verify);
        int count = 0;
        int err = 0;
        // The daemons' own complaints are not the tool's to show.
        printers.silence();
        QueryObject *first = query->getObjs(ZV_SCHEDD, records[i]->schedd_host, count, err);
        // Must come before DisplayJobInfo, which would otherwise print its listing to the
        // discarding printer.
        printers.speak();
        if (first != nullptr && count > 0)
            DisplayJobInfo(query.get(), first, count, nullptr, 0, major_option, minor_option,
                           m_option);
        // Each daemon gets a fresh query object, so neither selections nor answers reach the next
        // one. The object is remade after the last daemon as well, because endPass uses query
        // without testing it.
        query->resetRequest();
        query->freeObjs();
        query.reset();
        zvq_query_object(printers);
    }
    FreeScheddRecords(records);
    // Tested once after the loop, so a daemon without matching jobs prints no line of its own as
    // long as another one contributed steps.
    if (TotalJobSteps_zvqx <= 0) {
        noJobStatus();
        return;
    }
    // This listing ends without the count line.
    if (major_option == QRY_USERSJCF) return;
    NewLine();
    DisplayStepCountLine(TotalJobSteps_zvqx, WaitingJobSteps_zvqx, PendingJobSteps_zvqx,
                         RunningJobSteps_zvqx, HeldJobSteps_zvqx, PreemptedJobSteps_zvqx);
}

// Step 5; ends the tool.
[[noreturn]] void statisticsPass() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    // A cluster object that is not there is reported in the same way as one that does not enforce
    // resources.
    if (cluster == nullptr || cluster->enforcesResources() == 0) {
        // With both steps and hosts named, the execution daemon is asked directly. Otherwise the
        // job query finds the running steps first, and each step supplies its own machines.
        dprintfx(DBG_ALWAYS | DBG_NOHEADER,
                 "%s: Consumable resources are not being enforced for this cluster.\n", MyName);
    } else if (job_list != nullptr && host_list != nullptr) {
        if (step_count > 0 && ProcessOstrabStat(host_list, step_list) < 0) set_rc(1);
    } else {
        if (job_list != nullptr) {
            if (step_count > 0) select(QUERY_STEPID, step_list);
            if (job_count > 0) select(QUERY_JOBID, job_list);
        } else {
            select(QUERY_ALL, nullptr);
        }
        if (ProcessJobsForOstrabStat(query.get()) < 0) set_rc(1);
    }
    // std::exit does not unwind the stack, so control never gets back to the release in
    // RunQueryPasses; the query object is let go here.
    query.reset();
    std::exit(get_rc());
}

// Step 4 and what follows it; false when the pass ends at once.
bool runPass(bool analysis, ZvqPrinters &printers) {
    // A pass that ended at once left its selections behind; asking for
    // them twice would list their jobs twice.
    query->resetRequest();
    // jobRequest only appends to this vector, so without the clear a second cluster's request
    // would hold every attribute twice.
    query->queryParms.enum_vector.clear();
    switch (minor_option) {
        case QRY_REGULAR:
        case QRY_HX:
        case QRY_PMPT:
            if (analysis) notBuilt("step analysis of another cluster");
            if (major_option == QRY_LONG) notBuilt("long listing");
            if (major_option == QRY_FF) notBuilt("custom listing");
            if (major_option == QRY_RAW) notBuilt("raw listing");
            if (minor_option == QRY_PMPT) notBuilt("preemption listing");
            jobRequest();
            break;
        case QRY_USER:
            select(QUERY_USER, nullptr);
            break;
        case QRY_GROUP:
            select(QUERY_GROUP, nullptr);
            break;
        case QRY_CLASSES:
            select(QUERY_CLASS, nullptr);
            break;
        case QRY_TOTAL:
            select(QUERY_ALL, nullptr);
            break;
        case QRY_EXTENDED:
            // scheddPass hands DisplayJobInfo a null format list with count 0, so a custom or raw
            // listing must not get that far.
            if ((major_option & (QRY_FF | QRY_RAW)) != 0) InternalErrors();
            scheddPass(printers);
            return true;
        case QRY_OSTRABSTAT:
            // Does not return, so the case needs no break and cannot fall into the default.
            statisticsPass();
        default:
            InternalErrors();
    }
    return centralManagerPass();
}

// Step 8.
void endPass(ZvqPrinters &printers) {
    query->resetRequest();
    query->freeObjs();
    query.reset();
    // The standard listing queues step lines as status lines; they are dropped here so that they
    // do not show up again under the next cluster.
    FreeQueryStatusLines();
    // startPass has already cleared keep_looping if this was the last pass. Otherwise the next
    // pass needs a new query object, and an empty line separates the two clusters.
    if (keep_looping != 1) return;
    zvq_query_object(printers);
    dprintfx(DBG_ALWAYS | DBG_NOHEADER, "\n");
}

}  // namespace

int RunQueryPasses(ZvqPrinters &printers) {
    // Read once before the loop, since startPass may replace minor_option in the first pass.
    const bool analysis = (minor_option & QRY_ENHANCED) != 0;
    while (keep_looping == 1) {
        startPass(analysis);
        if (runPass(analysis, printers)) endPass(printers);
    }
    // Releases the object that a last pass ending at once has left; after endPass the pointer is
    // already empty and this does nothing.
    query.reset();
    return get_rc();
}

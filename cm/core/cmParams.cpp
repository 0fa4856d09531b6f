// The central manager's parameter step: its environment switches, then every
// runtime value derived from the cluster's configuration, at start-up and at
// each reconfiguration. Only the scheduler object is made once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/sched/Scheduler.h"
#include "lib/config/ZvCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/util/CString.h"

namespace {

// The RAS merge program and what runs it; never looked up through PATH.
constexpr const char *RAS_MERGE_PROGRAM = "/usr/bin/zvrasmrg";

// The values of a cluster that has not been read yet: every default.
ZvCluster &clusterValues() {
    if (ZvConfig::this_cluster != nullptr) return *ZvConfig::this_cluster;
    static ZvCluster defaults;
    return defaults;
}

int keywordDefault(int kw) {
    return static_cast<int>(ZvCluster::KEYWORDS[kw].number);
}

// The reading already keeps the default for a negative delay. A minimum
// above a positive maximum would hold every pass back past the maximum, so
// it falls back to its default, at most the maximum. With a maximum of 0 the
// loop runs on its event alone and the minimum is not used.
int checkedMinCycleDelay(int min, int max) {
    if (max <= 0 || min <= max) return min;
    int fallback = std::min(keywordDefault(ZvCluster::KW_MIN_CM_CYCLE_DELAY), max);
    dprintfx(DBG_ALWAYS,
             "Invalid Min_CM_cycle_delay = %d specified (above Max_CM_cycle_delay = %d), %d will "
             "be used.\n",
             min, max, fallback);
    return fallback;
}

// Interval timers take milliseconds as int.
int secondsToMs(int seconds) {
    int64_t ms = static_cast<int64_t>(seconds) * 1000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// TRACE_FLAG names the RAS record kinds to write, separated by blanks or
// commas.
int rasTraceFlags(const string &text) {
    static const struct {
        const char *name;
        int flag;
    } kinds[] = {{"DISPATCHING_CYCLE", DISPATCHING_CYCLE}, {"JOBLIFE_CYCLE", JOBLIFE_CYCLE}};
    int flags = 0;
    const char *p = text.c_str();
    while (*p != '\0') {
        size_t len = strcspn(p, " \t,");
        for (const auto &k : kinds)
            if (len == strlen(k.name) && strncasecmpx(p, k.name, len) == 0) flags |= k.flag;
        p += len;
        p += strspn(p, " \t,");
    }
    return flags;
}

// The debug dumps go to the log directory, never to a directory every user
// may write: a planted link is not followed, and the file is the daemon's
// alone. Nothing is written without a log directory.
void prepareDebugDump(const string &log_dir, const char *name) {
    if (log_dir.length() == 0) return;
    string path = log_dir + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fchmod(fd, 0600) != 0) {
        dprintfx(DBG_ALWAYS, "The debug dump %s cannot be written, errno=%d\n", path.c_str(),
                 errno);
    }
    if (fd >= 0) close(fd);
}

// Every current machine, in name order, under MachineSync (read) and the
// machine's own lock.
void initMachines() {
    ZV_LOCK_READ(Machine::MachineSync, "MachineSync");
    BT_Path::Level l;
    for (void *p = Machine::machineNamePath.locate_first(l); p != nullptr;
         p = Machine::machineNamePath.locate_next(l)) {
        // Only a machine made while a central manager exists is its own.
        cmMachine *m = dynamic_cast<cmMachine *>(static_cast<Machine *>(p));
        if (m == nullptr || !m->isCurrent()) continue;
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        m->cmInit(string(m->name()));
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }
    ZV_LOCK_RELEASE(Machine::MachineSync, "MachineSync");
}

}  // namespace

void cm::armMonitorTimers(ZvCluster &cluster) {
    int machine_update = cluster.get_machine_update_interval();
    dprintfx(DBG_DETAIL, "Machine Update Interval = %d\n", machine_update);
    monitor_thread.update_interval(secondsToMs(machine_update));

    int recalculate = cluster.get_cm_recalculate_sysprio_interval();
    dprintfx(DBG_DETAIL, "CM Recalculate sysprio Interval = %d\n", recalculate);
    rebalance_thread.update_interval(secondsToMs(recalculate));
    if (recalculate > 0) rebalance_thread.wakeup();
}

void cm::init_params() {
    const char *env = getenv("QRYHELPER_ENABLED");
    if (env != nullptr && atoix(env) == 1) qryhelper_enabled = true;

    ZvNetProcess::init_params();
    ZvCluster &cluster = clusterValues();

    env = getenv("ZV_SIMULATOR");
    if (env != nullptr && strcmpx(env, "1") == 0) {
        zv_simulator = 1;
        dprintfx(DBG_ALWAYS, "ZV_SIMULATOR=1; running in simulator mode.\n");
        dprintfx(DBG_ALWAYS,
                 "WARNING: ZV_SIMULATOR=1 turns off the wall-clock limits: no step is stopped "
                 "at its hard or soft limit.\n");
    }
    env = getenv("ZORVA_MIN_MACHINES_PER_THREAD");
    if (env != nullptr && atoix(env) > 0) min_machines_per_thread = atoix(env);

    ZvConfig::print_CM_btree_info();
    // The files of the reservation and step dumps, made private to the
    // daemon; the dumps write into them once they are built.
    if (dprintf_flag_is_set(DBG_ARGUMENTS)) {
        prepareDebugDump(cluster.get_log_directory(), "CM.ZvReservation");
        prepareDebugDump(cluster.get_log_directory(), "CM.ZvStep");
    }

    MaxCMInterval = cluster.get_max_cm_cycle_delay();
    MinCMInterval = checkedMinCycleDelay(cluster.get_min_cm_cycle_delay(), MaxCMInterval);
    dprintfx(DBG_DETAIL, "Min_CM_cycle_delay = %d\n", MinCMInterval);
    dprintfx(DBG_DETAIL, "Max_CM_cycle_delay = %d\n", MaxCMInterval);
    max_top_dogs = cluster.get_max_top_dogs();

    // The kind is chosen once; a reconfiguration keeps the scheduler.
    if (the_scheduler == nullptr) {
        if (cluster.isApi()) {
            disable_internal_scheduler = 1;
            API_scheduler *api = new API_scheduler;
            api->internal_scheduler = API_ALGO;
            api->NumberOfBits = 32;
            dprintfx(DBG_ALWAYS,
                     "The API scheduler will be used, the bitmap is currently %d bit long .\n",
                     api->NumberOfBits);
            the_scheduler = api;
        } else {
            disable_internal_scheduler = 0;
            Scheduler *s;
            if (cluster.isBackfill()) {
                Hard *hard = new Hard;
                hard->internal_scheduler = HARD_ALGO;
                hard->steps_considered = 0;
                hard->NumberOfBits = 32;
                JobStartPreemptCollection::theInstance()->setScheduler(hard);
                dprintfx(
                    DBG_ALWAYS,
                    "The BACKFILL scheduler will be used, the bitmap is currently %d bit long .\n",
                    hard->NumberOfBits);
                s = hard;
            } else {
                s = new HoldandDefer;
                s->internal_scheduler = HOLD_AND_DEFER_ALGO;
                s->NumberOfBits = 32;
                dprintfx(DBG_ALWAYS, "The Hold_and_Defer scheduler will be used.\n");
            }
            the_scheduler = s;
            s->scheduler_init();
        }
    }

    CMRescanQueue = cluster.get_cm_rescan_queue();
    if (CMRescanQueue < MinCMInterval) {
        dprintfx(DBG_ALWAYS,
                 "Invalid Negotiator Rescan Queue Interval = %d specified, default will be used.\n",
                 CMRescanQueue);
        CMRescanQueue = 3 * MinCMInterval;
    }
    dprintfx(DBG_DETAIL, "CM Rescan Queue Interval = %d\n", CMRescanQueue);

    int parallel_hold = cluster.get_cm_parallel_hold();
    if (parallel_hold < MinCMInterval) {
        parallel_hold = 5 * MinCMInterval;
        dprintfx(DBG_ALWAYS,
                 "Negotiator Parallel Hold Interval not specified, default of %d will be used.\n",
                 parallel_hold);
    }
    dprintfx(DBG_DETAIL, "Negotiator Parallel Hold Interval = %d\n", parallel_hold);
    assignedqueue.update_delay_time(parallel_hold);

    int remove_completed = cluster.get_cm_remove_completed();
    dprintfx(DBG_DETAIL, "CM Remove Completed Interval = %d\n", remove_completed);
    inactivequeue.update_delay_time(remove_completed);
    // An ended reservation is removed after the same interval.
    reservationremovequeue.update_delay_time(remove_completed);
    int reject_defer = cluster.get_cm_reject_defer();
    dprintfx(DBG_DETAIL, "CM Reject Defer Interval = %d\n", reject_defer);
    rejectqueue.update_delay_time(reject_defer);

    CMLoadAvgIncrement = cluster.get_cm_loadavg_increment();
    dprintfx(DBG_DETAIL, "CM Loadavg Increment = %f\n", CMLoadAvgIncrement);

    armMonitorTimers(cluster);

    if (cluster.isScaleAcrossMain()) {
        int heartbeat = cluster.get_cm_heartbeat_interval();
        dprintfx(DBG_DETAIL, "Local CM polling Interval = %d\n", heartbeat);
        localCMPollingThread.update_interval(secondsToMs(heartbeat));
    }

    // The built-in expressions, put in again after every reading.
    if (cluster.get_machprio().length() == 0) {
        dprintfx(DBG_ALWAYS, "\"MACHPRIO\" expression not specified in config file\n");
        cluster.addStatement("MACHPRIO", ZvCluster::KEYWORDS[ZvCluster::KW_MACHPRIO].text,
                             "built-in", 0);
    }
    if (cluster.get_sysprio().length() == 0) {
        dprintfx(DBG_ALWAYS, "\"SYSPRIO\" expression not specified in config file\n");
        cluster.addStatement("SYSPRIO", ZvCluster::KEYWORDS[ZvCluster::KW_SYSPRIO].text, "built-in",
                             0);
    }

    initMachines();

    *ZvConfig::categories = ZV_CfgSticky;

    if (cluster.get_ostrab()) {
        max_steps_running_per_machine = 64;
        dprintfx(DBG_DETAIL,
                 "OSTRAB(init_params): max_steps_running_per_machine is being set to %d.\n",
                 max_steps_running_per_machine);
    }

    initHalvex(cluster);

    string ras_dir = cluster.get_ras_directory().length() > 0 ? cluster.get_ras_directory()
                                                              : cluster.get_log_directory();
    // Without a directory the log would land in the root directory.
    if (ZvConfig::this_cluster != nullptr && ras_dir.length() > 0) {
        string ras_path = ras_dir + "/CM.RAS";
        // One module for the life of the log: a re-read keeps it (and what it
        // wrote); only a new place for the log makes a new one.
        RASModule *ras = RASModule::getDefRASModule();
        if (strcmpx(ras->_log_path.c_str(), ras_path.c_str()) != 0) {
            ras = new RASModule(ras_path.c_str(), 10, 1000, RAS_MERGE_PROGRAM,
                                cluster.get_ras_merge_interpreter().c_str(), "a");
            RASModule::setDefRASModule(ras);
        }
        ras->processTraceFlags(rasTraceFlags(cluster.get_trace_flag()));
        ras->setRASTimer(&_ras_timer);
    }
}

/*
 * Builds and tears down the central manager's process object and answers what its base class asks
 * about names, port and socket path. Construction publishes the object as cm::thecm, readies the
 * timeline and registers the factories through which library code makes central manager types.
 * Destruction follows dependencies: senders and the monitor stop first, then pending lists are
 * released, then machines are cut loose from islands and topology, and the machine index gives up
 * its references last. The remaining functions are small look-ups over that state, some of which
 * keep their first result.
 */
#include "cm/core/cm.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cm/backfill/ClusterAvailabilitySpace.h"
#include "cm/backfill/Hard.h"
#include "cm/backfill/ResourceAllocation.h"
#include "cm/core/cmIsland.h"
#include "cm/core/cmNames.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/cmMachine.h"
#include "cm/machine/cmMachineGroup.h"
#include "cm/machine/cmProcessors.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/reservation/cmReservation.h"
#include "cm/scaleacross/MetaData.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/job/Node.h"
#include "lib/sdo/ContextFactory.h"
#include "lib/thread/Clock.h"
#include "lib/util/CString.h"
#include "lib/util/VirtualSpaces.h"

cm *cm::thecm = nullptr;

// The trees come before the paths bound to them because objects with static storage in one source
// file are constructed in the order of their definitions; a path placed above its tree would be
// built on an unconstructed one.
BTree cm::UserList(64, user_name_compare);
BTree cm::GroupList(64, group_name_compare);
BTreePath<UserRec, char> cm::userpath(cm::UserList);
BTreePath<GroupRec, char> cm::grouppath(cm::GroupList);
BTree cm::HoldList(64, step_compare);
BTree cm::MinumumList(64, step_compare);
BTree cm::CompletedList(64, step_compare);
BTreePath<cmStep, cmStep> cm::holdpath(cm::HoldList);
BTreePath<cmStep, cmStep> cm::minimumpath(cm::MinumumList);
BTreePath<cmStep, cmStep> cm::completedpath(cm::CompletedList);

// Shared by the machine group table, the four topology tables and the hash of idle scale-across
// steps.
static const int TABLE_SIZE = 19;
static const float LOAD_FACTOR = 0.75f;

// Members are constructed in the order the class declares them, not in the order of this list.
// steps_by_owner takes global_steppath and so must stay declared after it. The 2147483647 for
// running steps per machine is the largest int, in effect no limit.
cm::cm()
    : ZvNetProcess(1),
      initRASMsg(nullptr),
      NegotiatorTime(Clock::current()->now()),
      CMRescanQueue(0),
      CMParallelDefer(0),
      inbound_updated_queue(0),
      MachineNumber(0),
      machine_down_lock(1, 0),
      the_scheduler(nullptr),
      total_neg_loop_time(0),
      serverpath(machine_prio_compare),
      global_steppath(step_id_compare),
      steps_by_owner(global_steppath),
      jobpath(job_id_compare),
      inactivequeue(job_date_compare),
      rejectqueue(step_rejected_date_compare),
      wallclockhardqueue(step_wallclock_hard_date_compare),
      wallclocksoftqueue(step_wallclock_soft_date_compare),
      classpath(class_name_compare),
      verify_steps_needed(false),
      new_jobs_lock(1, 0),
      userpreemptedpath(step_id_compare),
      systempreemptedpath(step_prio_compare, step_prio_key),
      recoverypath(step_prio_compare, step_prio_key),
      globalwaitpath(step_prio_compare, step_prio_key),
      secondary_globalwaitpath(step_prio_compare, step_prio_key),
      globalMachineGroupPath(TABLE_SIZE, LOAD_FACTOR),
      globalMachineGroupPath_lock(1, 0),
      max_top_dogs(1),
      cycle(0),
      pending_status_update_lock(1, 0),
      RESserverpath(RESmachine_prio_compare),
      orphanpath(step_compare),
      global_reservation_path(reservation_id_compare),
      active_reservation_path(reservation_start_time_compare),
      reservationsetupqueue(reservation_setup_time_compare),
      reservationstartqueue(reservation_start_time_compare),
      reservationendqueue(reservation_end_time_compare),
      reservationremovequeue(reservation_remove_time_compare),
      globalCMFairShareHashtable(nullptr),
      migrating_step_path(step_prio_compare, step_prio_key),
      max_steps_running_per_machine(2147483647),
      _scale_across_lock(1, 0),
      qryhelper_enabled(false),
      cm_thread_pool(nullptr),
      forward_startd_info_work_item_lock(1, 0),
      update_serverpath_lock(1, 0),
      assign_cpu_usages_lock(1, 0),
      startds_to_verify(nullptr),
      startds_to_verify_lock(1, 0),
      zv_simulator(0),
      min_machines_per_thread(1),
      globalSuperNodePath(TABLE_SIZE, LOAD_FACTOR),
      globalSuperSegmentPath(TABLE_SIZE, LOAD_FACTOR),
      globalShuffleSegmentPath(TABLE_SIZE, LOAD_FACTOR),
      globalSectorPath(TABLE_SIZE, LOAD_FACTOR),
      globalTopologyPath_lock(1, 0),
      greatest_island_size(0),
      Queues(1, 0),
      MachineNumberLock(1, 0),
      assignedqueue(step_assigned_date_compare),
      deferredqueue(step_date_compare),
      hx_manager(nullptr),
      hx_machine(nullptr),
      hx_query_machine(nullptr),
      hx_block_manager(nullptr),
      hxsched_pipe{nullptr, nullptr},
      hxsched_log_fd(-1),
      queue_dirty_flags(0),
      queue_dirty_flags_lock(1, 0),
      _reconfig_flag(false),
      _reconfig_flag_lock(1, 0),
      _scale_across_idle_step_hash(TABLE_SIZE, LOAD_FACTOR),
      _scale_across_synchronized(false),
      _scale_across_synchronize_response_required(false),
      _scale_across_synchronize(&_scale_across_lock, &_scale_across_event, &_scale_across_timer,
                                ""),
      _scale_across_time_basis(0),
      _cas(nullptr),
      _cas_create_time(0) {
    // Set before the rest of the body, so that code called from here on can already reach the
    // process object through cm::thecm.
    thecm = this;
    NegotiatorTime = Clock::current()->now();
    inbound_updated_queue = 0;

    // The timeline holds the present, position 0 on slot 0, also while no
    // plan is made: the counts that an assignment raises (starters,
    // processors, class and user limits) change there, where the busy tests
    // of every cycle read them, and a reset of the amounts clears it.
    VirtualSpaces &timeline = virtual_spaces();
    // Initialized only while it has no spaces, so a timeline that is already set up keeps its
    // contents.
    if (timeline.getNumberVirtualSpaces() == 0) timeline.initialize();

    // Received scale-across records are made by their own classes.
    registerMetaDataClasses();
    // The energy-data sender routes a cluster object with its statements.
    ZvConfig::add_context_allocators();
    // Job-queue daemons send jobs with their steps.
    ContextFactory &factory = context_factory();
    factory.add_context_allocator(ZV_JobType, []() -> Context * { return Job::createNew(); });
    factory.add_context_allocator(ZV_StepType, []() -> Context * { return Step::createNew(); });
    // and the nodes of their steps, each with its tasks.
    Node::addContextAllocators();
    // and the reservations they keep, in the reservation exchange.
    factory.add_context_allocator(ZV_ReservationType,
                                  []() -> Context * { return new Reservation; });

    // Whatever the library builds from now on is the central manager's own.
    Step::_allocFcn = cm::allocStep;
    Job::_allocFcn = cm::allocJob;
    // The wrapper is needed because alloccmMachine returns a ZvMachine pointer while the hook
    // wants a function returning a Machine pointer. The returned object converts implicitly, but
    // the function pointer types do not.
    Machine::_allocFcn = []() -> Machine * { return cm::alloccmMachine(); };
    CpuManager::registerAlloc(cmCpuManager::allocCpuMgr);
    McmManager::registerAlloc(cmMcmManager::allocMcmMgr);
    PCoreManager::registerAlloc(cmPCoreManager::allocPCoreMgr);
    ZvMcm::registerAlloc(cmMcm::allocMcm);
    ZvPCore::registerAlloc(cmPCore::allocPCore);

    the_scheduler = nullptr;
    MachineNumber = 0;
    total_neg_loop_time = 0;
    globalCMFairShareHashtable = new cmFairShareHashtable("globalCMFairShareHashtable");
    hxsched_pipe[0] = nullptr;
    hxsched_pipe[1] = nullptr;
    max_top_dogs = 1;
    _scale_across_synchronize._name = "[dispatch cycle]";
}

// The order of the steps matters: whatever can still use a list is stopped before that list is
// released, and machines lose their pointers into islands before the islands are deleted.
cm::~cm() {
    // Orders still queued to job-queue daemons hold steps, whose end needs
    // this process: they go first.
    ZvMachine::stopScheddQueues(false);
    // The monitor's lists go only once its pass cannot run any more.
    monitor_thread.update_interval(0);
    // Setting the interval does not end a pass already under way; this waits for it, so that the
    // entries released next are no longer in use.
    monitor_thread.wait_till_inactive();
    release_machine_down_entries();
    // A verification set that no pass sent any more.
    ZV_LOCK_WRITE(startds_to_verify_lock, "startds_to_verify");
    // The pointer is swapped for null under the lock and the reference given back after it, so a
    // last release does not run the set's destruction while the lock is held.
    StartdTable *unsent = startds_to_verify;
    startds_to_verify = nullptr;
    ZV_LOCK_RELEASE(startds_to_verify_lock, "startds_to_verify");
    if (unsent != nullptr) unsent->rel_ref(__PRETTY_FUNCTION__);
    // The nodes of pairs that no pass applied.
    for (PendingPair *pair = pending_status_updates.exchange(nullptr); pair != nullptr;) {
        // Read before the delete, since the link is part of the node being freed. The exchange
        // above has already detached the whole chain from the shared head.
        PendingPair *next = pair->next;
        delete pair;
        pair = next;
    }
    releaseMachineGroups(*this);
    deleteHalvex();
    if (the_scheduler != nullptr) delete the_scheduler;
    // Machines outlive the process object in the registry: none may keep
    // an island or a topology place that goes with it.
    ZV_LOCK_READ(Machine::MachineSync, "MachineSync");
    // The registry is walked under its lock for read. It may also hold machines that are not
    // cmMachine objects; the cast gives null for those and they are passed over.
    BT_Path::Level l;
    for (void *p = Machine::machineNamePath.locate_first(l); p != nullptr;
         p = Machine::machineNamePath.locate_next(l))
        if (cmMachine *m = dynamic_cast<cmMachine *>(static_cast<Machine *>(p))) {
            m->cm_island = nullptr;
            // An index of -1 means that the machine has no place at that topology level.
            for (int &index : m->topology_index) index = -1;
        }
    ZV_LOCK_RELEASE(Machine::MachineSync, "MachineSync");
    for (int i = 0; i < island_list.size(); i++) {
        cmIsland *island = island_list[i];
        // Starts again from the first machine each time, so no cursor is kept across a removal.
        // The path must be empty before its island is deleted.
        while (cmMachine *m = island->_island_serverpath.first())
            island->_island_serverpath.dequeue(m);
        delete island;
    }
    island_list.clear();
    // The machine index's references end with the process object.
    SimpleVector<cmMachine *> numbered;
    // The references are collected under the lock and released after it. MachineNumberLock is the
    // innermost lock, and a last release may destroy a machine, which must not happen inside it.
    // An index of A, null, B gives two entries in numbered and two releases.
    lockMachineNumber(__PRETTY_FUNCTION__);
    for (int i = 0; i < indexMachine.size(); i++)
        if (indexMachine[i] != nullptr) numbered.insert(indexMachine[i]);
    indexMachine.clear();
    unlockMachineNumber(__PRETTY_FUNCTION__);
    // Comes after the island loop, which still handles the machines and could otherwise meet one
    // that its last release had destroyed.
    for (int i = 0; i < numbered.size(); i++) numbered[i]->rel_ref(__PRETTY_FUNCTION__);
}

// The three allocators return the library's base type but make the central manager's class, which
// is why code here may cast a received step, job or machine down to it.
Step *cm::allocStep() {
    return new cmStep;
}
Job *cm::allocJob() {
    return new cmJob;
}
ZvMachine *cm::alloccmMachine() {
    return new cmMachine;
}

int cm::createJobKey() {
    return job_keys.createJobKey();
}
int cm::returnJobKey(Step *step, int key) {
    return job_keys.returnJobKey(step, key);
}

// NegotiatorTime is in whole seconds, so the microseconds of now are added undiminished. With
// NegotiatorTime 1000 and a clock at 1002 s and 500000 us, the result is 2 * 1000000 + 500000 =
// 2500000. A clock set back before NegotiatorTime gives a negative value.
double cm::get_based_time() {
    const timeval now = Clock::current()->tod();
    return static_cast<double>(now.tv_sec - NegotiatorTime) * 1000000.0 +
           static_cast<double>(now.tv_usec);
}

// Without a cluster configuration nobody counts as an administrator. An empty list also gives 0.
int cm::admin_uidcmp(const string &name) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster == nullptr) return 0;
    const Vector<string> &admins = cluster->get_zorva_admin();
    for (int i = 0; i < admins.size(); i++)
        if (strcmpx(admins[i].c_str(), name.c_str()) == 0) return 1;
    return 0;
}

// Entries that are not top dogs are passed over, and so are secondary coscheduled steps. A list of
// one plain allocation, one primary and its secondary gives 1. A top dog without a step still
// counts.
int cm::countOfTopDogs() const {
    int n = 0;
    for (int i = 0; i < resource_allocation_list.size(); i++) {
        TopDog *dog = asTopDog(resource_allocation_list[i]);
        if (dog == nullptr) continue;
        cmStep *step = dog->cm_step;
        // A coscheduled group counts once, by its primary step.
        if (step != nullptr && step->stepVars().coschedule() && step->secondary_coschedule_step)
            continue;
        n++;
    }
    return n;
}

// The cast gives null when the scheduler is not a Hard or is not set, and the space is then made
// with null. It is made once and keeps the scheduler of that first call, so the scheduler has to
// be in place before it.
ClusterAvailabilityVSpace *cm::getClusterAvailabilityVSpace() {
    if (_cas == nullptr) {
        _cas = new ClusterAvailabilityVSpace(nullptr, dynamic_cast<Hard *>(the_scheduler));
        _cas->initialize();
        _cas_create_time = time(nullptr);
    }
    return _cas;
}

const char *cm::netprocessService() {
    return NegotiatorService;
}

int cm::netprocessStreamPort() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    // The fixed port applies only while no cluster configuration exists; otherwise the configured
    // one is used.
    return cluster != nullptr ? cluster->get_negotiator_stream_port() : 9614;
}

// The socket's directory must exist and let nobody but the daemon's user
// (or root) remove or replace the socket: owned by one of them, and writable
// by others only with the sticky bit. 0, or the errno that refuses it.
static int socket_directory_error(const char *dir) {
    struct stat st;
    // lstat does not follow a symbolic link, so a link to a directory is judged as the link itself
    // and ends in ENOTDIR below.
    if (lstat(dir, &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if (st.st_uid != geteuid() && st.st_uid != 0) return EPERM;
    // For a directory with an accepted owner, mode 0755 passes, 0777 gives EPERM, and 1777 passes
    // because of the sticky bit.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) return EPERM;
    return 0;
}

// The path is stored only after the directory has passed the check. A refusal returns null and
// leaves the stored path empty, so the next call examines the directory again and can succeed once
// it has been put right.
const char *cm::netprocessUnixPath() {
    if (negotiator_unix_stream_path.length() == 0) {
        string &dir = commDirectory();
        int err = socket_directory_error(dir.c_str());
        if (err != 0) {
            if (err == EPERM) {
                logFatal(
                    "%s: The communication directory %s lets other users replace the Unix socket; "
                    "the Unix stream socket is not opened.\n",
                    myName(), dir.c_str());
            } else if (err == ENOTDIR) {
                logFatal(
                    "%s: The communication directory %s is not a directory; the Unix stream "
                    "socket is not opened.\n",
                    myName(), dir.c_str());
            } else if (err == ENOENT) {
                logFatal(
                    "%s: The communication directory %s does not exist; the Unix stream socket "
                    "is not opened.\n",
                    myName(), dir.c_str());
            } else {
                // This relies on the GNU strerror_r, which returns the message pointer and may
                // leave text untouched; the POSIX form returns an int and would not fit the %s.
                char text[128];
                logFatal(
                    "%s: The communication directory %s cannot be examined: %s; the Unix stream "
                    "socket is not opened.\n",
                    myName(), dir.c_str(), strerror_r(err, text, sizeof text));
            }
            // Set again after the logging, whose own calls may have changed errno; the caller gets
            // the reason together with the null.
            errno = err;
            return nullptr;
        }
        negotiator_unix_stream_path = dir;
        negotiator_unix_stream_path += "/";
        negotiator_unix_stream_path += NegotiatorUnixStreamFileName;
    }
    return negotiator_unix_stream_path.c_str();
}

const char *cm::myName() {
    return cmName;
}
const char *cm::myDebugName() {
    return "cm_debug";
}

// There is nothing to do at this stage, so it reports success; the set-up proper is in the
// constructor and in the other overrides of the class.
int cm::init_cm() {
    return 0;
}

void cm::init_cm_recovery() {}
int cm::transactionOrigin() {
    return ZV_XactCM;
}
const char *cm::myDCEName() {
    return cmName_DCE;
}
int cm::default_timer_interval() {
    return 60;
}

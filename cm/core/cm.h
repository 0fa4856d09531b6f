// The central manager process object: one instance, reached everywhere as
// cm::thecm. It owns every queue, ordered index, time-delay queue, interval
// timer, lock, event and list of the central manager, the thread pool, the
// scheduler object and the job-key allocator, for the life of the process.
//
// Lock order: the table in lib/thread/LockOrder.def (docs/locking.md).
#pragma once

#include <atomic>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "cm/core/IntHash.h"
#include "cm/scaleacross/ScaleAcross.h"
#include "cm/step/StepOwnerIndex.h"
#include "cm/timed/IntervalTimers.h"
#include "cm/timed/ThreadQueues.h"
#include "lib/config/ZvAdapter.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/ListenInfo.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/RASModule.h"
#include "lib/fwork/ZvNetProcess.h"
#include "lib/job/JobKeys.h"
#include "lib/thread/Event.h"
#include "lib/thread/Semaphore.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/thread/Timer.h"
#include "lib/util/BTree.h"
#include "lib/util/BTreeManager.h"
#include "lib/util/Hashtable.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"
#include "lib/util/UiList.h"
#include "lib/util/Vector.h"

class AdmissionRun;
class ClassRec;
class ClusterAvailabilityVSpace;
class Context;
class FileDesc;
class GroupRec;
class Job;
class Machine;
class Machine_Allocation;
class Node;
class OutboundTransAction;
class RASMsg;
class ResourceAllocation;
class RunClassRec;
class ScanSteps;
class Scheduler;
class Step;
class ThreadPool;
class TopDog;
class UserRec;
class WorkItem;
class ZvCluster;
class ZvConfig;
class ZvMCluster;
class ZvMachine;
class cmFairShareHashtable;
class cmHxBlockManager;
class cmHxMachine;
class cmHxManager;
class cmIsland;
class cmJob;
class cmMachine;
class cmMachineGroup;
class cmReservation;
class cmStep;

class cm : public ZvNetProcess {
public:
    typedef BTreeManager<cmMachine, cmMachine> MachinePath;
    typedef Hashtable<int, MachinePath *, hashfunction<int>, std::equal_to<int> > TopologyTable;

    // The one instance; set by the constructor, never changed.
    static cm *thecm;

    // ---- cm/core/cm.cpp ----
    cm();
    ~cm() override;

    static Step *allocStep();
    static Job *allocJob();
    static ZvMachine *alloccmMachine();

    int createJobKey();
    int returnJobKey(Step *step, int key);
    // Microseconds since NegotiatorTime.
    double get_based_time();
    // 1 when name is one of the cluster's administrators, else 0.
    int admin_uidcmp(const string &name);
    int countOfTopDogs() const;
    // Created on first use, bound to the_scheduler; no lock of its own.
    ClusterAvailabilityVSpace *getClusterAvailabilityVSpace();

    const char *netprocessService() override;
    int netprocessStreamPort() override;
    // Built once from commDirectory(); later calls return the stored path.
    const char *netprocessUnixPath() override;
    const char *myName() override;
    const char *myDebugName() override;
    int init_cm() override;
    void init_cm_recovery() override;
    int transactionOrigin() override;
    const char *myDCEName() override;
    int default_timer_interval() override;

    // ---- cm/core/cmCommandTable.cpp ----
    void initialize(int argc, char **argv) override;

    // ---- cm/core/cmQueueLocks.cpp ----
    // Queues for write, traced as "Queues lock in <caller>"; the caller
    // gives it back (often in another function), so each states its effect.
    void lockQueues(const char *caller) ACQUIRE(Queues);
    void unlockQueues(const char *caller) RELEASE(Queues);
    // Visit functions handed to the scans of the ordered indexes.
    static void set_rescan_on(cmStep *step, void *excluded, void *must_be_null);
    static void set_queue_info(cmStep *step, void *queue_kind, void *position);

    // ---- cm/queue/cmRecords.cpp ----
    // The record of the name, made and entered on first use. Expect Queues
    // held for write: a look-up that creates inserts into an index without
    // a lock of its own.
    static UserRec *do_get_user(const char *name) REQUIRES(thecm->Queues);
    static GroupRec *do_get_group(const char *name) REQUIRES(thecm->Queues);

    // ---- cm/machine/cmMachineNumber.cpp ----
    // MachineNumberLock for write, traced as "MachineNumber lock in <caller>";
    // it guards MachineNumber and indexMachine and is innermost.
    void lockMachineNumber(const char *caller) ACQUIRE(MachineNumberLock);
    void unlockMachineNumber(const char *caller) RELEASE(MachineNumberLock);
    // Hands a numbered machine to the scheduler, when there is one.
    void incMachineIndex(cmMachine *machine);
    // The last numbered machine of that name, with a reference for the
    // caller, or null. Takes only MachineNumberLock: it serves a
    // holder of a step lock, who may not take the directory's MachineSync.
    cmMachine *numberedMachine(const char *name) EXCLUDES(MachineNumberLock);
    // The machine numbered index, referenced in the same way, or null.
    cmMachine *numberedMachine(int index) EXCLUDES(MachineNumberLock);

    // ---- cm/core/cmConfig.cpp ----
    // Runs with the Configuration Lock held for read. Unchecked: it changes
    // the hold to write and back only while the process object exists.
    void config() override NO_THREAD_SAFETY_ANALYSIS;
    // The start banner's middle line, which names the program (no newline).
    virtual const char *startBannerLine();

    // ---- cm/core/cmParams.cpp ----
    // Runs with the Configuration Lock held for write.
    void init_params() override;
    // Inside init_params: the machine-monitoring and system-priority
    // recalculation timers from the cluster's intervals.
    virtual void armMonitorTimers(ZvCluster &cluster);

    // ---- cm/core/cmLog.cpp ----
    ZvConfig *allocateConfig() override;
    void form_logfilename(string &name) override;
    string &get_debugflags() override;
    int get_max_log_size() override;
    int get_max_logbuffer_size() override;
    int get_trunc_on_open() override;

    // ---- cm/core/cmHalvexStartup.cpp ----
    // With HX_ENABLED: the Halvex manager, the two machine models and the
    // block manager, made once (a re-read reuses them); the control system
    // reached through the manager and, when it answers, the block clean-up
    // timer armed and the message log opened. Runs inside init_params.
    void initHalvex(ZvCluster &cluster);
    // The Halvex objects freed, the clean-up timer stopped first.
    void deleteHalvex();

    // ---- cm/core/cmHxBridgeLog.cpp ----
    static void hxBridgeLogThread(void *process, void *read_end);
    // Returns when a read fails or every writer has closed the pipe.
    void startHxBridgeLog(FileDesc *read_end);
    // With DBG_DETAIL and DBG_HALVEX on and no message log yet: points
    // standard output into hxsched_pipe and starts hxBridgeLogThread;
    // hxsched_log_fd stays -1 on failure, so a later call tries again.
    void openHxBridgeLog();

    // ---- cm/core/cmThreads.cpp ----
    void startThreads() override;
    int startCollectorConnectionThread();
    void handleOpenReturn(int rc) override;
    void wakeUpListenSockets() override;
    void waitForListenSockets() override;
    // A connection's peer: a machine of the configuration in force, by the
    // host name the connection resolves to; null refuses the connection.
    Machine *findPeerMachine(const char *host, const char *address) override;
    // ZORVA_THREAD_POOL_THREADS (env_value, may be null) when it reads as 1
    // or more, else the online processors, at most 8.
    static int threadPoolSize(const char *env_value, long online_cpus);
    // The two workers that serve queues filled by transactions; each waits
    // on its event until the server path code gives it work.
    static void process_forward_startd_info_work_items();
    static void process_update_serverpath_list();

    // ---- cm/core/cmSignals.cpp ----
    void set_sigs() override;
    void handleSigint() override;
    void handleSigterm() override;
    // Re-reads the configuration at once, in the signal thread.
    void handleSighup() override;

    // ---- cm/core/cmShutdown.cpp ----
    // Ends the process; never returns. Exit status 0, or 1 after
    // startupFailed. Only the first caller goes on; later ones wait for it.
    // Unchecked: it gives up the Configuration Lock only when this thread
    // holds it, and ends the process holding Queues.
    void shutdown() override NO_THREAD_SAFETY_ANALYSIS;
    static void startupFailed();
    // Whether a thread other than the caller is ending the process.
    static bool shutdownRunsElsewhere();

    // ---- cm/core/cmNegotiateLoop.cpp, cm/core/cmPendingWork.cpp ----
    static void negotiateThread(void *process);
    // Never returns.
    void startNegotiations();
    // Records a pair, handing over the caller's reference to the step. Takes
    // no lock: every report of every job-queue daemon records one.
    void pendingStatusUpdate(cmStep *step, AllCommands code);
    // The pairs recorded and not yet moved out; no lock.
    int pendingStatusUpdates();
    // Moves the recorded pairs into steps and codes, in the order recorded;
    // takes pending_status_update_lock.
    int pendingStatusUpdates(SimpleVector<cmStep *> &steps, SimpleVector<AllCommands> &codes);
    // Applies the pairs outside pending_status_update_lock; expects Queues
    // (and, with the backfill scheduler, JobStartPreemptCollection) held.
    int processPendingStatusUpdates();
    void processPendingStatusUpdate(cmStep *step, AllCommands code);
    // Takes serverpath (only with pairs or a verification to do), then
    // Queues (only with something to do).
    void processPendingWork() NO_THREAD_SAFETY_ANALYSIS;
    // Expects Queues not held by the caller: with a maximum delay below 1 it
    // applies the pending work in place.
    void tapNegotiatorThread();
    static void requestNegotiation();
    // Called with serverpath and Queues held.
    void verify_steps() REQUIRES(Queues);
    // Queue moves of a step; expect Queues and the step's lock held. A step
    // of an open admission run's user-in-class settles it first.
    void enqueue_step(cmStep *step) REQUIRES(Queues);
    void dequeue_step(cmStep *step) REQUIRES(Queues);

    // ---- cm/queue/cmStepQueues.cpp, cm/queue/cmQueuesByState.cpp: the moves by state ----
    // Bits of queue_dirty_flags: whose positions are stale.
    enum QueueTypes : int { QUEUE_SYS_PREEMPTED = 1, QUEUE_GLOBAL_WAIT = 2, QUEUE_FASTPATH = 4 };
    // All expect Queues held for write (the static trees have no other lock).
    // The set operations answer 1 when the step went in (or came out), 0
    // when it was already there (or was not).
    int enqueue_hold(cmStep *step) REQUIRES(Queues);
    int dequeue_hold(cmStep *step) REQUIRES(Queues);
    int enqueue_minimum(cmStep *step) REQUIRES(Queues);
    int dequeue_minimum(cmStep *step) REQUIRES(Queues);
    int enqueue_completed(cmStep *step) REQUIRES(Queues);
    int dequeue_completed(cmStep *step) REQUIRES(Queues);
    // A second entry is fatal; removing a step that is not there is not.
    void enqueue_migrating_step(cmStep *step) REQUIRES(Queues);
    void dequeue_migrating_step(cmStep *step) REQUIRES(Queues);
    void enqueue_step_idle(cmStep *step) REQUIRES(Queues);
    // 1 when the step was discarded as terminated (it may be gone), else 0.
    int enqueue_step_running(cmStep *step) REQUIRES(Queues);
    int enqueue_step_preempted(cmStep *step) REQUIRES(Queues);
    void enqueue_step_system_preempted(cmStep *step) REQUIRES(Queues);
    void enqueue_step_user_preempted(cmStep *step) REQUIRES(Queues);
    void enqueue_systempreempted(cmStep *step) REQUIRES(Queues);
    void enqueue_userpreempted(cmStep *step) REQUIRES(Queues);
    int dequeue_systempreempted(cmStep *step) REQUIRES(Queues);
    int dequeue_userpreempted(cmStep *step) REQUIRES(Queues);
    void dequeue_preempted(cmStep *step) REQUIRES(Queues);
    void enqueue_globalwait(cmStep *step) REQUIRES(Queues);
    void dequeue_globalwait(cmStep *step) REQUIRES(Queues);
    // The global wait queue's positions are stale.
    void markGlobalWaitChanged() EXCLUDES(queue_dirty_flags_lock);
    // Takes each preempted step's lock in turn.
    int pendingPreempt() REQUIRES(Queues);
    // The four run counts: the job-queue machine's steps_scheduled (under
    // its lock) and the user, group and class records' steps_running.
    void increaseRunCounts(cmStep *step) REQUIRES(Queues);
    void decreaseRunCounts(cmStep *step) REQUIRES(Queues);
    bool backfillScheduling() const;

    // ---- cm/sched/cmNegotiateSteps.cpp, cm/sched/cmAdapterUsage.cpp: step selection ----
    // Looks through a class's waiting steps for one the candidate's machine
    // can start: 1 a step was chosen (chosen is the better of it and the step
    // chosen before), -1 none but the class is deferred, 0 none. pass is 1 in
    // the preference pass. Expects Queues held and the machine's lock not
    // held: takes each step's lock in turn and the machine's inside it.
    static int negotiate_steps(Machine_Allocation *mach_alloc, RunClassRec *rec,
                               BTreePath<cmStep, cmStep> *waitpath, cmStep *&chosen, int pass)
        REQUIRES(thecm->Queues);
    // The instances the candidate machine's adapters can serve of the
    // step's adapter requirements for node; 0 none, 2147483647 nothing to
    // check. Takes no lock.
    static int check_adapter_usage(cmStep *step, Node *node, Machine_Allocation *mach_alloc,
                                   ZvAdapter::_can_service_when when, int mpl);

    // ---- cm/sched/cmNegotiations.cpp, cm/sched/cmAssignStep.cpp, cm/sched/cmStartStep.cpp:
    // the classic negotiation cycle ----
    // One cycle: serverpath (write), then Queues, then one machine lock at a
    // time and the chosen step's lock. The caller holds none of them.
    static void do_negotiations() EXCLUDES(thecm->Queues);
    // One pass over the server list, 1 the preference pass and 0 the second;
    // 1 when a step was chosen for a machine. Expects serverpath and Queues
    // held.
    static int negotiate_machs(SimpleVector<cmMachine *> *reorder, int pass)
        REQUIRES(thecm->Queues);
    // Puts each machine back at its place by load and priority, adding
    // counts[i] initiators (1 without counts); one whose priority stays is
    // left where it stands, so the path keeps its order and its stamp.
    // Expects serverpath held.
    static void adjust_loadavg_machs(SimpleVector<cmMachine *> *machines,
                                     SimpleVector<int> *counts);
    // The same for the machines of a started step's nodes, each raised
    // once by the initiators the step takes there. Expects serverpath held
    // and no machine lock.
    static void adjust_loadavg(cmStep *step);
    // Assigns the candidate's machine to the step: 1 when the step holds all
    // it needs, 0 while it is held. Expects Queues, the machine's lock and
    // the step's lock held (write).
    static int assign_step(Machine_Allocation *mach_alloc, cmStep *step,
                           SimpleVector<cmMachine *> *reorder) REQUIRES(thecm->Queues);
    // Puts back the held steps of the assigned queue that hold the machine.
    // Takes Queues, then each step's lock: the caller holds no machine lock.
    static void release_assigned(cmMachine *machine) EXCLUDES(thecm->Queues);
    static void check_machine_assigned(Context *step, void *list, void *machine);
    // Starts a step that holds its machines: pending, dispatched, the start
    // order queued to its job-queue daemon. Expects Queues and the step's
    // lock (write) held.
    static void start_step(cmStep *step) REQUIRES(thecm->Queues);
    // A container step's start: its machines (and, when it asks, its down
    // nodes) go to its flexible reservation, which becomes active now, and
    // the step completes without running, its job-queue daemon told so.
    // Without its reservation the step stays as it is, with a scheduling
    // reason. Expects what start_step holds; takes
    // "global_reservation_path.lock", the scheduler's floating-resource list
    // locks and the reservation's lock, one at a time.
    static void start_step_flexible_reservation(cmStep *step) REQUIRES(thecm->Queues);

    // ---- cm/queue/cmQueuePositions.cpp: positions, removal, dumps ----
    // Runs without Queues: queue_dirty_flags_lock, then each walked queue's
    // lock, then each step's waiting-queue lock.
    void update_queue_info() EXCLUDES(queue_dirty_flags_lock);
    void unqueue_step(cmStep *step) REQUIRES(Queues);
    // 0 when the idle-like step became a not-run step (and its job-queue
    // daemon is told), 1 when it was left alone. Takes the step's lock.
    int remove_step(cmStep *step) REQUIRES(Queues);
    void show_queues(cmStep *step) REQUIRES(Queues);
    void show_queues_usergroup() REQUIRES(Queues);

    // ---- the neighbours the moves call (each file named for its part) ----
    // cm/queue/cmStepReservationQueues.cpp.
    void enqueue_step_reservation(cmStep *step) REQUIRES(Queues);
    void dequeue_step_reservation(cmStep *step) REQUIRES(Queues);

    // ---- finished steps (cm/queue/cmStepFinished.cpp) ----
    // Files a step in an end state as finished: its return code, its job's
    // attribute, the release of what it holds and of its dependent steps.
    // nested is 1 for a released dependent step, which releases no further
    // steps. 1 when an already completed step was only filed again, else 0.
    // Expects the step's lock held.
    int enqueue_step_completed(cmStep *step, int nested) REQUIRES(Queues);
    // Takes a terminated step out of every index for good.
    void enqueue_step_terminated(cmStep *step) REQUIRES(Queues);
    // Each dependent step after step in its job that waits not queued goes
    // through the admission again; those that can never run are filed as
    // finished with nested 1. Takes each later step's lock in turn.
    void releaseDependentSteps(cmStep *step) REQUIRES(Queues);

    // ---- cm/core/cmServerPath.cpp ----
    // Each expects serverpath held for write; a double entry or a missing
    // one is fatal.
    void enqueue_serverpath(cmMachine *machine);
    void dequeue_serverpath(cmMachine *machine);
    // Moves a machine whose priority changed from was to its new place,
    // under its write lock.
    void resort_serverpath(cmMachine *machine, float was);
    // One pass of each worker thread: false, doing nothing, when its list
    // is empty.
    static bool apply_update_serverpath_list();
    static bool apply_forward_startd_info_work_items();
    // Takes startds_to_verify_lock (innermost).
    void addStartdToVerify(const string &name) override;
    // Sends what was collected, by the resource manager's version.
    void queueStartdVerifyTx();
    // The machine named by RESOURCE_MANAGER; null when none is configured.
    Machine *getResdMachine();
    // Each takes its own reference on tx; 0 when nothing could be queued.
    int queueResourceManager(OutboundTransAction *tx);
    void queueVerifyCommandsToStartds(StartdTable *names);
    // A send queue per peer and daemon kind, made on first use.
    MachineQueue *verifyQueue(Machine *peer, ZV_RouteDaemon kind, int port);
    // How long the forwarded-information pass waits for its results before
    // it logs, and again after each such log; set before the thread starts.
    int forward_results_log_ms = 60000;
    std::mutex verify_queues_mtx;
    std::vector<std::unique_ptr<MachineQueue> > verify_queues;  // guarded by verify_queues_mtx

    // ---- collector side (cm/daemon/CollectorCmdQueues.cpp) ----
    // Each takes its own reference on tx; 0 when nothing could be queued.
    // To the execution daemon of machine, at STARTD_STREAM_PORT.
    int queueStartd(Machine *machine, OutboundTransAction *tx);
    // Runs tx here later, after the transactions queued before it for the
    // same peer.
    int queueLocal(Machine *peer, OutboundTransAction *tx);
    std::mutex local_queues_mtx;
    std::vector<std::unique_ptr<MachineQueue> > local_queues;  // guarded by local_queues_mtx

    // ---- energy, power states, processor usages, islands ----
    // cm/core/cmEnergy.cpp. Takes MachineSync (read), then one machine lock at a
    // time: current machines with an execution daemon, other than
    // "default", get the value.
    void set_machines_energy_aware(int value);
    // One state per name; lists of unequal length are refused whole. Only
    // machines of the configuration in force are changed.
    void handle_power_state_nodes(Vector<string> &names, Vector<int> &states);
    // In the negotiation thread; never holds assign_cpu_usages_lock with a
    // step lock, so the backfill cycle can append meanwhile.
    void assign_cpu_usages() EXCLUDES(assign_cpu_usages_lock);
    // Files a started or resumed step for that assignment, with a reference
    // the assignment releases; takes assign_cpu_usages_lock alone.
    void append_assign_cpu_usages(cmStep *step) EXCLUDES(assign_cpu_usages_lock);
    // cm/core/cmIslands.cpp. Makes the island on first use and counts the
    // machine in it. Expects serverpath held for write (it guards
    // island_list and greatest_island_size); takes the island's path lock.
    void add_machine_to_island(cmMachine *machine);

    // ---- machine monitoring (cm/core/cmMonitor.cpp) ----
    // One pass of the machine monitor, the interval in seconds; on the
    // monitor timer's thread only. Surveys under MachineSync (read) and
    // shared machine locks; only with something to handle it takes Queues,
    // then machine locks and machine_down_lock one at a time.
    void monitor_machines(int interval) EXCLUDES(Queues, machine_down_lock);
    // Appends the machine with a reference of the list's unless it is on
    // machine_down_list; 1 when appended. Takes machine_down_lock, which no
    // machine lock may be held with here.
    int add_to_machine_down_list(cmMachine *machine) EXCLUDES(machine_down_lock);
    // Queues tx on the send queue to the machine's job-queue daemon
    // (SCHEDD_STREAM_PORT), which takes its own reference; 0 when refused.
    int queueSchedd(Machine *machine, OutboundTransAction *tx);
    // For the destructor, with the monitor stopped: gives back the
    // references of machine_down_list and machine_down_steps.
    void release_machine_down_entries() EXCLUDES(machine_down_lock);

    // ---- cm/core/cmReconfig.cpp ----
    // Expects the Configuration Lock held for read, which it gives up while
    // the re-read runs; true when one ran.
    bool performPendingReconfig();
    // Expects the Configuration Lock not held: takes it for write, then
    // serverpath, then Queues.
    void reconfig();
    // The central manager's connections leave from the address of its
    // configured host, the first of CENTRAL_MANAGER_LIST, so that central
    // managers sharing one host are told apart by their peers. Expects the
    // Configuration Lock held.
    static void takeOutboundAddress();
    bool needsReconfig();
    void setReconfigFlag(bool value);

    // ---- cm/core/cmDistribute.cpp: job distribution across clusters ----
    // Main cluster: offers the job's first step to the clusters it requests
    // and orders its job-queue daemon to send it to those chosen. Takes the
    // step's _scale_across_lock (write) and each cluster's lock inside it.
    static void distribute_job(cmJob *job);
    // Expects the step's _scale_across_lock held (write).
    static void insert_sending_list(cmStep *step, ZvMCluster *cluster, Vector<string> &sending);
    // Local cluster: tells the main cluster that the step has arrived.
    static void distributed_step_arrived(string step_id);

    // ---- cm/core/cmClusterLinks.cpp ----
    // A cluster record's up and down changes, and resets, run on one change
    // thread per cluster at most: a request while one runs joins it and is
    // served after what it has queued.
    void startClusterUpThread(ZvMCluster *cluster) override;
    void startClusterDownThread(ZvMCluster *cluster) override;
    void startResetClusterThread(ZvMCluster *cluster);
    static void markClusterUpThread(void *cluster);
    static void markClusterDownThread(void *cluster);
    static void resetClusterThread(void *cluster);
    // Take the record's cluster_cm_lock, then global_steppath (read, released
    // first), then each step's lock and its _scale_across_lock.
    void markClusterUp(ZvMCluster *cluster);
    void markClusterDown(ZvMCluster *cluster);
    // The scale-across steps' arrival states for the cluster, on the main
    // cluster, as it goes up or down; the down side sends the job-queue
    // daemons the steps to send again.
    void clusterUpSteps(ZvMCluster *cluster);
    void clusterDownSteps(ZvMCluster *cluster);
    // Visit function of send_status; always 1. Expects the machine's lock
    // held (read).
    static int sendRefetchTx(cmMachine *machine, void *cluster);
    // The MonitorLocalCMs timer's work on the main cluster.
    void pollingLocalCM();
    void requestMainCMContact();
    // Takes _scale_across_lock (write).
    void scaleAcrossSynchronizeTimeout() EXCLUDES(_scale_across_lock);
    // Waits at most this long for the shutdown notice to the main cluster.
    static constexpr int SHUTDOWN_NOTICE_WAIT_MS = 15000;
    // The shutdown's notice to the main cluster, when this is a local
    // cluster: queued and waited for within SHUTDOWN_NOTICE_WAIT_MS.
    // Unchecked: the semaphore it waits on is released by the notice's
    // destructor on the sender's thread.
    void notifyMainClusterOfShutdown() NO_THREAD_SAFETY_ANALYSIS;
    // Another cluster's central manager, let in as a peer though it is no
    // machine of this cluster, may send only what central managers send
    // each other.
    bool peerMaySend(Machine *m, int code) override;

    // ---- cm/queue/cmAdmission.cpp, cm/queue/cmMaxQueued.cpp, cm/queue/cmSwapKey.cpp ----
    // Admission of a step to its user, group and class queues, or its filing
    // as not queued; expects Queues and the step's lock held (write).
    void add_to_user(cmStep *step) REQUIRES(Queues);
    // A new step enters the system; takes the step's lock itself. With an
    // admission run open, its key exchanges may be left to the run.
    void add_step_queue(cmStep *step) REQUIRES(Queues);
    // Marks for a rescan the idle steps that a step leaving the running
    // states may let start; takes each marked step's lock in turn. The
    // caller holds the leaving step's lock: the machine's limit marks that
    // step too, under it.
    void check_maxrunning(cmStep *step) REQUIRES(Queues);
    // Admits one step released from a max-queued limit, dated now; takes
    // the step's lock itself.
    void addmax_step(cmStep *step) REQUIRES(Queues);
    // Exchanges the ordering keys of two steps (none when either has a fixed
    // system priority); the caller has taken both out of every index that
    // orders by them.
    static void swap_key(cmStep *a, cmStep *b);
    // The admissions of a hand-in whose key exchanges are settled at once
    // (cm/queue/AdmissionRun.h), while one is open; guarded by Queues.
    AdmissionRun *admission_run = nullptr;

    // ---- step scans and machine walks (cm/queue/cmScanSteps.cpp) ----
    // Each appends to list, with a reference, the steps the visitor (a user
    // request's ScanSteps side, for the job and user forms) accepts.
    // Every step: the current machines' running and pending steps, every
    // class's steps, the deferred, held and completed steps. Takes Queues,
    // then MachineSync (read) and one machine lock at a time, then
    // classpath and the deferred queue's lock one after the other.
    void scan_steps(SimpleVector<cmStep *> *list, ScanSteps *visitor) EXCLUDES(Queues);
    // The steps of the machine's job-queue daemon; takes schedd_steppath's
    // lock.
    static void scan_steps(SimpleVector<cmStep *> *list, cmMachine *machine, ScanSteps *visitor);
    // The steps of the job, in its order; nothing when no job has the
    // identifier. Takes the job's step-list lock (read), and global_steppath
    // (read) per step inside it.
    void scan_steps(SimpleVector<cmStep *> *list, const char *job_id, ScanSteps *cmd);
    // The user's admitted, then not-queued steps of each class.
    static void scan_steps(SimpleVector<cmStep *> *list, UserRec *user, ScanSteps *cmd)
        REQUIRES(thecm->Queues);
    // Calls fn for every current machine whose daemons have reported, in
    // name order, each under its lock (read), until fn answers 0; the last
    // answer, 1 when fn never ran. Takes MachineSync (read) only to collect
    // the machines.
    static int send_status(int (*fn)(cmMachine *, void *), void *arg);
    // fn's answer for the cluster as a whole (a null machine).
    static int send_cluster_status(int (*fn)(cmMachine *, void *), void *arg);

    // ---- job intake (cm/queue/cmDecodeJobs.cpp, cm/queue/cmReceiveSteps.cpp,
    // cm/queue/cmStepRefusals.cpp, cm/queue/cmScaleAcrossQueues.cpp) ----
    // Decodes a job-queue daemon's job list (a JobNew, RecurringJobArrived
    // or send-all reply, by code) into jobs, each with one reference, up to
    // the integer element that ends it: 1 when the list was read to its
    // end, else 0 with nothing more read and the jobs decoded so far kept.
    // A job is taken only from the machine it names as its job-queue daemon,
    // which must be peer, the machine the connection came from. Nothing but
    // the jobs read changes (see mark_received_jobs).
    static int receive_steps(ZvStream &s, SimpleVector<cmJob *> *jobs, int code, Machine *peer)
        EXCLUDES(thecm->Queues);
    // For a list read whole from peer, its job-queue daemon: marks each job
    // whose identifier is taken a duplicate, or orders a different remote job
    // of a taken identifier removed, and gives the steps that arrive on hold
    // their hold message. Takes jobpath's lock (write) around each look-up.
    static void mark_received_jobs(SimpleVector<cmJob *> *jobs, int code, cmMachine *peer)
        EXCLUDES(thecm->Queues);
    // Reads the two job maps after a job of a 181 reply; 0 on a read failure.
    static int receiveJobMaps(ZvStream &s, cmJob *job);
    // Merges received jobs into the queues; the caller then releases the
    // jobs and empties the vector. Expects Queues held (write) and, for
    // new_jobs_list, new_jobs_list's lock; takes, one at a time, a machine's
    // lock, jobpath's, global_steppath's and a step's.
    static void process_received_steps(SimpleVector<cmJob *> *jobs) REQUIRES(thecm->Queues);
    // The state a job-queue daemon reports (reported) for a step held here
    // (held). Takes held's lock (write).
    static void update_step_queue(cmStep *held, cmStep *reported) REQUIRES(thecm->Queues);
    // Refuses the new idle or held steps of the identifiers that the
    // scheduler in use cannot serve, and lists the immediate ones that
    // pass. Takes global_steppath (read) throughout.
    static void check_new_steps(const SimpleVector<string> *step_ids) REQUIRES(thecm->Queues);
    // A new step, and a received copy of a step held here, of a scale-across
    // job. Take the step's lock (write); the duplicate form takes the
    // backfill scheduler's start collection's lock before it.
    static void processNewScaleAcrossStep(cmStep *step) REQUIRES(thecm->Queues);
    static void processDuplicateScaleAcrossStep(cmStep *held, cmStep *copy) REQUIRES(thecm->Queues);

    // ---- members, in declared order ----
    RASMsg *initRASMsg;
    time_t NegotiatorTime;
    int CMRescanQueue;
    // Seconds a held step released by the assigned queue waits; nothing
    // sets it, so it stays 0.
    int CMParallelDefer;
    double CMLoadAvgIncrement = 0;
    // Set by whoever changed a step queue; test-and-cleared by a tap.
    std::atomic<int> inbound_updated_queue;
    int MachineNumber GUARDED_BY(MachineNumberLock);
    // One reference per entry.
    UiList<cmMachine> machine_down_list GUARDED_BY(machine_down_lock);
    // Steps whose down machines wait in their machine_down until their
    // job-queue daemon is up; one reference each.
    SimpleVector<cmStep *> machine_down_steps GUARDED_BY(machine_down_lock);
    Semaphore machine_down_lock;
    Scheduler *the_scheduler;  // owned
    int MinCMInterval;
    int MaxCMInterval = 60;  // the configuration's default until it is read
    double total_neg_loop_time;
    ShowThreadCount display_thread_count;
    MonitorMachines monitor_thread;
    Rebalance rebalance_thread;
    CleanHxBlocks clean_hx_blocks_thread;
    MonitorLocalCMs localCMPollingThread;
    MachinePath serverpath;
    BTreeManager<cmStep, string> global_steppath;
    // global_steppath's steps by owner, kept by the path itself; guarded by
    // global_steppath.lock.
    StepOwnerIndex steps_by_owner;
    BTreeManager<cmJob, string> jobpath;
    InactiveQueue inactivequeue;
    RejectQueue rejectqueue;
    WallClockHardQueue wallclockhardqueue;
    WallClockSoftQueue wallclocksoftqueue;
    BTreeManager<ClassRec, char> classpath;
    static BTreePath<cmStep, cmStep> completedpath;
    SimpleVector<cmStep *> immediate_steps_list;
    // new_jobs_lock ("new_jobs_list") guards the two below.
    SimpleVector<cmJob *> new_jobs_list GUARDED_BY(new_jobs_lock);
    bool verify_steps_needed GUARDED_BY(new_jobs_lock);
    Semaphore new_jobs_lock;
    SimpleVector<cmMachine *> indexMachine GUARDED_BY(MachineNumberLock);
    BTreeManager<cmStep, string> userpreemptedpath;
    BTreeManager<cmStep, cmStep> systempreemptedpath;
    BTreeManager<cmStep, cmStep> recoverypath;
    BTreeManager<cmStep, cmStep> globalwaitpath;
    BTreeManager<cmStep, cmStep> secondary_globalwaitpath;
    Hashtable<int, cmMachineGroup *, hashfunction<int>, std::equal_to<int> > globalMachineGroupPath
        GUARDED_BY(globalMachineGroupPath_lock);
    Semaphore globalMachineGroupPath_lock;
    SimpleVector<TopDog *> top_dogs_from_last_dispatching_cycle;
    SimpleVector<ResourceAllocation *> resource_allocation_list;
    SimpleVector<ResourceAllocation *> to_change_resource_allocation_list;
    SimpleVector<TopDog *> persistent_top_dogs;
    int max_top_dogs;
    int cycle;
    // The recorded pairs, the last recorded first: a report pushes its pair
    // with one exchange, and the pairs are moved out all at once under
    // pending_status_update_lock (so by one thread at a time), which puts
    // them back in the order recorded.
    struct PendingPair {
        cmStep *step;
        AllCommands code;
        PendingPair *next;
    };
    std::atomic<PendingPair *> pending_status_updates{nullptr};
    // Counted before the push, so never below the pairs in the list.
    std::atomic<int> pending_status_update_count{0};
    Semaphore pending_status_update_lock;
    MachinePath RESserverpath;
    MachinePath *pserverpath;
    BTreeManager<cmStep, cmStep> orphanpath;
    BTreeManager<cmReservation, string> global_reservation_path;
    BTreeManager<cmReservation, cmReservation> active_reservation_path;
    ReservationSetupQueue reservationsetupqueue;
    ReservationStartQueue reservationstartqueue;
    ReservationEndQueue reservationendqueue;
    ReservationRemoveQueue reservationremovequeue;
    cmFairShareHashtable *globalCMFairShareHashtable;  // lives until the process ends
    BTreeManager<cmStep, cmStep> migrating_step_path;
    int max_steps_running_per_machine;
    time_t longest_wall_clock_limit;
    Semaphore _scale_across_lock;
    bool qryhelper_enabled;
    ThreadPool *cm_thread_pool;
    // The send queue to the master of this machine, made by startThreads;
    // set once, on the start-up thread.
    std::unique_ptr<MachineQueue> master_queue;
    UiList<WorkItem> forward_startd_info_work_item_list
        GUARDED_BY(forward_startd_info_work_item_lock);
    Semaphore forward_startd_info_work_item_lock;
    Event forward_startd_info_event;
    UiList<cmMachine> update_serverpath_list GUARDED_BY(update_serverpath_lock);
    Semaphore update_serverpath_lock;
    Event update_serverpath_event;
    UiList<cmStep> assign_cpu_usages_list GUARDED_BY(assign_cpu_usages_lock);
    Semaphore assign_cpu_usages_lock;
    StartdTable *startds_to_verify PT_GUARDED_BY(startds_to_verify_lock);
    Semaphore startds_to_verify_lock;
    int zv_simulator;
    int min_machines_per_thread;
    // globalTopologyPath_lock guards the four topology tables.
    TopologyTable globalSuperNodePath GUARDED_BY(globalTopologyPath_lock);
    TopologyTable globalSuperSegmentPath GUARDED_BY(globalTopologyPath_lock);
    TopologyTable globalShuffleSegmentPath GUARDED_BY(globalTopologyPath_lock);
    TopologyTable globalSectorPath GUARDED_BY(globalTopologyPath_lock);
    Semaphore globalTopologyPath_lock;
    SimpleVector<cmIsland *> island_list;  // owned; guarded by serverpath
    int greatest_island_size;              // guarded by serverpath
    string negotiator_unix_stream_path;
    string qryhelper_unix_stream_path;
    InetListenInfo cmCollectorStreamListenInfo;
    Semaphore Queues;
    Semaphore MachineNumberLock;
    int disable_internal_scheduler = 0;
    static BTree UserList;
    static BTree GroupList;
    static BTreePath<UserRec, char> userpath;
    static BTreePath<GroupRec, char> grouppath;
    static BTree HoldList;
    static BTree MinumumList;
    static BTree CompletedList;
    static BTreePath<cmStep, cmStep> holdpath;
    static BTreePath<cmStep, cmStep> minimumpath;
    AssignedQueue assignedqueue;
    DeferredQueue deferredqueue;
    Event cm_event;
    UnixListenInfo local_listen_info;
    JobKeys job_keys;
    cmHxManager *hx_manager;
    cmHxMachine *hx_machine;
    cmHxMachine *hx_query_machine;
    cmHxBlockManager *hx_block_manager;
    FileDesc *hxsched_pipe[2];
    int hxsched_log_fd;
    int queue_dirty_flags GUARDED_BY(queue_dirty_flags_lock);
    Semaphore queue_dirty_flags_lock;
    bool _reconfig_flag GUARDED_BY(_reconfig_flag_lock);
    Semaphore _reconfig_flag_lock;
    Timer _scale_across_timer;
    Event _scale_across_event;
    Hashtable<string, cmStep *, hashfunction<string>, std::equal_to<string> >
        _scale_across_idle_step_hash;
    // A local cluster's synchronization with the main cluster: on its
    // dispatch cycle (empty step id) or on one step; a synchronize response
    // is still owed while response_required is set.
    bool _scale_across_synchronized GUARDED_BY(_scale_across_lock);
    String _scale_across_synchronized_step_id GUARDED_BY(_scale_across_lock);
    bool _scale_across_synchronize_response_required GUARDED_BY(_scale_across_lock);
    // The clusters' answers to the synchronization; its entries are guarded
    // by _scale_across_lock, which its operations take as they say.
    ScaleAcrossClusterStates _scale_across_synchronize;
    time_t _scale_across_time_basis;
    ClusterAvailabilityVSpace *_cas;
    time_t _cas_create_time;
    RASModuleTimer _ras_timer;

    // The change requests of each cluster whose change thread runs; guarded
    // by cluster_change_mtx, taken alone.
    enum ClusterChange { CHANGE_UP, CHANGE_DOWN, CHANGE_RESET };
    std::mutex cluster_change_mtx;
    std::map<ZvMCluster *, std::deque<ClusterChange> > cluster_changes;

private:
    void startClusterChange(ZvMCluster *cluster, ClusterChange change, const char *thread_name,
                            void (*body)(void *));
    void runClusterChanges(ZvMCluster *cluster, ClusterChange first);
};

// Visit function: collects the visited objects, each with a reference.
void insert_context(Context *obj, void *vector, void *must_be_null);

// The central manager's machine: every machine the library builds in the
// central manager is one (cm::alloccmMachine). It adds to the library's
// machine what scheduling needs: state bits, load and machine priority,
// step trees, starter counts, amounts per virtual space and reservations.
//
// Every member below changes only under the machine's lock ("lock for
// machine %s", machineLock()) held for write; readers that only log take it
// shared. The trees have their own path locks besides. Lock order: the
// queues lock before the machine's lock; inside it "classpath",
// "machine_down_list", "update_serverpath_list" and
// "global_reservation_path.lock" may be taken, never the other way round.
#pragma once

#include <atomic>
#include <ctime>

#include "cm/queue/RunClassRec.h"
#include "lib/config/RSetUsage.h"
#include "lib/config/ZvMachine.h"
#include "lib/util/BTree.h"
#include "lib/util/BTreeManager.h"
#include "lib/util/BitArray.h"
#include "lib/util/ResourceAmount.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"
#include "lib/util/UiList.h"
#include "lib/util/Vector.h"

class ClassRec;
class NetStream;
class RunClassRec;
class SchedWindowAllocation;
class Step;
class TopDog;
class ZvSwitchAdapter;
class cmIsland;
class cmMachineGroup;
class cmReservation;
class cmStep;
class ZvStream;
struct AdapterSummary_t;
struct FeatureListSummary_t;
struct McmMgrSummary_t;
struct PoolListSummary_t;
struct ResourceListSummary_t;
struct RunclassSummary_t;

// The state bits of machine_flags; each is set and cleared only by the
// operations that own it.
enum cmMachineFlag : unsigned int {
    SCHEDD_CONNECTED = 0x1,
    SCHEDD_UP = 0x2,
    STARTD_UP = 0x4,
    SERVERPATH_CHANGE = 0x8,
    // Marked down without its startd's word: verify the jobs when it reports.
    STARTD_VERIFY_NEEDED = 0x10,
    SEND_ALL_ACTIVE = 0x20,
    ON_SERVERPATH = 0x40,
    STEP_ASSIGNED = 0x80,
    // Not offered as a server while set.
    INITIATORS_UNVERIFIED = 0x100,
    DAEMON_REPORTED = 0x200,
    // MASTER_NODE_EXCLUSIVE of the configuration in force.
    CONFIG_MARK = 0x400,
    STARTD_RECOVERED = 0x1000,
    JOBS_UNVERIFIED = 0x2000,
    INITIATORS_MISMATCH = 0x4000,
    VERIFY_AT_NEXT_MONITOR = 0x8000,
};

// What a heartbeat evaluation found.
enum StateChangeType_t : int {
    NO_STATE_CHANGE = 0,
    ADAPTER_STATE_CHANGE = 1,
    MACHINE_STATE_CHANGE = 2,
};

// Reservation priority during reservation selection, compared numerically
// with the level a requester needs.
enum RESPrio : int {
    CAN_NOT_RESERVE = 0,
    OVERLAP_RESERVATION = 1,
    OVERLAP_JOB = 2,
    ADMIN_CAN_RESERVE = 3,
    ALL_CAN_RESERVE = 4,
};

// Whether a machine can be handed to a reservation being set up.
enum RESAvailability : int {
    RES_MACH_AVAILABLE = 0,
    RES_MACH_NOEXIST = 1,
    RES_STARTD_DOWN = 2,
    RES_NONPREEMPTABLE_STEP = 3,
    RES_STARTD_FLUSH = 4,
    RES_STARTD_DRAIN = 5,
    RES_STARTD_SUSPEND = 6,
};

enum StepSubset : int {
    ALL_STEPS = 0,
    NONPREEMPTABLE_STEPS = 1,
};

class cmMachine : public ZvMachine {
public:
    // Visit function: appends a step that carries the verification mark to
    // the SimpleVector<cmStep *> in steps, with a reference; takes the
    // step's read lock.
    static void add_verify_steps(cmStep *step, void *steps, void *must_be_null);

    // One switch adapter's windows as one startd update found them.
    class AdapterState {
    public:
        AdapterState(ZvSwitchAdapter *adapter, ZvMachine *mach);
        ~AdapterState();
        AdapterState(const AdapterState &) = delete;
        AdapterState &operator=(const AdapterState &) = delete;

        // Whether the adapter's windows differ from the snapshot; logs the
        // difference.
        bool changed();

        ZvSwitchAdapter *_adapter;  // referenced
        ZvMachine *_mach;
        int _count;
        float _connectivity;
    };

    // Numbers the machine under "MachineNumber lock in cmMachine
    // constructor" and enters it, with a reference, in cm::indexMachine.
    cmMachine();
    ~cmMachine() override;

    // Called by the parameter step for every current machine; expects the
    // machine's lock held for write.
    void cmInit(const string &machine_name) REQUIRES(machineLock());
    void init(const string &machine_name) override;
    int decode(ZV_Specification spec, NetStream &s) override;
    // Unchecked: reached through the generic encoder, whose caller holds the
    // machine's lock by contract; the analysis cannot follow the dispatch.
    Element *fetch(ZV_Specification spec) NO_THREAD_SAFETY_ANALYSIS override;
    using ZvMachine::fetch;
    // The real count of tasks_running.
    int tasksRunning() override { return tasks_running.getReal(); }
    // The identifiers of the machine's reservations in tree order; owned by
    // the caller. Expects the machine's lock held.
    virtual Vector<string> *build_reservation_list() REQUIRES_SHARED(machineLock());

    void set_connected(int on) {
        if (on)
            machine_flags |= SCHEDD_CONNECTED;
        else
            machine_flags &= ~SCHEDD_CONNECTED;
    }
    // Written when an index is scanned without a visitor; takes the
    // machine's lock shared.
    void print_contents() EXCLUDES(machineLock());
    // Whether the run policy's machine mode is "exclusive"; a machine
    // without a run policy is an internal error.
    bool isExclusive();
    // Whether one of the adapters is, or carries, the given one.
    bool hasAdapter(ZvAdapter *adapter);
    void adapterinfo();
    // -1 without a core manager, else the sibling CPUs of the first core
    // that has any (0 when none has).
    int &getPCoreMgrSiblingCnt();
    // The adapter snapshot of one startd update, taken once until the
    // update frees it with freeWindowState.
    void recordWindowState();
    void freeWindowState();

    // ---- execution-daemon updates (cm/machine/cmStartdInfo.cpp) ----
    // The base's check, then the startd update when the calling thread
    // decodes for a forwarded startd report (code 228).
    int verify_content() override;
    // Applies a startd report decoded into the machine; 1. Takes the
    // machine's lock for write unless the calling thread holds it already;
    // releases it around the reservation joins and the grouping and, for a
    // caller that held it, takes it again before returning.
    int startdInfo() NO_THREAD_SAFETY_ANALYSIS;
    // The heartbeat status and the adapter-state indicator; expects the
    // machine's lock held for write.
    StateChangeType_t evalMachineStatus();

    // ---- load average, machine priority and START (cm/machine/cmMachineLoad.cpp) ----
    // Each expects the machine's lock held for write (the startd update, the
    // server-path update, the load adjustment), and the Configuration Lock
    // held for read where it reads the cluster's MACHPRIO.
    //
    // Takes the startd's reported load, swap and disk after an update;
    // changed is 1 when the startd's configuration changed. Non-zero when
    // the machine must be treated as changed.
    int update_from_context(int changed);
    // Raises the working load by n increments and evaluates MACHPRIO with it.
    void adjust_loadavg(int n);
    // The START expression's text; "" without one.
    string &getSTARTExpr();
    bool check_server_avail();
    // 1 when the startd's state allows work.
    int check_state_avail();
    // 0 when the step's requirements hold here, -9 when they do not, -8 when
    // they cannot be evaluated (or are not exactly one expression).
    int checkStepRequirements(cmStep *step);

    // ---- daemons found down (cm/machine/cmMachineDaemonsDown.cpp) ----
    // Declares the execution daemon down: the machine joins the machines
    // down. Expects the machine's lock held for write; takes
    // "machine_down_list".
    void startd_down() REQUIRES(machineLock());
    // Declares the job-queue daemon down when SCHEDD_UP is set and queues
    // its waiting steps again. Expects Queues and the machine's lock held
    // for write; gives the machine's lock up while it moves the steps.
    void schedd_down() REQUIRES(machineLock());

    // ---- job-queue daemon state (cm/machine/cmMachineSchedd.cpp) ----
    // At the start of an inbound transaction from the machine's unfenced
    // job-queue daemon: marks it reported and, the first time a running
    // daemon is heard, connects and resets it. Takes the machine's lock, and
    // Queues before it again when a reset is due; the caller holds neither.
    void schedd_up() EXCLUDES(machineLock());
    // Marks the daemon up and queues what resynchronises it: all jobs
    // (25, or 181 for code 180), the queue enable (118 or 182) and, for code
    // 22, the reservations (131) before or after them by the daemon's
    // protocol version. Expects Queues and the machine's lock held for
    // write.
    void schedd_reset(int code) REQUIRES(machineLock());
    // Decodes the daemon's machine update from s into this machine (into a
    // scratch one when the daemon is fenced) and marks the daemon up or
    // down by the state it reports. The decode result, non-zero on success.
    // Takes the machine's lock, and Queues before it when the state changes.
    int scheddInfo(ZvStream &s) EXCLUDES(machineLock());
    // 1 while the daemon is up; otherwise clears the verification mark of
    // each of its steps and answers 0. Expects Queues held for write; takes
    // the machine's lock.
    int check_schedd() EXCLUDES(machineLock());
    // Whether the job-queue daemon is marked up (SCHEDD_UP). Takes the
    // machine's lock for read.
    bool scheddMarkedUp() EXCLUDES(machineLock());
    // Visit functions over schedd_steppath (a step, then two null
    // arguments): set or clear the step's verification mark. Expect Queues
    // held for write, which guards the mark; no step lock is taken.
    static void set_verify_on(cmStep *step, void *must_be_null, void *also_null);
    static void set_verify_off(cmStep *step, void *must_be_null, void *also_null);

    // ---- server path (cm/machine/cmMachineServerPath.cpp) ----
    // Expects the machine's lock held for write: decides and queues the
    // machine for the server-path thread.
    void update_serverpath() REQUIRES(machineLock());
    // On the server-path thread with serverpath held for write; takes the
    // machine's lock.
    void do_update_serverpath() EXCLUDES(machineLock());

    // ---- reservations and availability (cm/machine/cmMachineReservations.cpp) ----
    // The tree of reservations changes under the machine's lock and, for
    // each change, the tree's own lock (reservation_path.lock) held for
    // write; walks hold the tree's lock for read, so a startd update that
    // adds a reservation from a pool thread cannot move under them.
    //
    // Each takes the machine's lock for write itself; null arguments and
    // missing or duplicate reservations are logged and change nothing.
    void addReservation(cmReservation *cm_res) EXCLUDES(machineLock());
    void requeueReservation(cmReservation *cm_res) EXCLUDES(machineLock());
    void removeReservation(string *res_id) EXCLUDES(machineLock());
    // 1 when a running step is bound to the reservation (any occurrence).
    int runningBoundSteps(const string &reservation_id) EXCLUDES(machineLock());
    // Whether a reservation of the machine overlaps [s_time, e_time) for
    // cm_step; ORs the machines of every overlapping reservation into
    // ovlp_machine. A firmly bound step's own reservation is passed over.
    // Takes the tree's lock for read only, and none while the machine
    // holds no reservation: the caller holds what its pass needs.
    bool overlapsTimeRegion(time_t s_time, time_t e_time, BitArray &ovlp_machine, cmStep *cm_step);
    // Whether the tree holds a reservation: false, and overlapsTimeRegion
    // answers false for any window, so a caller need not work one out.
    bool holdsReservations() const {
        return reservations_held.load(std::memory_order_acquire) != 0;
    }
    // The latest expected end of the running steps of the subset, steps
    // bound to cm_res (when given) left out; stored in latest_end_time.
    time_t runningStepsEndtime(StepSubset subset, cmReservation *cm_res) REQUIRES(machineLock());
    // May a reservation from begin_time take the machine; stored in
    // RESprio. end_time is not consulted. Clears already_reserved first,
    // so only the reservation being changed now puts the machine first.
    // Reads the cluster's RESERVATION_PRIORITY: the caller holds the
    // Configuration Lock for read, as the reservation selection does.
    RESPrio availableForReservation(int begin_time, int end_time, cmReservation *existing_res,
                                    RESPrio who_can_reserve) EXCLUDES(machineLock());
    // Can the machine be handed to a reservation being set up.
    RESAvailability prepareForReservationUse() REQUIRES(machineLock());

    // ---- resources by requirements (cm/machine/cmMachineRequirements.cpp) ----
    // The role of the machine for the step whose pending requirements are
    // applied.
    enum _cm_machine_type : int { EXEC_MACHINE = 0, SCHEDD_MACHINE = 1, RESERVED_MACHINE = 2 };
    // Per island and position; keyed by the identity of the island's name
    // text, which every machine of one island shares.
    typedef std::map<const char *, std::vector<int>> IslandIdleMap;
    // Apply the pending requirements of the role's counters: used from the
    // current to the last interfering virtual space, given back there, or
    // used in the real amount and every space to the last interfering one.
    // For EXEC_MACHINE, adds to the caller's containers the machines that
    // stop (or, increasing, start) being idle per position, for every
    // machine on the server path, and lets each run-class record add its
    // class changes; the containers must not be null then (the other roles
    // ignore them). No lock of its own: the caller serialises the changes
    // of each machine; calls on different machines may run at once.
    void decreaseVirtualResourcesByRequirements(_cm_machine_type type,
                                                std::vector<int> *adj_num_idle_machines,
                                                IslandIdleMap *adj_island_num_idle_machines,
                                                ClassAvailMap *adj_class_num_node_avail,
                                                ClassAvailMap *adj_class_num_init_avail);
    void increaseVirtualResourcesByRequirements(_cm_machine_type type,
                                                std::vector<int> *adj_num_idle_machines,
                                                IslandIdleMap *adj_island_num_idle_machines,
                                                ClassAvailMap *adj_class_num_node_avail,
                                                ClassAvailMap *adj_class_num_init_avail);
    void decreaseRealResourcesByRequirements(_cm_machine_type type,
                                             std::vector<int> *adj_num_idle_machines,
                                             IslandIdleMap *adj_island_num_idle_machines,
                                             ClassAvailMap *adj_class_num_node_avail,
                                             ClassAvailMap *adj_class_num_init_avail);
    // Clears the role's pending requirements: for EXEC_MACHINE the running
    // steps, tasks, data-staging tasks, exclusive use and every run-class
    // record's count.
    void initializeRequirementsOnResources(_cm_machine_type type, cmStep *cm_step);
    // Adds one step's share: a running step, its initiators and data-staging
    // initiators, exclusive use (at most 1) when asked, and on the step's
    // run-class record its data-staging initiators when the class is a
    // data-staging class, else its initiators (as the decrease takes them).
    void increaseRequirementsOnResources(_cm_machine_type type, cmStep *cm_step, int initiatorCount,
                                         int exclusiveUseRequirement, int dstgInitiatorCount);
    // The count's only writers (but the constructor): they keep the count of
    // machines whose count is not 0. Expect the machine's lock (write).
    void increaseVirtuallyPreemptedStepCount(int n) { moveVirtuallyPreemptedStepCount(n); }
    void decreaseVirtuallyPreemptedStepCount(int n) { moveVirtuallyPreemptedStepCount(-n); }
    // Whether some machine has a virtually preempted step count other than
    // 0: when none has, a walk that puts those machines first walks once.
    // No lock: read as the walks read the counts themselves.
    static bool anyVirtuallyPreempted();
    // Takes one step's share out of the pending requirements; the run-class
    // record's share only when cm_step and p_step are of one class.
    void decreaseRequirementsOnResources(_cm_machine_type type, cmStep *cm_step, int initiatorCount,
                                         int exclusiveUseRequirement, cmStep *p_step,
                                         int dstgInitiatorCount);

    // ---- resource-set checks (cm/machine/cmMachineRSet.cpp) ----
    // How many task instances, from req_min_ins to req_max_ins, can have
    // the step's processor binding met here (ins_met; 2147483647 when the
    // binding sets no limit), with one RSetUsage per instance appended to
    // rset_usages for the caller to free. 0 met, -1 not enough now, -2 this
    // machine cannot meet it, or the module manager's own code. Refusals a
    // user should see are recorded as the machine's result for the step
    // (StepScheduleResult) or added once to the step's messages. Reads the
    // machine only; takes no lock: the scheduler's pass holds what it needs.
    int checkRSetUsage(const RSetReq &rs_req, int req_min_ins, int req_max_ins,
                       SimpleVector<RSetUsage *> &rset_usages, ZvAdapter::_can_service_when timing,
                       int &ins_met, int &pref_level);

    unsigned int machine_flags;
    // Beside the flags and the base's master_node_exclusive, so that a walk
    // of the server path, which reads these of every machine it passes (and
    // holdsReservations of each it passes over), meets one cache line per
    // machine.
    int index_number;                    // given once by the constructor; the
                                         // position in cm::indexMachine
    int virtually_preempted_step_count;  // written under the machine's lock, through
                                         // increase/decreaseVirtuallyPreemptedStepCount
    // The entries of reservation_path, changed after each of its changes
    // (under the machine's lock): a walk that reads none has none to test and
    // takes no lock, as if it had come before the change it missed. Each
    // change then moves machine_check::anyGeneration, so that a walk kept
    // whole past machines that held none holds only while none was added.
    std::atomic<int> reservations_held{0};

    // Members in declaration order; all written under the machine's lock.
    // No attribute: the server path's orderings and the scheduling passes
    // read them without it.
    Vector<string> StartExpr_ClassName;
    SimpleVector<int> StartExpr_PreemptCount;
    SimpleVector<int> StartExpr_CopyCount;
    int max_smp;
    int max_mpl_cnt;
    int last_matrix_broadcast_time;
    unsigned int admin_consumable_cpu;
    int config_stamp;
    int config_microsec_stamp;
    float loadavg;
    int adjusted_loadavg_count;
    // Machine priority; higher first in the server path.
    float machprio;
    float new_machprio;
    int down_count;
    AdapterState **window_list;  // owned, adapter_count entries
    int adapter_count;
    int prev_smt_state;
    ResourceAmount<int> steps_scheduled;
    ResourceAmount<int> tasks_running;
    ResourceAmount<int> dstg_tasks_running;
    ResourceAmount<int> exclusive_use;
    UiList<TopDog> top_dogs;
    UiList<SchedWindowAllocation> sched_window_allocations;
    int requirementsOnResourcesMark;
    ResourceAmount<int> reserved;
    int max_steps_scheduled;
    int preempted_initiators;
    int recovery_initiators;
    int dstg_preempted_initiators;
    int dstg_recovery_initiators;
    int max_starters;
    int dstg_max_starters;
    int top_dog_start_class_constraint;
    int64_t virtual_memory;
    int64_t disk;
    // Seconds; stamped by Scheduler::inform_changes. The vector map's walk
    // reads it without the lock to pass over unchanged machines quickly.
    std::atomic<int> domain_changed;
    int num_backfill_init;
    int num_backfill_class_init;
    int top_dog_inits_at_delay_time;
    BTree pendingtree;
    BTree runtree;
    BTree runningstepstree;
    BTreeManager<cmStep, cmStep> schedd_steppath;
    BTreePath<cmStep, cmStep> pendingpath;
    BTreePath<cmStep, cmStep> runpath;
    BTreePath<cmStep, cmStep> runningstepspath;
    SimpleVector<int> running_steps_mpl;
    UiList<Step> unaccounted_recovery_steps_list;
    UiList<Step> preemption_recovery_steps_list;
    time_t start_time;
    BTreeManager<cmReservation, cmReservation> reservation_path;
    RESPrio RESprio;
    time_t latest_end_time;
    int already_reserved;
    string _active_reservation;
    time_t _next_reservation_setup_begin_time;
    cmMachineGroup *machGroup;
    // Cached text of the run policy's START, formatted from the text in
    // strStartExprSource; formatted anew when the run policy's text differs.
    string strStartExpr;
    string strStartExprSource;
    int pcoreMgrSiblingCnt;
    // Built and freed by the machine grouping.
    ResourceListSummary_t *p_rlSummary;
    AdapterSummary_t *p_adpSummary;
    McmMgrSummary_t *p_mcmMgrSummary;
    FeatureListSummary_t *p_flSummary;
    PoolListSummary_t *p_plSummary;
    RunclassSummary_t *p_runclassSummary;
    cmIsland *cm_island;

    // ---- Steps, initiators and run classes (cm/machine/cmMachineSteps.cpp) ----
    // The step enters this machine's pending (run) tree and the
    // running-steps tree of each of its machines that lacks it; 1 when it
    // was not in this machine's tree. Takes this machine's lock, then each
    // of the step's machines' locks one at a time: the caller holds none.
    int enqueue_pending(cmStep *step);
    int enqueue_running(cmStep *step);
    // 1 when the step was in the tree and is taken out; the running-steps
    // trees stay. Take this machine's lock.
    int dequeue_pending(cmStep *step);
    int dequeue_running(cmStep *step);
    // The machine's record of the class, made when missing. Expects the
    // machine's lock held for write.
    RunClassRec *get_runclass(ClassRec *cls);
    // The records' counts and the machine's starters from the run policy;
    // records that offer and hold nothing go. Expects the machine's lock held
    // for write; takes "classpath" for write inside it.
    void set_initiators();
    // Whether the initiators the startd reports in use are accounted for by
    // known steps; the machine stays unverified until they are. Expects the
    // machine's lock held for write; takes "classpath" for write inside it.
    void check_initiators();
    // Forgets the deferrals of every class. Expects the machine's lock held
    // for write.
    void rescan_machine();

    // ---- Summaries and machine group (cm/machine/cmMachineSummary.cpp) ----
    // Each builds its summary when missing and returns it; the machine keeps
    // it until cleanAllSummary. Expect the machine's lock held.
    ResourceListSummary_t *getResourceListSummary();
    AdapterSummary_t *getAdapterSummary();
    McmMgrSummary_t *getMcmMgrSummary();
    FeatureListSummary_t *getFeatureListSummary();
    PoolListSummary_t *getPoolListSummary();
    RunclassSummary_t *getRunclassSummary();
    // Builds every missing summary, then refreshes the sibling CPUs per core
    // and the START text.
    void doAllSummary();
    void cleanAllSummary();
    // Releases the reference on the old group and takes one on g.
    void setMachineGroup(cmMachineGroup *g);
    cmMachineGroup *getMachineGroup() const { return machGroup; }

    // The records by class name (runclass_name_compare), owned; guarded by
    // the machine's lock.
    BTree runclasstree;
    BTreePath<RunClassRec, char> runclasspath;

    // ---- topology (cm/core/cmTopology.cpp) ----
    // The super node, super segment, shuffle-exchange segment and sector
    // whose managers hold the machine, -1 for none; guarded by
    // cm::globalTopologyPath_lock.
    int topology_index[4] = {-1, -1, -1, -1};

private:
    // n added to the count, the machines counted as it leaves or reaches 0.
    void moveVirtuallyPreemptedStepCount(int n);

    // The startd update's parts; each expects the machine's lock held for
    // write. informScheduler serves the server path's decisions too.
    void informScheduler();
    // The reservations that name the machine, each referenced.
    void collectReservations(SimpleVector<cmReservation *> &joins);
    // Charges each step of unaccounted_recovery_steps_list here and takes it
    // off both recovery lists, releasing their references.
    void settleRecoverySteps();
    void checkConsumables();
    enum RequirementForm { DECREASE_VIRTUAL, INCREASE_VIRTUAL, DECREASE_REAL };
    void byRequirements(RequirementForm form, _cm_machine_type type, std::vector<int> *adj_idle,
                        IslandIdleMap *adj_island, ClassAvailMap *adj_nodes,
                        ClassAvailMap *adj_inits);
    // The CPU path of checkRSetUsage: rc_usage instances, wrapped.
    int rsetCpuPath(const RSetReq &rs_req, int max_siblings, int req_min_ins, int req_max_ins,
                    SimpleVector<RSetUsage *> &rset_usages, ZvAdapter::_can_service_when timing,
                    int &rc_usage);
    // The module path: the machine's CPUs first, then the module manager
    // with mcm_req adjusted.
    int rsetModulePath(const RSetReq &rs_req, McmReq &mcm_req, const PCoreReq &pcore_req,
                       int max_siblings, int req_min_ins, int req_max_ins,
                       SimpleVector<RSetUsage *> &rset_usages, ZvAdapter::_can_service_when timing,
                       int &rc_usage, int &pref_level);
    // Free starters (max minus running) at the form's positions.
    static void freeAt(RequirementForm form, const ResourceAmount<int> &running, int max,
                       int current, int n, std::vector<int> &out);

    // Frees every run-class record; for the destructor.
    void freeRunclasses();
    void takeAdminConsumableCpu();
};

// Server path and topology order: higher machprio first, then name; the
// machine in the tree first. 0 only for the same entry.
int machine_prio_compare(void *in_tree, void *other);
// Order of the reservation server path.
int RESmachine_prio_compare(void *in_tree, void *other);

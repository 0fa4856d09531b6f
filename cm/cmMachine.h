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

#include <ctime>

#include "lib/config/ZvMachine.h"
#include "lib/util/BTree.h"
#include "lib/util/BTreeManager.h"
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

    // ---- execution-daemon updates (cm/cmStartdInfo.cpp) ----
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

    // ---- load average, machine priority and START (cm/cmMachineLoad.cpp) ----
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

    // ---- daemons found down (cm/cmMachineDaemonsDown.cpp) ----
    // Declares the execution daemon down: the machine joins the machines
    // down. Expects the machine's lock held for write; takes
    // "machine_down_list".
    void startd_down() REQUIRES(machineLock());
    // Declares the job-queue daemon down when SCHEDD_UP is set and queues
    // its waiting steps again. Expects Queues and the machine's lock held
    // for write; gives the machine's lock up while it moves the steps.
    void schedd_down() REQUIRES(machineLock());

    // ---- server path (cm/cmMachineServerPath.cpp) ----
    // Expects the machine's lock held for write: decides and queues the
    // machine for the server-path thread.
    void update_serverpath() REQUIRES(machineLock());
    // On the server-path thread with serverpath held for write; takes the
    // machine's lock.
    void do_update_serverpath() EXCLUDES(machineLock());

    unsigned int machine_flags;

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
    int virtually_preempted_step_count;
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
    int domain_changed;
    // Given once by the constructor; the position in cm::indexMachine.
    int index_number;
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

    // ---- Steps, initiators and run classes (cm/cmMachineSteps.cpp) ----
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

    // The records by class name (runclass_name_compare), owned; guarded by
    // the machine's lock.
    BTree runclasstree;
    BTreePath<RunClassRec, char> runclasspath;

    // ---- topology (cm/cmTopology.cpp) ----
    // The super node, super segment, shuffle-exchange segment and sector
    // whose managers hold the machine, -1 for none; guarded by
    // cm::globalTopologyPath_lock.
    int topology_index[4] = {-1, -1, -1, -1};

private:
    // The startd update's parts; each expects the machine's lock held for
    // write.
    void informScheduler();
    // The reservations that name the machine, each referenced.
    void collectReservations(SimpleVector<cmReservation *> &joins);
    // Charges each step of unaccounted_recovery_steps_list here and takes it
    // off both recovery lists, releasing their references.
    void settleRecoverySteps();
    void checkConsumables();
    // Frees every run-class record; for the destructor.
    void freeRunclasses();
    void takeAdminConsumableCpu();
};

// Server path and topology order: higher machprio first, then name; the
// machine in the tree first. 0 only for the same entry.
int machine_prio_compare(void *in_tree, void *other);
// Order of the reservation server path.
int RESmachine_prio_compare(void *in_tree, void *other);

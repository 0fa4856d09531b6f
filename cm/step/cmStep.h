// The central manager's job step: every step the library builds in the
// central manager is one (cm::allocStep). Steps are reference counted with
// get_ref and rel_ref, each given the caller's name.
//
// Locks:
//   - the step lock ("Lock for Step %s", in Step): the step while it is
//     initialised and while its state changes;
//   - the queues lock of cm: the records, the ordering keys (q_date,
//     adj_q_date, StepCnt, the queue priority, _queue_position),
//     cm_step_flags and the queue membership; a step whose keys change is
//     first taken out of every index that orders by them;
//   - activeTrans_lock ("activeTransactions in %s"): activeTransActions;
//   - step_for_query_lock: step_for_query and its contents;
//   - _scale_across_lock: _scale_across_step_data.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <utility>
#include <vector>

#include "cm/core/cm.h"
#include "lib/job/Step.h"
#include "lib/thread/Semaphore.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/util/BTree.h"
#include "lib/util/BTreeManager.h"
#include "lib/util/Hashtable.h"
#include "lib/util/LazyPart.h"
#include "lib/util/MachineNameHash.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"
#include "lib/util/UiList.h"
#include "lib/util/Vector.h"

class Accumulator;
class AuxClassRec;
class BitVector;
class ClassRec;
class GroupRec;
class OutboundTransAction;
class RASMsg;
class RejectedStepMach;
class ScaleAcrossStepData;
class SchedWindow;
class Scheduler;
class TopDog;
class UserRec;
class cmHxBlock;
class cmHxMP;
class cmJob;
class cmReservation;
class cmMachine;
class ZvMCluster;

class cmStep : public Step {
public:
    // Bits of cm_step_flags.
    enum cm_step_flag_bits : unsigned {
        VERIFY_STEP = 1,
        STATE_CHANGED_STEP = 2,
        QUEUED_STEP = 8,
        ACTIVE_STEP = 16,
        REAL_RESOURCES_STEP = 32,
    };
    // Fixed to int: a value outside the list is kept (and logged "N/A").
    enum pmpt_event_t : int { P = 0, R = 1 };
    enum pmpt_state_t : int { RN = 0, PM = 1, ST = 2, TD = 3 };

    cmStep();
    ~cmStep() override;

    // ---- life cycle (cm/step/cmStep.cpp) ----
    // Prepares a step received from a job-queue daemon, once, before it is
    // admitted; the caller holds the queues lock. Returns 0 when the step can
    // be kept and -1 when it cannot (a state the queues do not take, no
    // storage for its machine slots); the merge of received jobs refuses a
    // job for either before it enters, so that no step of a job that
    // entered fails here.
    int initialize() REQUIRES(cm::thecm->Queues);
    // Gives run_mach one slot per instance the nodes may take, unless it has
    // its slots already; -1, logged, when the storage cannot be had. The
    // merge of received jobs asks it of every step before the job enters,
    // so that a step without storage refuses its whole job. The step is
    // still the merge's alone, or the caller holds its lock.
    int allocateRunMach();
    // ---- machines a job-queue daemon reports (cm/step/cmStepReportedMachines.cpp) ----
    // The machines the received step's form names (runningOn), each
    // referenced, null for a name that is no machine of the configuration.
    // Takes the machine registry's lock: called before the step lock.
    std::vector<cmMachine *> lookUpReportedMachines();
    // Whether a step kept in that state holds machines.
    static bool holdsMachinesIn(int state);
    // A step kept in a state (kept) that holds machines gets them on its first
    // node (a serial node when it came without), unless one is null or
    // does not serve the step's class: then it gets none and is discarded
    // when filed. The names are cleared and the references given back.
    // Expects the step lock held for write and class_rec set.
    void takeReportedMachines(std::vector<cmMachine *> &machines, int kept);
    void insertState(state_code s) override;
    // Adapts a step that returns to idle; expects the step lock held.
    void transformStep();
    bool isSchedulable() const {
        return (state() == STATE_IDLE || state() == STATE_PREEMPTED) && _waitingOnIdleQueue == 0;
    }
    static unsigned GlobalStepCnt;

    // ---- orders and system priority (cm/step/cmStepPriority.cpp) ----
    // Expects the queues lock held.
    int calculate_sysprio();
    void get_fair_share_values();
    Element *fetch(const char *name) override;
    // 1 when the step has no dependency or its dependency evaluates (its
    // value into value, when given); 0 otherwise.
    int dependencyCanBeEvaluated(int *value);

    // ---- end times, dispatch, job keys (cm/step/cmStepTimes.cpp) ----
    void adj_expected_end_time(int seconds);
    void adj_soft_limit_end_time(int seconds);
    int64_t expectedWallClockRemaining(int64_t t);
    int64_t expectedEndTime(int64_t t);
    bool overlapsTimeRegion(int64_t begin, int64_t end);
    bool willEndBy(int64_t T);
    void updateWallClockUsed() override;
    // Records a dispatch at t, or its end with 0: gives back the old key
    // and, for t not 0, takes a new one.
    void dispatched(int64_t t);
    time_t dispatched() const { return Step::dispatched(); }
    void returnJobKey();
    void recordJobKey();

    // ---- outbound transactions and queue membership (cm/queue/cmStepQueues.cpp)
    void enqueued(OutboundTransAction *t);
    void dequeued(OutboundTransAction *t);
    void purgeTransActions();
    void activeTransactionsLock(const char *caller) ACQUIRE(activeTrans_lock);
    void activeTransactionsUnLock(const char *caller) RELEASE(activeTrans_lock);
    // Each expects the queues lock held; a mismatch is fatal.
    void enqueue_class();
    void dequeue_class();
    void enqueue_class_notqueued();
    void dequeue_class_notqueued();
    void enqueue_group();
    void dequeue_group();
    void enqueue_group_notqueued();
    void dequeue_group_notqueued();
    void dequeue_usergroup();
    void dequeue_usergroup_notqueued();

    // ---- eligibility time (cm/daemon/StepTransactions.cpp) ----
    using Step::eligible;
    // Stores when and tells the step's job-queue daemon (JobEligibleCommand
    // on cm_machine's send queue). Expects the step's lock held (write).
    void eligible(time_t when);
    // Set while a requeue only refiles the step under exchanged keys: it
    // stays eligible since its time and its job-queue daemon is not told
    // again. Guarded by the step's lock.
    bool refiling = false;

    // An admitted idle step also waits in the global wait queue unless it is
    // tied to an advance reservation (named, not soft-bound, no container).
    bool waitsGlobally() const;

    // ---- machines of the nodes (cm/step/cmStepMachines.cpp) ----
    // Assigns and charges the processor usages of every machine of the nodes
    // (of the migration nodes with flag non-zero), on the thread pool, while
    // the calling thread waits; only for a pending, starting, running or
    // resume-pending step. Expects the step's lock held for write.
    void assignCpuUsages(int flag);
    // hostmap anew: each node's host name to the node's position; a later
    // node naming the same host wins.
    void buildHostmap();
    // Every node gives up its machines; the migration nodes keep theirs.
    void removeMachines();
    // Makes run_mach hold at least wanted machines, keeping those assigned;
    // the caller holds the step's lock.
    void reserveRunMach(int wanted);
    // No run machine written yet.
    bool runMachEmpty() const { return run_mach == nullptr || run_mach[0] == nullptr; }
    // Whether a machine of a node is the machine (by identity).
    bool usesMachine(cmMachine *machine);
    // Whether one of the named machines is one the step uses; names not
    // found are logged and skipped. Takes MachineSync for each look-up.
    bool usesMachine(const Vector<string> &names);
    // The same over an index of machines; the caller holds its lock.
    bool usesMachine(BTreeManager<cmMachine, cmMachine> &machines);
    // Whether a machine of the other step's nodes is one of this step's.
    // Uses and leaves clear the machines' requirementsOnResourcesMark:
    // expects the queues lock held, which serialises the marks.
    bool sharesMachinesWithStep(cmStep *other);
    // Empties out, then every machine of every migration node in order.
    void getMigrationMachines(std::vector<cmMachine *> &out);
    // Node cursor over the nodes, or the migration nodes with migration
    // set; a null cursor starts at the first.
    Node *cmGetFirstNode(UiList<Node>::cursor_t &cursor, bool migration);
    Node *cmGetNextNode(UiList<Node>::cursor_t &cursor, bool migration);

    // ---- network usages and adapter windows (cm/step/cmStepNetwork.cpp) ----
    // Appends the step's network usages (owned by the caller) to usages and
    // returns it; network_id is the switch network of "sn_single".
    static SimpleVector<ZvNetworkUsage *> &buildNetworkUsage(Step *step,
                                                             SimpleVector<ZvNetworkUsage *> &usages,
                                                             uint64_t network_id);
    // Releases the step's usages on the machine's adapters for tasks tasks
    // (unless skip_release) and settles the machine's preempted-window
    // figures. Expects the machine's lock held for write.
    void releaseNetwork(cmMachine *machine, int tasks, bool skip_release);
    // Whether the process schedules with the backfill scheduler.
    static bool backfillScheduler();

    // ---- preempted resources (cm/step/cmStepPreempted.cpp) ----
    // Each expects the queues lock held. These three take each machine's
    // lock for write in turn, in node and machine order.
    // Gives a preempted step's slots, task counts, processors, windows and
    // preemptable consumables (on the cluster and each machine; the
    // persistent ones stay held until it leaves) back in the books at once.
    void preempt_used_resources();
    // With adapter preemption: the step's windows become free preempted
    // windows.
    void userSuspendStep();
    // A starting step that used windows of steps it preempted gives them up;
    // its victims name taker (null: none) as their preemptor, and with
    // windows taker inherits them.
    void removeStartingPreemptingStep(cmStep *taker);
    // Take no machine lock: the caller keeps the step's machines from change.
    // The step's windows count as free preempted windows, and back again.
    void emptyPreemptedStep();
    void preemptedStepStarted();
    // The same for each preempted step of the job's coscheduled set that
    // holds no adapter windows.
    void emptyPreemptedStepOnCoscheduleStep();
    void preemptedStepStartOnCoscheduleStep();
    // "PMPT LOG:" lines of what the preemption released.
    void log_preempted_resources();

    // ---- window recovery after a restart (cm/step/cmWindowRecovery.cpp) ----
    // Rebuilds, for a step taken over running, preempted or holding others
    // preempted, the free preempted window count of each switch adapter it
    // uses and its preemptor's record of the windows it uses from it. The
    // full form takes the write lock of each of the step's machines in turn
    // of index number, held throughout, and queues the step (referenced) on
    // the machines whose execution daemon has not reported yet; the caller
    // holds the step's lock (write), and the preemptor's or each preempted
    // step's lock is taken in turn before the machines'. The machine form
    // repeats the reckoning for the one machine; its caller holds that
    // machine's lock (write), so the other steps are read without theirs.
    void recoveryStepWindowResources();
    void recoveryStepWindowResourcesOnMachine(cmMachine *machine);

    // ---- preemption rules (cm/step/cmPreemptRules.cpp) ----
    // They read the class records and the coscheduled sets only; the caller
    // holds the queues lock.
    // 1 when this step's class rule lets it preempt the victim, with the
    // first matching entry's type and method; 0 otherwise, outs untouched.
    int getPreemptRuleForSingleStep(cmStep *victim, int &type, int &method);
    // The same over this step's and the victim's coscheduled sets: 1 when
    // every pair is allowed, with the highest-ranked type and method among
    // them; 0 at the first refused pair (the outs then mean nothing).
    int getPreemptRuleForStep(cmStep *victim, int &type, int &method);
    int getPreemptRuleForStep(cmStep *victim, int &type);
    int canPreemptStep(cmStep *victim);
    // 1 when the step (every step of its coscheduled set) has a rule with
    // entries; otherwise 0, and with DP RAS messages on extraRASMsg names
    // the step without one.
    int canPreempt();
    bool isStepPreemptable();

    // ---- preemption log and RAS message (cm/step/cmPreemptLog.cpp) ----
    // The caller holds the step and the queues lock, and has filled the
    // preemption record (preemptor .. pmpt_state) first.
    // Appends the record's line; a resumption replaces a resumption logged
    // last. Always 0.
    int generatePreemptionLog();
    // The "is preempted" RAS record's text, queued when RAS logging is on;
    // empty with DP RAS messages off.
    string generatePreemptionRASMsg();

    // ---- preempting, holding and terminating (cm/step/cmStepPreempt.cpp) ----
    // Callers hold the queues lock and, for the backfill preemption and the
    // users' requests, the step's lock. Each order goes to the send queue of
    // cm_machine's job-queue daemon.
    // Who asks to end a step: a user's request, or the system's own action,
    // which is recorded under the name SYSTEM_REQUESTER.
    enum requester_kind : int { USER_REQUEST = 0, SYSTEM_REQUEST = 1 };
    static constexpr const char *SYSTEM_REQUESTER = "Zorvane";
    // Sends the preempt order (95); the state is left as it is.
    void preempt() REQUIRES(cm::thecm->Queues);
    // preempt, then re-filed as STATE_PREEMPT_PENDING; the two are alike.
    void preempt_nohold() REQUIRES(cm::thecm->Queues);
    void preempt_hold() REQUIRES(cm::thecm->Queues);
    // From the user-preempted queue to the system-preempted one.
    void preempt_unhold() REQUIRES(cm::thecm->Queues);
    // Re-files the step as STATE_REMOVE_PENDING (how TERMINATE_BY_REMOVE,
    // its queued orders dropped) or STATE_VACATE_PENDING with the hold how
    // names, and sends the terminate order (133). user names the requester
    // of a USER_REQUEST and is not read for a SYSTEM_REQUEST.
    void terminate(requester_kind kind, const char *user, int how) REQUIRES(cm::thecm->Queues);
    // Queues tx (taken over) on cm_machine's job-queue daemon queue; an
    // order that no queue takes is dropped with a line naming what it was.
    void queueScheddOrder(OutboundTransAction *tx, const char *what);
    // Whether a preempted step (each of its job's coscheduled steps) may
    // start: not while a live preemptor still lists it. Takes
    // global_steppath's lock.
    bool preemptedStepStartable();
    bool coscheduleStepStartable();
    void turnOnScheduleForNowOnCoscheduleStep();
    void turnOffScheduleForNowOnCoscheduleStep();
    // Only the steps of the set that are STATE_PREEMPTED.
    void turnOnTryPreemptionOnCoscheduleStep();
    void turnOffTryPreemptionOnCoscheduleStep();

    // ---- migration (cm/step/cmStepMigration.cpp) ----
    // Codes of createMigrationNodes.
    enum migration_code_t : int {
        MIGRATION_READY = 0,
        MIGRATION_UNKNOWN_TARGET = 1,
        MIGRATION_TARGET_IN_USE = 2,
        MIGRATION_NOT_STEP_MACHINE = 3
    };
    // Checks the from list (machines to leave) and the to list (machines to
    // go to, may be empty) and prepares a migration node and a vector of the
    // machines it may use per node to be moved. Answers a migration_code_t;
    // the list at fault is left holding the names at fault. Takes each
    // target machine's lock for read in turn; the caller holds the queues
    // lock and the step's lock.
    int createMigrationNodes(Vector<string> &from, Vector<string> &to);
    // Puts the machine to_name in the place of from_name in the nodes,
    // run_mach and the first machine's run tree. Changes nothing, and logs,
    // when a name is no machine. Takes the two machines' locks (write) in
    // order of index number; the caller holds the queues lock and the step's
    // lock.
    void replaceMigrationMachine(const char *from_name, const char *to_name);
    // The same for machines already found, so that a caller holding the
    // step's lock looks no machine up (the machine directory's lock comes
    // before a step's).
    void replaceMigrationMachine(cmMachine *from, cmMachine *to);

    // ---- start and leave accounting (cm/step/cmStepAccounting.cpp) ----
    // Run by the thread that moves the step between queues, with the queues
    // lock held; each machine's lock is taken for write in turn.
    // Charges a step that runs without having been charged in this life.
    void increment_count();
    // Gives back what the step holds; the caller then removes the machines
    // from the nodes and sets num_nodes to 0.
    void decrement_count();
    // The per-machine release of the nodes (the migration nodes with
    // migration) on the thread pool while the caller waits; returns the
    // step's initiators on those machines.
    int do_decrement_count_work_items(bool migration);
    // Releases the migration machines and drops the migration nodes.
    void freeMigrationResource();
    // Replaces accForJobStart, moving the reference; acc may be null.
    void setAccForJobStart(Accumulator *acc);
    // What increment_count added to the class, user and group task totals
    // under a scheduler other than backfill; decrement_count takes exactly
    // that back. Guarded by the queues lock.
    int charged_total_tasks = 0;

    // ---- node and initiator counts (cm/step/cmStepNodeCounts.cpp) ----
    // Sums over the node requirements: of the minimum (maximum) instances,
    // and of the initiators per instance times the minimum (maximum)
    // instances; 0 without node requirements. A sum past 2147483647 is
    // 2147483647. Read the nodes only; the caller keeps them from change.
    int get_minimum_nodes();
    int get_maximum_nodes();
    int get_minimum_initiators();
    int get_maximum_initiators();
    // The machines assigned to the step, summed over its node requirements.
    int totalMachines() {
        int sum = 0;
        UiList<Node>::cursor_t nc = nullptr;
        for (Node *n = getFirstNode(nc); n != nullptr; n = getNextNode(nc))
            sum += n->machineCount();
        return sum;
    }
    // Whether the placement follows the node count the step asks for: no
    // host list, no task geometry, neither a total task count nor a
    // blocking setting.
    bool isScheduleByNodes();
    // The first node requirement; null for none.
    Node *theNode();
    // The n-th node requirement from 0; null past the last.
    Node *theNode(int n);
    // The length of the per-node arrays of the step's candidate solutions:
    // the task entries over its node requirements, counted on first use
    // (and again after resetMaxNodes).
    int getMaxNodes();

    // ---- scale-across step data (cm/step/cmStepScaleAcross.cpp) ----
    // Creates the data of a scale-across step that has none yet.
    void initializeScaleAcrossStepData();
    // The step's data; a step without any is an internal error.
    ScaleAcrossStepData *getScaleAcross();
    // Rebuilds the arrival states from other's cluster list (other may be
    // this step): none listed sets every entry STATE_NOT_SENT and, unless
    // the step is held, distributes the job anew; otherwise each listed
    // cluster is STATE_SENT when it is up and contacted, else
    // STATE_TIMEOUT, and the timer runs while one is STATE_SENT. Takes
    // _scale_across_lock (write), then each cluster's "cluster_cm_lock".
    void reconcileStepClusters(cmStep *other) EXCLUDES(_scale_across_lock);
    // Blocks until no distributed cluster is STATE_SENT or the timer ran
    // out (those left are timed out). Holds a reference on the step while
    // it waits; expects no lock held.
    void waitForDistribute();
    // Appends to out the clusters received both here and in cm's
    // synchronisation table, in the latter's order; no references. Takes
    // each table's lock (read) in turn.
    void getScaleAcrossActiveSynchronizedClusters(SimpleVector<ZvMCluster *> &out);

    // ---- Halvex relations (cm/step/cmStepHalvex.cpp); no lock taken ----
    // Holds block (counted; null for none) in place of the one held before.
    void hxBlock(cmHxBlock *block);
    cmHxBlock *hxBlock() const { return _hx_block; }
    // True when the step names no Halvex requirements or they hold on mp.
    bool hxRequirementsSatisfied(cmHxMP *mp);
    // 0: not a Halvex step, or its target block is booted; 1: the block is
    // free and is to be booted; 2: not yet; 3: its boot failed; -1: no
    // such block.
    int targetBlockInitialized();
    // False when a block the step waits on exists and is not free.
    bool interferingBlocksAreFree();
    // Whether the step's class (its stanza, else "default") may use the
    // midplane at that location (ZvClass::canUseHxClass); false without a
    // class.
    bool canUseMP(const string &mp_class);

    // ---- floating resources (cm/step/cmStepFloating.cpp) ----
    // Names are compared without regard to case. No lock is taken: callers
    // hold the queues lock or run in the negotiation thread.
    // The amount of the resource the step needs while idle; 0 for none.
    uint64_t getIdleStepFR(const char *resource);
    // The amount it holds: a step-level request, else the sum of its tasks'
    // requests (not multiplied by instances).
    uint64_t getStepFR(const char *resource);
    // Whether it requests a floating resource the cluster schedules by.
    bool check_step_has_FR();
    // The requests of floating resources the cluster schedules by, each with
    // what the whole step takes: a step-level request as it stands, a
    // representative task's times its instances. A name may come twice.
    std::vector<std::pair<string, uint64_t>> scheduledFloatingRequests();
    // Whether its scheduled floating resources cannot be had in the window.
    bool overlapsTimeRegionFR(time_t start, time_t end);

    // ---- top-dog data (cm/step/cmStepTopDog.cpp) ----
    // The backfill scheduler's calls, made under the step's lock: set and
    // clear write the flag and top_dog_obj, then the estimated start time
    // under the messages lock; print only traces (DBG_SCHEDULE) and reads
    // nothing when that category is off.
    void setTopDogData(TopDog *td);
    void clearTopDogData();
    void printTopDogData(TopDog *td);

    // ---- reservation relations (cm/step/cmStepReservation.cpp) ----
    // Each look-up gives one reference the caller releases, or null.
    // Takes "global_reservation_path.lock" for read.
    cmReservation *getReservation();
    cmReservation *getCurrentReservation();
    cmReservation *getCurrentReservationWithFR();
    // Whether the step, run add_time seconds past its expected end, meets
    // res. Takes no lock and no reference.
    bool overlapWith(cmReservation *res, int add_time);
    // The same against every reservation, for a running step; takes
    // "global_reservation_path.lock" for read throughout.
    bool overlapWithReservation(int add_time);

    // ---- attributes of its own and the query copy (cm/step/cmStepQuery.cpp) ----
    Element *fetch(ZV_Specification spec) override;
    // What fetch gives, written without an element (cm/step/cmStepWrite.cpp).
    int write_variable(NetStream &s, ZV_Specification spec) override;
    int gather(AttributeBuffer &out, ZV_Specification spec) override;
    // 1 taken; 0 refused (an identifier no part of the step knows, a value
    // outside its enumeration), which fails the read of the step. Consumes
    // el.
    int insert(ZV_Specification spec, Element *el) override;
    int encode(NetStream &s) override;
    // Refreshes the query copy through its stream form, creating it first
    // when create is not 0. Takes step_for_query_lock for write.
    void copyStepForQuery(int create) EXCLUDES(step_for_query_lock);
    // Whether the configuration in force has queries read the steps' copies.
    static bool queryCopies();
    // Refreshes the query copy where the configuration asks for copies.
    void refreshQueryCopy() EXCLUDES(step_for_query_lock) {
        if (queryCopies()) copyStepForQuery(0);
    }
    // Ends the query copy. Takes step_for_query_lock for write.
    void deleteStepForQuery() EXCLUDES(step_for_query_lock);
    // The node requirements as text for the logs, appended to out.
    string &format(string &out, const string &indent);
    // The route word of the query copy's stream form: a job query answered
    // to a tool.
    static constexpr int QUERY_ROUTE_WORD = 0x3100001f;

    // ---- small accessors ----
    Semaphore &stepLock() { return sem; }
    // The query copy; read under step_for_query_lock held for read. Null
    // while the cluster keeps no query copies.
    cmStep *getStepForQuery() REQUIRES_SHARED(step_for_query_lock) { return step_for_query; }
    // The trace name of a query copy's own lock: it is taken under its
    // step's step_for_query_lock, so it ranks after that one.
    static constexpr const char *QUERY_COPY_LOCK = "Lock for query copy of Step %s";
    // Installs the query copy, taking the one reference the step holds on
    // it and releasing the one on the copy it replaces; null removes it.
    // Takes step_for_query_lock for write.
    void setStepForQuery(cmStep *twin) EXCLUDES(step_for_query_lock);
    // Written when an index is scanned without a visitor.
    void print_contents();
    unsigned cmStepFlags() const { return cm_step_flags; }
    void cmStepFlags(unsigned word) { cm_step_flags = word; }
    void cmStepFlags(unsigned mask, bool on) {
        if (on)
            cm_step_flags |= mask;
        else
            cm_step_flags &= ~mask;
    }
    int get_expected_end_time() const { return expected_end_time; }
    void set_expected_end_time(int t) { expected_end_time = t; }
    int get_orig_expected_end_time() const { return orig_expected_end_time; }
    void set_orig_expected_end_time(int t) { orig_expected_end_time = t; }
    int get_soft_limit_end_time() const { return soft_limit_end_time; }
    void set_soft_limit_end_time(int t) { soft_limit_end_time = t; }
    int waitingOnIdleQueue() const { return _waitingOnIdleQueue; }
    int qDate() const { return _qdate; }
    int jobIsHalvex() const { return job_is_halvex; }
    bool isRecovery() const { return _recovery_step != 0; }
    void resetMaxNodes() { max_nodes = 0; }
    const string &extraRASMsg() const { return seldomOrNone().extraRASMsg; }
    void extraRASMsg(const char *text) { setSeldom(&Seldom::extraRASMsg, text); }
    void clearextraRASMsg() { setSeldom(&Seldom::extraRASMsg, ""); }
    int get_preempt_bias() const { return preempt_bias; }
    void set_preempt_bias(int bias) { preempt_bias = bias; }
    int get_last_run_timestamp() const { return last_run_timestamp; }
    void set_last_run_timestamp(int t) { last_run_timestamp = t; }
    bool mightBePreempted() const { return might_be_preempted; }
    bool isSuspendable() const { return _is_suspendable; }
    int groupQueuedJobs() const { return group_queued_jobs; }
    int groupRunningJobs() const { return group_running_jobs; }
    int groupTotalJobs() const { return group_total_jobs; }
    int groupTotalShares() const { return group_total_shares; }
    int groupUsedShares() const { return group_used_shares; }
    int groupUsedHxShares() const { return group_used_hx_shares; }
    int userQueuedJobs() const { return user_queued_jobs; }
    int userRunningJobs() const { return user_running_jobs; }
    int userTotalJobs() const { return user_total_jobs; }
    int userTotalShares() const { return user_total_shares; }
    int userUsedShares() const { return user_used_shares; }
    int userUsedHxShares() const { return user_used_hx_shares; }
    bool isTopDog() const { return top_dog_obj != nullptr; }
    TopDog *getTopDog() const { return top_dog_obj; }
    void setTopDog(TopDog *t) { top_dog_obj = t; }
    int softWallClockLimitExpired() const { return soft_wall_clock_limit_expired; }
    bool resourcesPreempted() const { return resources_preempted; }
    int stepVacated() const { return step_vacated; }
    bool usingPreemptedResource() const { return using_preempted_resource; }
    int preemptionType() const { return preemption_type; }
    int preempts() const { return _preempts; }
    Vector<string> &waitingOnSteps() { return seldom().waiting_on_steps; }
    bool waitingOnStepsUpToDate() const { return _waiting_on_steps_uptodate; }
    bool holdsAdapterResources() const { return holds_adapter_resources; }
    bool holdsHalvexResources() const { return holds_halvex_resources; }
    Vector<string> &waitingOnBlocks() { return seldom()._waiting_on_blocks; }
    const string &targetBlock() const { return seldomOrNone()._target_block_name; }
    void targetBlock(const char *name) { setSeldom(&Seldom::_target_block_name, name); }
    bool ignoreHxResourceChecking() const { return _ignore_hx_checking; }
    void ignoreHxResourceChecking(bool on) { _ignore_hx_checking = on; }
    bool blockInitializing() const { return _block_initializing; }
    bool leaveBlockInitialized() const { return _leave_block_initialized; }
    void leaveBlockInitialized(bool on) { _leave_block_initialized = on; }
    int bootAttempts() const { return _boot_attempts; }
    void incrementBootAttempt() { _boot_attempts++; }
    time_t hxBlockBootStartTime() const { return _hx_block_boot_start_time; }
    void hxBlockBootStartTime(time_t t) { _hx_block_boot_start_time = t; }
    int persistentTopDogFudge() const { return _persistent_top_dog_fudge; }
    const string &distributeJobMessages() const { return seldomOrNone().distribute_job_messages; }
    void clearDistributeJobMessages() { setSeldom(&Seldom::distribute_job_messages, ""); }
    void distributeJobMessages(const char *line) {
        if (line != nullptr && *line != '\0') seldom().distribute_job_messages += line;
    }
    int queuePosition() const { return _queue_position; }
    int get_pending_completion_code() const { return pending_completion_code; }
    void set_pending_completion_code(int code) { pending_completion_code = code; }
    const string &get_pending_reject_mach_name() const {
        return seldomOrNone().pending_reject_mach_name;
    }
    void set_pending_reject_mach_name(const char *name) {
        setSeldom(&Seldom::pending_reject_mach_name, name);
    }
    bool updateWindowResources() const { return update_window_resources; }
    void turnOnUpdateWindowResources() { update_window_resources = true; }
    void turnOffUpdateWindowResources() { update_window_resources = false; }
    bool usingPreemptedWindowResources() const { return using_preempted_window_resources; }
    void turnOnUsingPreemptedWindowResources() { using_preempted_window_resources = true; }
    void turnOffUsingPreemptedWindowResources() { using_preempted_window_resources = false; }
    bool scheduleForNow() const { return schedule_for_now; }
    void turnOnScheduleForNow() { schedule_for_now = true; }
    void turnOffScheduleForNow() { schedule_for_now = false; }
    bool scheduleTopDog() const { return schedule_top_dog; }
    void turnOnScheduleTopDog() { schedule_top_dog = true; }
    void turnOffScheduleTopDog() { schedule_top_dog = false; }
    bool tryPreemption() const { return try_preemption; }
    void turnOnTryPreemption() { try_preemption = true; }
    void turnOffTryPreemption() { try_preemption = false; }
    bool getPreemptedResume() const { return preempted_resume; }
    void setPreemptedResume(bool on) { preempted_resume = on; }
    int getHoldAndVacateFlag() const { return hold_and_vacate; }
    void setHoldAndVacateFlag(int on) { hold_and_vacate = on; }
    int64_t powerSaveFudge() const { return _power_save_fudge; }
    Accumulator *getAccForJobStart() const { return accForJobStart; }
    SchedWindow *getSchedWindow() const { return schedWindow; }
    void setSchedWindow(SchedWindow *w) { schedWindow = w; }

    // Takes the oldest protocol version among the step's machines, in node
    // order; nothing without a machine. Takes each machine's protocol lock.
    void updateOldestZVVersion();

    // Lists anew the step's machines that sleep or are changing power state,
    // in node order; 1 when there is one, else 0. Takes no machine lock.
    int usingPowerSaveMachine();
    const Vector<string> &powerSaveMachines() const { return seldomOrNone().power_save_machines; }

    // The hold texts of a step held when it came: the driver ("user
    // command") and one line each.
    const Vector<string> &holdMsgs() const { return seldomOrNone().holdMsgs; }
    // The names of the step's machines found down when it was last checked
    // (a container step's); under the step's lock.
    const Vector<string> &downNodeList() const { return seldomOrNone().down_node_list; }
    Vector<string> &changeDownNodeList() { return seldom().down_node_list; }
    const string &holdLastDriver() const { return seldomOrNone().holdLastDriver; }
    void holdMessage(const char *driver, const string &text) {
        Seldom &s = seldom();
        s.holdLastDriver = driver;
        s.holdMsgs.insert(text);
    }

    // What few steps use: the migration vectors, the halvex block names,
    // hold and RAS texts, the power-save machines, the host map, the
    // distribution messages, the preempt wait list and the down nodes. Made
    // at the first write that stores something; read as empty until then
    // (docs/steps.md, "Memory of a step"). Each field is guarded as it was
    // before it moved here.
    struct Seldom {
        string extraRASMsg;
        Vector<string> holdMsgs{0, 5};
        string holdLastDriver;
        SimpleVector<BitVector *> step_vector_for_migration{0, 5};  // owned
        std::map<int, int> migration_map;
        Hashtable<string, int, machNameHash<string>, nmEqualTo<string>> hostmap{19, 0.75f};
        Vector<string> waiting_on_steps{0, 5};
        Vector<string> _waiting_on_blocks;
        string _target_block_name;
        string pending_reject_mach_name;
        string distribute_job_messages;
        Vector<string> power_save_machines;
        Vector<string> down_node_list{0, 5};
    };
    Seldom &seldom() { return _seldom.make(); }
    const Seldom &seldomOrNone() const { return _seldom.orNone(); }
    bool holdsSeldom() const { return _seldom.get() != nullptr; }

    // ---- members, in declared order ----
    RASMsg *preRASMsg;  // the five owned
    RASMsg *scheRASMsg;
    RASMsg *preemptRASMsg;
    RASMsg *topdogRASMsg;
    RASMsg *sumRASMsg;
    cmMachine *cm_machine;  // referenced
    cmMachine *first_run_mach;
    // Guarded by the queues lock of cm::thecm: the five records here, q_date,
    // adj_q_date, StepCnt, cm_step_flags and _queue_position. A comment, not
    // an attribute: cm's own functions hold that lock as this->Queues, which
    // the analysis takes for another lock than cm::thecm->Queues, and records
    // and steps are also used without a process object.
    UserRec *user_rec;
    GroupRec *group_rec;
    ClassRec *class_rec;
    AuxClassRec *uclass_rec;
    AuxClassRec *gclass_rec;
    cmJob *cm_job;         // referenced
    cmMachine **run_mach;  // owned array of run_mach_slots
    int run_mach_slots;
    string preemptor;
    int64_t preempted_time;
    int64_t preemptor_end_time;
    pmpt_event_t pmpt_event;
    pmpt_state_t pmpt_state;
    int last_run_timestamp;
    int _recovery_step;
    int preempt_bias;
    Vector<string> machine_down;
    UiList<RejectedStepMach> rejectList;
    int map_create_time;
    int q_date;
    int adj_q_date;
    int max_q_date;
    int64_t disk_needed;
    unsigned StepCnt;
    int last_status;
    timeval last_stamp;
    timeval assigned_stamp;
    // Microseconds on the scale of cm::get_based_time.
    double step_stamp;
    SimpleVector<BitVector *> step_vector;  // owned
    int MachineNumber;
    int num_nodes;
    unsigned cm_step_flags;  // cm_step_flag_bits
    int _waitingOnIdleQueue;
    Vector<int> task_ordering;
    Vector<int> node_qualified;
    // The vector map (Scheduler::create_vector_map, docs/scheduler.md), under
    // the step's lock: per machine index the most tasks of the step the
    // machine can take, 0 (not usable, or not computed yet) or a negative
    // reason code; and the text that counts the machines by reason.
    Vector<int> max_machine_tasks;
    string static_reasons;
    int recreate_step_vector;
    int max_cluster_tasks;
    int machine_usable;
    int max_cluster_tasks_virtual;
    bool secondary_coschedule_step;
    bool secondary_recurring_step;
    Semaphore _scale_across_lock;
    Semaphore step_for_query_lock;
    UiList<OutboundTransAction> activeTransActions GUARDED_BY(activeTrans_lock);
    int expected_end_time;
    int orig_expected_end_time;
    int soft_limit_end_time;
    int group_queued_jobs;
    int group_running_jobs;
    int group_total_jobs;
    int group_total_shares;
    int group_used_shares;
    int group_used_hx_shares;
    int user_queued_jobs;
    int user_running_jobs;
    int user_total_jobs;
    int user_total_shares;
    int user_used_shares;
    int user_used_hx_shares;
    int job_is_halvex;
    int _qdate;
    int max_nodes;
    Semaphore activeTrans_lock;
    TopDog *top_dog_obj;
    int soft_wall_clock_limit_expired;
    int64_t last_known_dispatch_time;
    int _queue_position;
    bool using_preempted_resource;
    int preemption_type;
    bool might_be_preempted;
    bool resources_preempted;
    bool _is_suspendable;
    int _preempts;
    bool _waiting_on_steps_uptodate;
    int step_vacated;
    bool holds_adapter_resources;
    bool holds_halvex_resources;
    // The scheduler whose step_FR_list holds the step, or null; changed
    // under that list's lock.
    Scheduler *step_FR_list_owner = nullptr;
    bool _ignore_hx_checking;
    bool _block_initializing;
    cmHxBlock *_hx_block;  // referenced
    int _boot_attempts;
    // When the step last asked for its target block's boot; 0 for none.
    time_t _hx_block_boot_start_time = 0;
    bool _leave_block_initialized;
    SchedWindow *schedWindow;
    int _persistent_top_dog_fudge;
    int pending_completion_code;
    ScaleAcrossStepData *_scale_across_step_data;  // owned
    bool update_window_resources;
    bool using_preempted_window_resources;
    bool schedule_for_now;
    bool schedule_top_dog;
    bool try_preemption;
    bool preempted_resume;
    int hold_and_vacate;

private:
    cmStep *step_for_query GUARDED_BY(step_for_query_lock);  // referenced

public:
    int64_t _power_save_fudge;
    Accumulator *accForJobStart;  // referenced

private:
    // write_variable's and gather's forms (cm/step/cmStepWrite.cpp); the
    // rest is the library step's.
    template <class Out>
    int writeField(Out &out, ZV_Specification spec);
    int stepField(NetStream &s, ZV_Specification spec) { return Step::write_variable(s, spec); }
    int stepField(AttributeBuffer &out, ZV_Specification spec) { return Step::gather(out, spec); }
    // An empty text stored into a step without the part makes none.
    void setSeldom(string Seldom::*field, const char *text) {
        if (_seldom.get() == nullptr && (text == nullptr || *text == '\0')) return;
        seldom().*field = text;
    }
    LazyPart<Seldom> _seldom;
};

// Fills the stanza priorities, disk_needed and _qdate of a step being
// initialised; expects the step lock held.
void build_step_context(cmStep *step);

// Orderings of the step indexes: the step already in the tree first, the
// searched one (or its identifier) second; -1, 0 or 1.
int step_id_compare(void *in_tree, void *id);
int step_compare(void *in_tree, void *other);
int step_prio_compare(void *in_tree, void *other);
// The order key of step_prio_compare (BT_order_key): ordered steps, then
// favoured users' steps, then the queue priority (higher first), then
// adj_q_date, then StepCnt (counts of 2^30 and more alike); the rest of the
// order is the compare's. Steps of one priority queued in the same second
// are told apart by the key, not by reading each step a search passes.
BT_Key step_prio_key(void *step);
int step_uprio_compare(void *in_tree, void *other);
// The time orderings of the step time-delay queues are in cm/timed/ThreadQueues.h.

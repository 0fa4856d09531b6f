// Bodies: lib/job/Step.cpp (own), platform/zvapi/job/Step.cpp.
// A job step as every program holds it: its state, flag word, priorities,
// times and lists, its three locks and its reference count. The central
// manager's own step (cmStep) derives from it.
//
// Locks:
//   - the step lock (the context lock, "Lock for Step %s"): taken by whoever
//     routes or changes the step; state and flags are changed under it;
//   - the message lock ("messages lock in %s"): the message text and the two
//     planning times, so that query threads read them while the scheduler
//     writes them;
//   - the waiting-queue lock ("waitingqueue lock in %s"): queueId and
//     queueIndex.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "lib/config/ZvNetworkUsage.h"
#include "lib/hxv/HXVData.h"
#include "lib/hxv/Shape5D.h"
#include "lib/job/AdapterReq.h"
#include "lib/job/JobStep.h"
#include "lib/job/Node.h"
#include "lib/job/PCoreReq.h"
#include "lib/job/RSetReq.h"
#include "lib/job/StepScheduleResult.h"
#include "lib/job/StepState.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/sdo/RefCount.h"
#include "lib/sdo/ZV_Specification.h"
#include "lib/sdo/ZV_Type.h"
#include "lib/thread/Semaphore.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/util/LazyPart.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"
#include "lib/util/UiList.h"
#include "lib/util/Vector.h"

class ZvMCluster;

// Four states beyond StepState that only a migrating step is in.
enum MigrateState : int {
    STATE_MIGRATE_PENDING = 23,
    STATE_MIGRATE_RUNNING = 24,
    STATE_MIGRATE_PAUSED = 25,
    STATE_MIGRATE_TERMINATING = 26,
};

template <class Object>
class ContextList;

class Step : public JobStep {
public:
    typedef StepState state_code;

    enum flag_bits : int {
        FLAG_JOB_USER_EXITS_OK = 1,
        FLAG_MOVE_JOB_HOLD = 2,
        FLAG_ORDERED = 4,
        FLAG_SYSTEM_HOLD = 8,
        FLAG_USER_HOLD = 16,
        FLAG_USER_MAXQUEUED = 32,
        FLAG_GROUP_MAXQUEUED = 64,
        FLAG_CLASS_USER_MAXQUEUED = 128,
        FLAG_USER_MAXTASKS = 256,
        FLAG_GROUP_MAXTASKS = 512,
        FLAG_CLASS_MAXTASKS = 1024,
        FLAG_CLASS_USER_MAXTASKS = 2048,
        FLAG_BULKXFER = 4096,
        FLAG_CLASS_USER_MAXJOBS = 8192,
        FLAG_USERXFER = 16384,
        FLAG_MODIFY_HOLD = 32768,
        FLAG_IMMEDIATE = 65536,
        FLAG_NO_ALLOCATE = 131072,
        FLAG_DISPATCHING = 262144,
        FLAG_SYSPRIO_FIXED = 2097152,
        FLAG_STRIPING_MIN_NETWORKS = 4194304,
        FLAG_SCHEDD_DOWN = 33554432,
        FLAG_CLASS_MAXJOBS = 67108864,
        FLAG_USER_MAXJOBS = 134217728,
        FLAG_GROUP_MAXJOBS = 268435456,
        FLAG_MAX_QUEUED_STEP = 536870912,
        FLAG_DEPENDENT_STEP = 1073741824,
        FLAG_MAX_STEPS_SCHEDULED = INT_MIN,  // the top bit
    };
    // Marks that hold only while the central manager runs.
    static constexpr int FLAG_CM_TRANSIENT_MASK = 33542175;

    enum parallel_mode : int {
        SERIAL = 0,
        PARALLEL = 1,
        PVM = 2,
        NQS = 3,
        HALVEX = 4,
        MPICH = 5,
    };

    Step();
    ~Step() override;

    // The creator the library uses for every step it builds; a program
    // installs its own to have its subclass made. Null makes a plain Step.
    static Step *(*_allocFcn)();
    static Step *createNew();

    // ---- virtual operations, in slot order ----
    ZV_Type sub_type() override { return ZV_StepType; }
    JobStep *getFirstJobStep() override { return this; }
    JobStep *getNextJobStep() override { return nullptr; }
    int size() override { return 1; }
    // The number of the thread that holds the step lock for write in a way
    // that makes contextLock a no-op for it; -1 for none.
    virtual int writeLockHolder() { return -1; }
    virtual int switchTableCount() { return 0; }
    // Stores a state read from a stream (0 to STATE_MIGRATE_TERMINATING):
    // nothing logged, no time stamped.
    virtual void insertState(state_code s) { _state = s; }
    // Refreshes wallClockUsed.
    virtual void updateWallClockUsed() {}

    // Log every change under DBG_REFCOUNT as "+REF(STEP)" / "-REF(STEP)";
    // the last rel_ref deletes the step.
    int get_ref(const char *label) override;
    int rel_ref(const char *label) override;
    // The step lock, skipped for a stream that a job-queue daemon routes to
    // its history file.
    void contextLock(NetStream *s) override;
    void contextReadLock(NetStream *s) override;
    void contextUnLock(NetStream *s) override;

    const char *type_name() const override { return "Step"; }
    Element *fetch(ZV_Specification spec) override;
    // What fetch gives, written without an element, under the same locks.
    int write_variable(NetStream &s, ZV_Specification spec) override;
    int gather(AttributeBuffer &out, ZV_Specification spec) override;
    // The clusters of a scale-across step (ZV_VarStepScaleAcrossClusterList)
    // arrive as a list of cluster records that replaces the step's; a
    // schedule result received replaces the step's.
    int decode(ZV_Specification spec, NetStream &s) override;
    // Decoding: an int, a hyper or an empty rare text in its field's kind,
    // seen whole in the stream's held bytes, is stored as decode stores it
    // and its words taken at once; any other attribute goes through decode.
    // A subclass that reads one of those attributes otherwise replaces this.
    int route(NetStream &s) override;
    // The attributes, then the machines of a started step
    // (ZV_VarStepRunningOn) when it has any, then the schedule result
    // (ZV_VarStepScheduleResult) when it has one. Under the step lock.
    int encode(NetStream &s) override;
    // Each node as a ZV_VarStepNode pair: the form a job-queue daemon hands
    // its steps in with, which encode adds to nothing. A received node is
    // appended; one the central manager cannot place fails the step.
    int routeNodes(NetStream &s);
    using Context::fetch;
    int do_insert(ZV_Specification spec, Element *el) override;

    // ---- identity ----
    const char *id() const { return _id.c_str(); }
    void id(const char *text) { _id = text; }
    // The state's name for the logs.
    static const char *stateName(int state) { return step_state_name(state); }

    // ---- state; the caller holds the step lock ----
    state_code state() const { return _state; }
    // Logs the change under DBG_DETAIL, keeps the old state as lastState and
    // stamps stateEnteredTime; setting the present state does nothing.
    void state(state_code new_state);
    state_code lastState() const { return _lastState; }
    // Started and not yet left its machines: starting, running, preempted
    // and every pending form in between.
    bool isRunningLike() const {
        switch (_state) {
            case STATE_PENDING:
            case STATE_STARTING:
            case STATE_RUNNING:
            case STATE_COMPLETE_PENDING:
            case STATE_REJECT_PENDING:
            case STATE_REMOVE_PENDING:
            case STATE_VACATE_PENDING:
            case STATE_PREEMPTED:
            case STATE_PREEMPT_PENDING:
            case STATE_RESUME_PENDING:
                return true;
            default:
                return false;
        }
    }
    state_code getStateForQuery() const { return _stateForQuery.load(std::memory_order_relaxed); }
    // What queries show, as the job-queue daemon reported it. Written by the
    // reports' threads without the step lock while queries read it.
    void stateForQuery(state_code s);
    time_t stateEnteredTime() const { return _stateEnteredTime; }
    void stateEnteredTime(time_t t) { _stateEnteredTime = t; }

    // ---- the flag word; the caller holds the step lock ----
    int flags() const { return _flags; }
    void flags(int word) { _flags = word; }

    void setMoveJobHold() { set(FLAG_MOVE_JOB_HOLD); }
    void clearMoveJobHold() { clear(FLAG_MOVE_JOB_HOLD); }
    int moveJobHold() const { return isSet(FLAG_MOVE_JOB_HOLD); }
    void setSystemHold();
    // Also ends a move-job hold.
    void clearSystemHold();
    // 1 sets the user hold, 0 ends it (its time counts into userHoldTime),
    // any other value clears it and restamps lastHoldTime.
    void setUserHold(int value);
    void clearUserHold() { setUserHold(0); }
    int userHold() const { return isSet(FLAG_USER_HOLD); }
    void setModifyHold() { set(FLAG_MODIFY_HOLD); }
    void clearModifyHold() { clear(FLAG_MODIFY_HOLD); }
    int modifyHold() const { return isSet(FLAG_MODIFY_HOLD); }
    // Any hold: move-job, system, user or modify.
    int systemHold() const {
        return isSet(FLAG_MOVE_JOB_HOLD | FLAG_SYSTEM_HOLD | FLAG_USER_HOLD | FLAG_MODIFY_HOLD);
    }

    void setUserMaxQueued() { set(FLAG_USER_MAXQUEUED); }
    void setGroupMaxQueued() { set(FLAG_GROUP_MAXQUEUED); }
    void setClassUserMaxQueued() { set(FLAG_CLASS_USER_MAXQUEUED); }
    void clearMaxQueued() {
        clear(FLAG_USER_MAXQUEUED | FLAG_GROUP_MAXQUEUED | FLAG_CLASS_USER_MAXQUEUED);
    }
    void setUserMaxTasks() { set(FLAG_USER_MAXTASKS); }
    void setGroupMaxTasks() { set(FLAG_GROUP_MAXTASKS); }
    void setClassMaxTasks() { set(FLAG_CLASS_MAXTASKS); }
    void setClassUserMaxTasks() { set(FLAG_CLASS_USER_MAXTASKS); }
    void clearMaxTotalTasks() { clear(MAX_TASKS_MARKS); }
    // The five job-count marks exclude one another.
    void setClassUserMaxJobs() { setExclusive(FLAG_CLASS_USER_MAXJOBS); }
    void setClassMaxJobs() { setExclusive(FLAG_CLASS_MAXJOBS); }
    void setUserMaxJobs() { setExclusive(FLAG_USER_MAXJOBS); }
    void setGroupMaxJobs() { setExclusive(FLAG_GROUP_MAXJOBS); }
    void setMaxStepsScheduled() { setExclusive(FLAG_MAX_STEPS_SCHEDULED); }
    void clearMaxStepsScheduled() { clear(EXCLUSIVE_JOB_MARKS); }
    // The four max-jobs marks and the four max-tasks marks.
    void clearMaxJobs() {
        clear((EXCLUSIVE_JOB_MARKS & ~FLAG_MAX_STEPS_SCHEDULED) | MAX_TASKS_MARKS);
    }

    int immediate() const { return isSet(FLAG_IMMEDIATE); }
    void setSysprioFixed() { set(FLAG_SYSPRIO_FIXED); }
    int sysprioFixed() const { return isSet(FLAG_SYSPRIO_FIXED); }
    void setStripingWithMinNetworks(int v) {
        if (v == 1)
            set(FLAG_STRIPING_MIN_NETWORKS);
        else
            clear(FLAG_STRIPING_MIN_NETWORKS);
    }
    void clearScheddDown() { clear(FLAG_SCHEDD_DOWN); }
    int dependentStep() const { return isSet(FLAG_DEPENDENT_STEP); }

    // ---- hold times (seconds) ----
    time_t userHoldTime() const { return managedOrNone().userHoldTime; }
    void userHoldTime(time_t t) { setManaged(&Managed::userHoldTime, t); }
    time_t lastHoldTime() const { return managedOrNone().lastHoldTime; }
    void lastHoldTime(time_t t) { setManaged(&Managed::lastHoldTime, t); }
    time_t lastSystemHoldTime() const { return managedOrNone().lastSystemHoldTime; }
    void lastSystemHoldTime(time_t t) { setManaged(&Managed::lastSystemHoldTime, t); }

    // ---- step variables ----
    bool scaleAcross() { return stepVars().scaleAcross(); }
    bool isDstgStep() { return stepVars().dstgStep(); }
    void noHxSize() { stepVars().hxSize(0); }
    void noHxBlock() { stepVars().hxBlock(""); }
    void noHxRequirements() { stepVars().hxRequirements(""); }
    void noHxNodeConfiguration() { stepVars().hxNodeConfiguration(""); }

    // ---- the message lock and what it guards; caller: the caller's name ----
    void messagesLock(const char *caller) ACQUIRE(messages_lock);
    void messagesReadLock(const char *caller) ACQUIRE_SHARED(messages_lock);
    void messagesUnlock(const char *caller) RELEASE_GENERIC(messages_lock);
    // Each takes and releases the message lock itself. A writer's text is
    // kept in immutable blocks, made from the blocks of the text made on
    // the same thread before that it is most like: only its own lines are
    // copied (refused steps of one kind get the same reasons but for the
    // lines naming the step), so that thousands of such steps hold the
    // rest once.
    string &getMessages(string &out) EXCLUDES(messages_lock);
    void setMessages(const string &text) EXCLUDES(messages_lock);
    void clearMessages() EXCLUDES(messages_lock);
    // Appends.
    void messages(const string &text) EXCLUDES(messages_lock);
    // Appends the parts in order, each held as it is, not copied: a
    // refused step's report, whose parts other steps share.
    void messages(const std::vector<std::shared_ptr<const string>> &parts) EXCLUDES(messages_lock);
    // Appends unless the messages hold the text already: a test repeated
    // for every machine and pass adds its text once.
    void messagesOnce(const string &text) EXCLUDES(messages_lock);
    // How many characters of this step's text are held in blocks the other
    // holds at the same place (for tests).
    int sharedMessagesLength(Step &other) EXCLUDES(messages_lock, other.messages_lock);
    void consideredAt(time_t t) EXCLUDES(messages_lock);
    time_t consideredAt() EXCLUDES(messages_lock);
    void estimatedStartTime(time_t t) EXCLUDES(messages_lock);
    time_t estimatedStartTime() EXCLUDES(messages_lock);

    // ---- the waiting-queue lock, guarding queueId and queueIndex ----
    void waitingqueueLock(const char *caller) ACQUIRE(waitingqueue_lock);
    void waitingqueueUnLock(const char *caller) RELEASE(waitingqueue_lock);
    int queueId() const REQUIRES_SHARED(waitingqueue_lock) { return _queueId; }
    void queueId(int q) REQUIRES(waitingqueue_lock) { _queueId = q; }
    int queueIndex() const REQUIRES_SHARED(waitingqueue_lock) { return _queueIndex; }
    void queueIndex(int i) REQUIRES(waitingqueue_lock) { _queueIndex = i; }
    // Out of the numbered queues until the next numbering.
    void resetQueuePosition(const char *caller) EXCLUDES(waitingqueue_lock) {
        waitingqueueLock(caller);
        queueId(0);
        queueIndex(0);
        waitingqueueUnLock(caller);
    }
    // A walk that renumbers many steps asks first for the next ones' lock
    // and position, then, once those have come, for the lock's own state:
    // steps are large, so each is a cache miss.
    void prefetchQueuePosition() const {
        const char *at = reinterpret_cast<const char *>(&waitingqueue_lock);
        __builtin_prefetch(at, 1);
        __builtin_prefetch(at + sizeof(Semaphore) + 2 * sizeof(int) - 1, 1);
    }
    void prefetchQueueLock() const { waitingqueue_lock.prefetch(); }
    // The message lock's own state, which a query's answer takes for every
    // step, once the step itself has come.
    void prefetchMessagesLock() const { messages_lock.prefetch(); }

    // ---- the step lock without a trace of its own ----
    // Taken here and given back by the caller, so each states what it does
    // to the step lock (sem); a refused promotion or demotion keeps the hold.
    int lock() ACQUIRE(sem) { return sem.p(); }
    int lockRead() ACQUIRE_SHARED(sem) { return sem.pr(); }
    int lockReadToPromote() ACQUIRE_SHARED(sem) { return sem.pr_promote(); }
    int lockPromote() RELEASE_SHARED(sem) ACQUIRE(sem) { return sem.promote(); }
    int lockDemote() RELEASE(sem) ACQUIRE_SHARED(sem) { return sem.demote(); }
    int unlock() RELEASE_GENERIC(sem) { return sem.v(); }
    int lockValue() const { return sem.getValue(); }

    // ---- priorities ----
    int sysprio() const { return _sysprio; }
    void sysprio(int p) { _sysprio = p; }
    // Forgets the computed SYSPRIO at a re-read, so that the next
    // calculation starts from the expression in force; a fixed one stays.
    void resetSysprio() {
        if (!sysprioFixed()) _sysprio = 0;
    }
    int userSysprio() const { return _userSysprio; }
    void userSysprio(int p) { _userSysprio = p; }
    int classSysprio() const { return _classSysprio; }
    void classSysprio(int p) { _classSysprio = p; }
    int groupSysprio() const { return _groupSysprio; }
    void groupSysprio(int p) { _groupSysprio = p; }
    int queueSysprio() const { return _queueSysprio; }
    void queueSysprio(int p) { _queueSysprio = p; }
    int previousQueueSysprio() const { return _previousQueueSysprio; }
    void previousQueueSysprio(int p) { _previousQueueSysprio = p; }
    int prio() const { return _prio; }
    void prio(int p) { _prio = p; }

    // ---- keys and times ----
    int jobKey() const { return _jobKey; }  // -1: none
    void jobKey(int k) { _jobKey = k; }
    time_t dispatched() const { return _dispatched; }
    void dispatched(time_t t) { _dispatched = t; }
    time_t eligible() const { return _eligible; }
    void eligible(time_t t) { _eligible = t; }
    time_t completed() const { return managedOrNone().completed; }
    void completed(time_t t) { setManaged(&Managed::completed, t); }
    time_t holdUntil() const { return managedOrNone().holdUntil; }
    void holdUntil(time_t t) { setManaged(&Managed::holdUntil, t); }
    time_t preemptStartTime() const { return managedOrNone().preemptStartTime; }
    void preemptStartTime(time_t t) { setManaged(&Managed::preemptStartTime, t); }

    // ---- preemption, migration, reservations ----
    const string &preemptingStepId() const { return rareOrNone().preemptingStepId; }
    void preemptingStepId(const char *id) { setRare(&Rare::preemptingStepId, id); }
    int isPreemptable() const { return managedOrNone().isPreemptable; }
    void isPreemptable(int v) { setManaged(&Managed::isPreemptable, v); }
    int isAdapterPreemptable() const { return managedOrNone().isAdapterPreemptable; }
    void isAdapterPreemptable(int v) { setManaged(&Managed::isAdapterPreemptable, v); }
    // The memory pool the step runs in; -1: none (a preempted step has none).
    int mplID() const { return managedOrNone().mplID; }
    void mplID(int id) { setManaged(&Managed::mplID, id); }
    int startdEnforceWallClock() const { return managedOrNone().startdEnforceWallClock; }
    void startdEnforceWallClock(int v) { setManaged(&Managed::startdEnforceWallClock, v); }
    int isTopDogInLastDispatchingCycle() const { return managedOrNone().isTopDog; }
    void isTopDogInLastDispatchingCycle(int v) { setManaged(&Managed::isTopDog, v); }
    int taskMigrationInProgress() const { return managedOrNone().taskMigrationInProgress; }
    void taskMigrationInProgress(int v) { setManaged(&Managed::taskMigrationInProgress, v); }
    // A checkpoint of the step has started and not yet ended.
    int checkpointing() const { return managedOrNone().checkpointing; }
    void checkpointing(int v) { setManaged(&Managed::checkpointing, v != 0 ? 1 : 0); }
    // The steps to be preempted before this one starts, as the last query
    // reply named them; a central manager keeps its own list (cmStep).
    const Vector<string> &preemptWaitList() const { return rareOrNone().preemptWaitList; }
    void preemptWaitList(const Vector<string> &steps) { setRare(&Rare::preemptWaitList, steps); }
    int recurring() const { return managedOrNone().recurring; }
    void setRecurring(int v) { setManaged(&Managed::recurring, v); }
    // The reservation the step is bound to, perhaps with an occurrence
    // suffix (cut_occurrence_id); empty when it is bound to none.
    const string &reservationId() const { return rareOrNone().reservationId; }
    void reservationId(const char *id) { setRare(&Rare::reservationId, id); }
    int getReservationBindingMethod() const { return managedOrNone().reservationBindingMethod; }
    void setReservationBindingMethod(int m) { setManaged(&Managed::reservationBindingMethod, m); }
    // The Halvex block the step was given, as the step describes it: its
    // name, shape, midplanes, node boards (a small block's) and I/O links.
    // Guarded by the step lock.
    const string &hxStepBlock() const { return rareOrNone().hxStepBlock; }
    void hxStepBlock(const char *name) { setRare(&Rare::hxStepBlock, name); }
    const Shape5D &hxStepShape() const { return rareOrNone().hxStepShape; }
    void hxStepShape(const Shape5D &shape) { rare().hxStepShape = shape; }
    const Vector<string> &hxStepMPS() const { return rareOrNone().hxStepMPS; }
    void hxStepMPS(const Vector<string> &names) { setRare(&Rare::hxStepMPS, names); }
    const Vector<string> &hxStepNBS() const { return rareOrNone().hxStepNBS; }
    void hxStepNBS(const Vector<string> &names) { setRare(&Rare::hxStepNBS, names); }
    const Vector<string> &hxStepIolinksList() const { return rareOrNone().hxStepIolinksList; }
    void hxStepIolinksList(const Vector<string> &names) {
        setRare(&Rare::hxStepIolinksList, names);
    }
    const string &flexibleReservationId() const { return rareOrNone().flexibleReservationId; }
    void setFlexibleReservationId(const char *id) { setRare(&Rare::flexibleReservationId, id); }
    const string &migrateReservationId() const { return rareOrNone().migrateReservationId; }
    void migrateReservationId(const char *id) { setRare(&Rare::migrateReservationId, id); }
    const Vector<string> &migrateFromHosts() const { return rareOrNone().migrateFromHosts; }
    void migrateFromHosts(const Vector<string> &hosts) { setRare(&Rare::migrateFromHosts, hosts); }
    const Vector<string> &migrateToHosts() const { return rareOrNone().migrateToHosts; }
    void migrateToHosts(const Vector<string> &hosts) { setRare(&Rare::migrateToHosts, hosts); }
    parallel_mode mode() const { return _mode; }
    void mode(parallel_mode m) { _mode = m; }
    // ---- a Halvex step's block status and control-system job, as each
    // cycle's set-up last found them ----
    hxv_block_status hxBlockStatus() const { return managedOrNone().hxBlockStatus; }
    void hxBlockStatus(hxv_block_status s) { setManaged(&Managed::hxBlockStatus, s); }
    int hxDbJobId() const { return managedOrNone().hxDbJobId; }
    void hxDbJobId(int id) { setManaged(&Managed::hxDbJobId, id); }
    int hxJobStatus() const { return managedOrNone().hxJobStatus; }
    void hxJobStatus(int s) { setManaged(&Managed::hxJobStatus, s); }
    int trace() const { return managedOrNone().trace; }
    void setTrace(int v) { setManaged(&Managed::trace, v == 1 ? 1 : 0); }
    int startCount() const { return managedOrNone().startCount; }
    void incrementStartCount() { _managed.make().startCount++; }
    // Set to 1 by a start under any scheduler but the backfill one; only
    // written here.
    int startFlag() const { return managedOrNone().startFlag; }
    void startFlag(int v) { setManaged(&Managed::startFlag, v); }

    // ---- end of the step ----
    // The return code: the wait status for a step that ran, or the code the
    // central manager sets for one that did not end by itself.
    int rc() const { return managedOrNone().rc; }
    void rc(int code) { setManaged(&Managed::rc, code); }
    // Passes the return code on to the steps of the step's job whose
    // data-staging dependency text names it (dstgRc); a step that neither
    // stages data nor depends on staging passes nothing. The caller holds
    // the queues lock, under which the other steps' codes are written.
    void setExitCodeForDstgSteps();
    // The return code of the step of its job that this step waited for by
    // data staging, as that step's end passed it on; 0 until one did.
    int dstgRc() const { return managedOrNone().dstgRc; }
    void dstgRc(int code) { setManaged(&Managed::dstgRc, code); }
    // The step's name within its job; the key of its job's attribute for
    // the return code, never expression text.
    const string &stepName() const { return managedOrNone().stepName; }
    void stepName(const char *name) {
        if (_managed.get() == nullptr && (name == nullptr || *name == '\0')) return;
        _managed.make().stepName = name;
    }

    // ---- texts of the job command file; empty when not given ----
    const string &dependency() const { return rareOrNone().dependency; }
    void dependency(const char *text) { setRare(&Rare::dependency, text); }
    const string &taskGeometry() const { return rareOrNone().taskGeometry; }
    void taskGeometry(const char *text) { setRare(&Rare::taskGeometry, text); }
    // How the step's machines are to lie in the cluster: "none", "island" or
    // a topology keyword; a step that names none places as "none".
    const char *nodeTopology() const {
        const string &t = rareOrNone().nodeTopology;
        return t.empty() ? "none" : t.c_str();
    }
    void nodeTopology(const char *text) { setRare(&Rare::nodeTopology, text); }
    // The island count of an "island" step: one or two numbers, the
    // preferred number of islands, then the number allowed (the preferred
    // again when only one is given); a negative one stands for every island.
    // A step that gives none asks for one island.
    int getNumIslandsPreferred() const {
        const std::vector<int> &n = rareOrNone().numIslands;
        return n.empty() ? 1 : n[0];
    }
    int getNumIslandsNonPreferred() const {
        const std::vector<int> &n = rareOrNone().numIslands;
        return n.empty() ? 1 : n[n.size() > 1 ? 1 : 0];
    }
    void numIslands(const std::vector<int> &counts) {
        if (_rare.get() == nullptr && counts.empty()) return;
        rare().numIslands = counts;
    }
    int hostListCount() const { return rareOrNone().hostList.size(); }

    // ---- sizes and keys ----
    int64_t execSize() const { return _execSize; }
    void execSize(int64_t bytes) { _execSize = bytes; }
    // 0: none.
    uint64_t acctKey() const { return _acctKey; }
    void acctKey(uint64_t key) { _acctKey = key; }
    // A key unique within the process and never 0.
    void createAcctKey();
    // Seconds of wall-clock time used, kept by updateWallClockUsed.
    int wallClockUsed() const { return managedOrNone().wallClockUsed; }
    void wallClockUsed(int seconds) { setManaged(&Managed::wallClockUsed, seconds); }
    // The oldest protocol version among the step's machines.
    int oldestZVVersion() const { return _oldestZVVersion; }
    void oldestZVVersion(int version) { _oldestZVVersion = version; }
    // Puts a step back to the shape its job command file asked for when it
    // returns to idle: each node gives up the machines it was placed on.
    // With keep_machines the placements stay.
    void restoreStepToIdle(bool keep_machines);

    // ---- representative task and counts ----
    // The first task of the master kind over the nodes, and the first task
    // of any other kind; null when there is none.
    Task *masterTask();
    Task *getAnyNonMasterTask();
    // The first requirement named name (ignoring case) over the tasks of the
    // nodes, in node and task order, at placement level 0; null when no task
    // asks for it.
    ZvResourceReq *getZvResourceReq(const char *name);
    // The initiators the step asks for: over its nodes, the most instances
    // times the initiators one instance needs.
    int initiatorCount();
    // The most instances any one of the step's tasks has.
    int maxTaskInstanceCount();

    // ---- lists; the step holds one reference on each member ----
    void addNode(Node *n) {
        addTo(_nodes, n);
        n->step(this);
    }
    Node *getFirstNode(UiList<Node>::cursor_t &c) { return first(_nodes, c); }
    Node *getNextNode(UiList<Node>::cursor_t &c) { return _nodes.next(c); }
    int nodeCount() const { return _nodes.size(); }
    // Takes the node under the cursor off the list (its reference given
    // back); the cursor's next is the node after it.
    void removeNode(UiList<Node>::cursor_t &c) { releaseAt(_nodes, c); }
    // The nodes of a container step set aside because their machine is
    // down, as the nodes are held; under the step lock.
    void addDownNode(Node *n) {
        addTo(rare().downNodes, n);
        n->step(this);
    }
    Node *getFirstDownNode(UiList<Node>::cursor_t &c) {
        c = nullptr;
        Rare *r = _rare.get();
        return r != nullptr ? first(r->downNodes, c) : nullptr;
    }
    Node *getNextDownNode(UiList<Node>::cursor_t &c) {
        Rare *r = _rare.get();
        return r != nullptr ? r->downNodes.next(c) : nullptr;
    }
    void removeDownNode(UiList<Node>::cursor_t &c) {
        if (Rare *r = _rare.get()) releaseAt(r->downNodes, c);
    }
    int downNodeCount() const { return rareOrNone().downNodes.size(); }
    void addMigrationNode(Node *n) {
        addTo(rare().migrationNodes, n);
        n->step(this);
    }
    Node *getFirstMigrationNode(UiList<Node>::cursor_t &c) {
        c = nullptr;
        Rare *r = _rare.get();
        return r != nullptr ? first(r->migrationNodes, c) : nullptr;
    }
    Node *getNextMigrationNode(UiList<Node>::cursor_t &c) {
        Rare *r = _rare.get();
        return r != nullptr ? r->migrationNodes.next(c) : nullptr;
    }
    int migrationNodeCount() const { return rareOrNone().migrationNodes.size(); }
    // ---- migration: the step lock held by the caller ----
    // Appends to moved, in node order, each node that holds a machine named
    // in from (names compared as machine names), and a copy of it on no
    // machine to the migration nodes; every name matched leaves from.
    void copyNodesForMigration(Vector<string> &from, std::vector<Node *> &moved);
    void clearMigrationNodes() {
        if (Rare *r = _rare.get()) releaseAll(r->migrationNodes);
    }
    // In every node the place and usage of from go to to; a machine to the
    // step already uses changes places with from, as in run_mach. Nothing
    // changes when no node uses from.
    void replaceMigrationMachine(Machine *from, Machine *to);
    void addResourceReq(ZvResourceReq *r) { addTo(_resource_reqs, r); }
    ZvResourceReq *getFirstResourceReq(UiList<ZvResourceReq>::cursor_t &c) {
        return first(_resource_reqs, c);
    }
    ZvResourceReq *getNextResourceReq(UiList<ZvResourceReq>::cursor_t &c) {
        return _resource_reqs.next(c);
    }
    int resourceReqCount() const { return _resource_reqs.size(); }
    // The clusters a scale-across step is spread over, in order; read and
    // changed under the step lock.
    void addScaleAcrossCluster(ZvMCluster *cluster);
    ZvMCluster *getFirstScaleAcrossCluster(UiList<ZvMCluster>::cursor_t &c) {
        c = nullptr;
        Rare *r = _rare.get();
        return r != nullptr ? first(r->scaleAcrossClusters, c) : nullptr;
    }
    ZvMCluster *getNextScaleAcrossCluster(UiList<ZvMCluster>::cursor_t &c) {
        Rare *r = _rare.get();
        return r != nullptr ? r->scaleAcrossClusters.next(c) : nullptr;
    }
    // The members of a list that is not empty take the place of the step's
    // clusters; the list is left empty. An empty list changes nothing.
    void replaceScaleAcrossClusters(ContextList<ZvMCluster> &clusters);
    void addHostList(const char *name) { rare().hostList.insert(string(name)); }
    // Makes the nodes follow the host list: one node for each run of equal
    // names in a row, shaped as the first node (its tasks and requirements)
    // with one instance, its host-list index the run's first entry. The
    // node list is replaced; a step without host list or nodes keeps its.
    // The caller holds the step's lock for write.
    void expandHostList();
    // The i-th name of the requested host list; empty outside it.
    string hostList(int i) const {
        const Vector<string> &hosts = rareOrNone().hostList;
        return i >= 0 && i < hosts.size() ? hosts[i] : string();
    }
    // The names of the machines a started step runs on, in order: those of
    // its nodes (then its migration nodes) when they hold any, else the
    // names it was told (runningOn, as a peer's step form carries them).
    Vector<string> runningOnNames();
    const Vector<string> &runningOn() const { return _runningOn; }
    void runningOn(const Vector<string> &names) { _runningOn = names; }

    // ---- processors, adapters and networks ----
    // How the step shares its machines with other steps.
    enum node_usage_t : int { SHARED = 0, NOT_SHARED = 1, SLICE_NOT_SHARED = 2 };
    node_usage_t nodeUsage() const { return _node_usage; }
    void nodeUsage(node_usage_t u) { _node_usage = u; }
    // The step has its machines to itself: not shared, or slice not shared.
    bool isNotShared() const {
        return _node_usage == NOT_SHARED || _node_usage == SLICE_NOT_SHARED;
    }
    RSetReq &rsetReq() { return _rset_req; }
    PCoreReq &pcoreReq() { return _pcore_req; }
    // The step owns its requirements and usages.
    void addAdapterReq(AdapterReq *req) { rare().adapterReqs.insert(req); }
    int adapterReqCount() const { return rareOrNone().adapterReqs.size(); }
    AdapterReq *adapterReq(int i) const {
        const SimpleVector<AdapterReq *> &reqs = rareOrNone().adapterReqs;
        return i >= 0 && i < reqs.size() ? reqs[i] : nullptr;
    }
    // Whether placement must choose a switch network fabric for the step:
    // some adapter requirement is over user space, which takes windows of
    // one network.
    bool requiresFabric() const {
        for (int i = 0; i < adapterReqCount(); i++)
            if (adapterReq(i)->subsystem == AdapterReq::US) return true;
        return false;
    }
    // Takes over the usages of usages, which is left empty.
    void addNetworkUsages(SimpleVector<ZvNetworkUsage *> &usages) {
        if (usages.size() == 0) return;
        for (int i = 0; i < usages.size(); i++) rare().networkUsages.insert(usages[i]);
        usages.clear();
    }
    void clearNetworkUsages();
    int networkUsageCount() const { return rareOrNone().networkUsages.size(); }
    ZvNetworkUsage *getFirstNetworkUsage(int &cursor) const {
        cursor = 0;
        return getNextNetworkUsage(cursor);
    }
    ZvNetworkUsage *getNextNetworkUsage(int &cursor) const {
        const SimpleVector<ZvNetworkUsage *> &usages = rareOrNone().networkUsages;
        return cursor < usages.size() ? usages[cursor++] : nullptr;
    }
    // Whether a usage is over the US subsystem (holds windows).
    bool hasUsNetworkUsage() const;
    // The ids of the steps preempted on this step's behalf; the second form
    // is for changing them.
    const Vector<string> &preemptedStepIds() const { return rareOrNone().preemptedStepIds; }
    Vector<string> &changePreemptedStepIds() { return rare().preemptedStepIds; }
    // The preemption log: one "#"-separated line per preemption or
    // resumption, each ended by "\n".
    const string &preemptionlog() const { return rareOrNone().preemptionlog; }
    void preemptionlog(const char *text) { setRare(&Rare::preemptionlog, text); }

    // ---- queue membership: reservations and container ----
    // The reservation the step asked for; empty when none.
    const string &requestedReservationId() const { return rareOrNone().requestedReservationId; }
    void requestedReservationId(const char *id) { setRare(&Rare::requestedReservationId, id); }
    bool isContainerStep() const { return managedOrNone().containerStep; }
    // A container step's down nodes join its flexible reservation when the
    // request is 1 and its count is positive.
    int downNodeRequest() const { return managedOrNone().downNodeRequest; }
    void downNodeRequest(int v) { setManaged(&Managed::downNodeRequest, v); }
    int downNodeRequestCount() const { return managedOrNone().downNodeRequestCount; }
    void downNodeRequestCount(int n) { setManaged(&Managed::downNodeRequestCount, n); }
    // Why the last scheduling pass did not place the step, machine by
    // machine; null before the first. The pass replaces it whole, under the
    // step lock, while a query may be writing the step out without that
    // lock: the replacement and the writer's copy of the result are made
    // under a result lock of the step's own (one of a few, by address; held
    // for the swap and the copy alone), the one replaced let go after it.
    // The pointer given here is for a holder of the step lock, or of the
    // only reference to the step.
    const StepScheduleResult *scheduleResult() const { return _scheduleResult.get(); }
    void scheduleResult(std::unique_ptr<StepScheduleResult> result);
    // Whether the step holds the part of its seldom-used fields, and the
    // part of what only a running central manager keeps.
    bool holdsRare() const { return _rare.get() != nullptr; }
    bool holdsManaged() const { return _managed.get() != nullptr; }
    void setContainerStep(bool on) { setManaged(&Managed::containerStep, on); }
    // Waiting and not yet started: idle, held, deferred or not queued.
    bool isIdleLike() const {
        return _state == STATE_IDLE || _state == STATE_HOLD || _state == STATE_DEFERRED ||
               _state == STATE_NOTQUEUED;
    }

protected:
    // The step lock.
    Semaphore sem;

private:
    // Reads an attribute that the messages or the waiting-queue lock guards
    // into a step nobody references yet (one being read into a new object):
    // no other thread can reach it, so the field is set without taking its
    // lock, and a step read for a query makes neither lock. -1 for another
    // attribute or a referenced step (platform/zvapi/job/StepRead.cpp).
    int decodeUnshared(ZV_Specification spec, NetStream &s);
    // route's look at the held bytes: 1 stored, 0 refused (by do_insert, as
    // decode refuses it), -1 for an attribute left to decode, nothing taken
    // (platform/zvapi/job/StepRead.cpp).
    int readHeldField(NetStream &s);
    // The kind a plain attribute arrives in, its field's, or -1 for another
    // attribute; the stores decode and readHeldField share for them.
    static int plainKindOf(ZV_Specification spec);
    void storePlainInt(ZV_Specification spec, int v);
    void storePlainHyper(ZV_Specification spec, int64_t v);
    // A rare text (not the identifier) set as do_insert sets it.
    void storePlainText(ZV_Specification spec, const char *text);

    // What few steps carry: reservations asked for or bound to, migration,
    // dependency, task geometry and host list, adapters and network usages,
    // preemption records, scale-across clusters. Made by the first change
    // that stores something (an empty text or list stored into a step
    // without one makes nothing); until then every reader sees it empty
    // (docs/steps.md, "Memory of a step"). Guarded as each field was: by the
    // step lock where its users take it.
    struct Rare {
        string requestedReservationId;
        string preemptingStepId;
        string reservationId;
        string flexibleReservationId;
        string migrateReservationId;
        Vector<string> migrateFromHosts;
        Vector<string> migrateToHosts;
        string dependency;
        string taskGeometry;
        string nodeTopology;
        std::vector<int> numIslands;
        Vector<string> hostList;
        UiList<Node> migrationNodes;
        UiList<Node> downNodes;
        UiList<ZvMCluster> scaleAcrossClusters;
        SimpleVector<AdapterReq *> adapterReqs;        // owned
        SimpleVector<ZvNetworkUsage *> networkUsages;  // owned
        Vector<string> preemptedStepIds;
        Vector<string> preemptWaitList;
        string preemptionlog;
        string hxStepBlock;
        Shape5D hxStepShape;
        Vector<string> hxStepMPS;
        Vector<string> hxStepNBS;
        Vector<string> hxStepIolinksList;
    };
    Rare &rare() { return _rare.make(); }
    const Rare &rareOrNone() const { return _rare.orNone(); }
    void setRare(string Rare::*field, const char *text) {
        if (_rare.get() == nullptr && (text == nullptr || *text == '\0')) return;
        rare().*field = text;
    }
    void setRare(Vector<string> Rare::*field, const Vector<string> &list) {
        if (_rare.get() == nullptr && list.size() == 0) return;
        rare().*field = list;
    }

    // What the central manager keeps of a step as it runs it: the step's
    // name, hold and end times, return codes, preemption, start and Halvex
    // marks, the container step's down nodes. None of it travels but the
    // top-dog, checkpoint and migration marks, 0 in most steps, so a step
    // read from a stream makes none. Made by the first store of a value
    // other than the default (an empty name or a default stored into a step
    // without it makes nothing); until then every reader sees the defaults.
    // Guarded as each field was.
    struct Managed {
        string stepName;
        time_t userHoldTime = 0;
        time_t lastHoldTime = 0;
        time_t lastSystemHoldTime = 0;
        time_t completed = 0;
        time_t holdUntil = 0;
        time_t preemptStartTime = 0;
        int rc = 0;
        int dstgRc = 0;
        int isPreemptable = 0;
        int isAdapterPreemptable = 0;
        int mplID = -1;
        int startdEnforceWallClock = 0;
        int isTopDog = 0;
        int taskMigrationInProgress = 0;
        int checkpointing = 0;
        int recurring = 0;
        int reservationBindingMethod = 0;
        hxv_block_status hxBlockStatus = HXV_BLOCK_NAV;
        int hxDbJobId = -1;
        int hxJobStatus = -1;
        int trace = 0;
        int startCount = 0;
        int startFlag = 0;
        int wallClockUsed = 0;
        int downNodeRequest = 0;
        int downNodeRequestCount = 0;
        bool containerStep = false;
    };
    const Managed &managedOrNone() const { return _managed.orNone(); }
    template <class T>
    void setManaged(T Managed::*field, T value) {
        if (_managed.get() == nullptr && managedOrNone().*field == value) return;
        _managed.make().*field = value;
    }

    static constexpr int MAX_TASKS_MARKS =
        FLAG_USER_MAXTASKS | FLAG_GROUP_MAXTASKS | FLAG_CLASS_MAXTASKS | FLAG_CLASS_USER_MAXTASKS;
    static constexpr int EXCLUSIVE_JOB_MARKS = FLAG_CLASS_USER_MAXJOBS | FLAG_CLASS_MAXJOBS |
                                               FLAG_USER_MAXJOBS | FLAG_GROUP_MAXJOBS |
                                               FLAG_MAX_STEPS_SCHEDULED;
    static const ZV_Specification ATTRIBUTES[];
    static constexpr RefTrace REF_TRACE{"STEP"};

    bool lockSkipped(NetStream *s);
    // The attribute list as Context::encode writes it, except that the
    // three attributes of the message lock and the two of the waiting-queue
    // lock are each read under one hold of their lock, taken before
    // anything is written (platform/zvapi/job/StepWrite.cpp).
    int writeAttributes(NetStream &s) EXCLUDES(messages_lock, waitingqueue_lock);
    // write_variable's and gather's forms, into a stream or an
    // AttributeBuffer; what the step has no form for is the job step's
    // (platform/zvapi/job/StepWrite.cpp).
    template <class Out>
    int writeField(Out &out, ZV_Specification spec);
    int jobStepField(NetStream &s, ZV_Specification spec) {
        return JobStep::write_variable(s, spec);
    }
    int jobStepField(AttributeBuffer &out, ZV_Specification spec) {
        return JobStep::gather(out, spec);
    }

    // The message lock for a scope, with the trace lines of messagesLock (or
    // messagesReadLock) and messagesUnlock for the caller's name.
    class SCOPED_CAPABILITY MessagesWriteHold {
    public:
        MessagesWriteHold(Step &s, const char *caller) ACQUIRE(s.messages_lock)
            : step(s), name(caller) {
            step.messagesLock(name);
        }
        ~MessagesWriteHold() RELEASE() { step.messagesUnlock(name); }
        MessagesWriteHold(const MessagesWriteHold &) = delete;
        MessagesWriteHold &operator=(const MessagesWriteHold &) = delete;

    private:
        Step &step;
        const char *name;
    };
    class SCOPED_CAPABILITY MessagesReadHold {
    public:
        MessagesReadHold(Step &s, const char *caller) ACQUIRE_SHARED(s.messages_lock)
            : step(s), name(caller) {
            step.messagesReadLock(name);
        }
        ~MessagesReadHold() RELEASE() { step.messagesUnlock(name); }
        MessagesReadHold(const MessagesReadHold &) = delete;
        MessagesReadHold &operator=(const MessagesReadHold &) = delete;

    private:
        Step &step;
        const char *name;
    };
    int isSet(int marks) const { return (_flags & marks) != 0; }
    void set(int marks) { _flags |= marks; }
    void clear(int marks) { _flags &= ~marks; }
    // The element's own clear stays callable beside the marks' one.
    using Context::clear;
    void setExclusive(int mark) {
        clear(EXCLUSIVE_JOB_MARKS);
        set(mark);
    }
    template <class T>
    static void addTo(UiList<T> &list, T *member) {
        member->get_ref(__PRETTY_FUNCTION__);
        list.insert_last(member);
    }
    template <class T>
    static T *first(UiList<T> &list, typename UiList<T>::cursor_t &c) {
        list.reset(c);
        return list.next(c);
    }
    template <class T>
    static void releaseAt(UiList<T> &list, typename UiList<T>::cursor_t &c) {
        T *member = list.curr(c);
        if (member == nullptr) return;
        list.delete_next(c);
        member->rel_ref(__PRETTY_FUNCTION__);
    }
    template <class T>
    static void releaseAll(UiList<T> &list) {
        while (T *member = list.delete_first()) member->rel_ref(__PRETTY_FUNCTION__);
    }

    string _id;

    // State below is changed under the step lock (sem); it is read without
    // it, so the compiler is not told (it would check the reads too).
    state_code _state;
    state_code _lastState;
    std::atomic<state_code> _stateForQuery;
    int _flags;  // flag_bits
    time_t _stateEnteredTime;

    Semaphore messages_lock;
    // State below is guarded by messages_lock.
    // The message text: blocks in order once a writer set it (none for the
    // empty text); before that, as a step read from a stream holds it,
    // read. Made by the first text that is not empty: most steps a query
    // reads have none.
    struct MessageText {
        string read;
        std::vector<std::shared_ptr<const string>> blocks;
    };
    LazyPart<MessageText> _message_text GUARDED_BY(messages_lock);
    // The text as it stands.
    string messagesText() const REQUIRES_SHARED(messages_lock);
    // Makes text + added the message text.
    void appendMessages(const string &added) REQUIRES(messages_lock);
    // The text read from a stream, if any, becomes a block.
    void blockReadMessages() REQUIRES(messages_lock);
    // The empty text (a part made stays).
    void emptyMessages() REQUIRES(messages_lock);
    time_t _consideredAt GUARDED_BY(messages_lock);
    time_t _estimatedStartTime GUARDED_BY(messages_lock);

    Semaphore waitingqueue_lock;
    // State below is guarded by waitingqueue_lock.
    int _queueId GUARDED_BY(waitingqueue_lock);
    int _queueIndex GUARDED_BY(waitingqueue_lock);

    int _sysprio;
    int _userSysprio;
    int _classSysprio;
    int _groupSysprio;
    int _queueSysprio;
    int _previousQueueSysprio;
    int _prio;
    int _jobKey;
    time_t _dispatched;
    time_t _eligible;
    int64_t _execSize;
    uint64_t _acctKey;
    parallel_mode _mode;
    int _oldestZVVersion;

    UiList<Node> _nodes;
    UiList<ZvResourceReq> _resource_reqs;
    RSetReq _rset_req;
    PCoreReq _pcore_req;
    node_usage_t _node_usage = SHARED;
    // The machine names a running step was told: not rare for a running
    // step, and in the part it would make it for every one.
    Vector<string> _runningOn;
    LazyPart<Rare> _rare;
    LazyPart<Managed> _managed;
    std::unique_ptr<StepScheduleResult> _scheduleResult;
};

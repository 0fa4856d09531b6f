// The step's life cycle: construction, initialisation of a received step,
// the received states, the return to idle and destruction.
#include "cm/step/cmStep.h"

#include <new>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/ScaleAcrossStepData.h"
#include "cm/step/cmJob.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/BitVector.h"
#include "lib/util/CString.h"

// Raised once for each step that initialize accepts. The new value becomes the step's StepCnt, so
// the first accepted step has 1, and 0 marks a step not yet accepted.
unsigned cmStep::GlobalStepCnt = 0;

// Pointers start null so that the destructor can run on a step that initialize turned away. A null
// run_mach is also what tells allocateRunMach to build the array, and the -1 preemption times are
// logged as N/A.
cmStep::cmStep()
    : preRASMsg(nullptr),
      scheRASMsg(nullptr),
      preemptRASMsg(nullptr),
      topdogRASMsg(nullptr),
      sumRASMsg(nullptr),
      cm_machine(nullptr),
      first_run_mach(nullptr),
      user_rec(nullptr),
      group_rec(nullptr),
      class_rec(nullptr),
      uclass_rec(nullptr),
      gclass_rec(nullptr),
      cm_job(nullptr),
      run_mach(nullptr),
      run_mach_slots(0),
      preempted_time(-1),
      preemptor_end_time(-1),
      pmpt_event(R),
      pmpt_state(RN),
      last_run_timestamp(0),
      _recovery_step(0),
      preempt_bias(0),
      machine_down(0, 5),
      map_create_time(0),
      q_date(0),
      adj_q_date(0),
      max_q_date(0),
      disk_needed(0),
      StepCnt(0),
      last_status(0),
      last_stamp{0, 0},
      assigned_stamp{0, 0},
      step_stamp(0.0),
      step_vector(0, 5),
      MachineNumber(-1),
      num_nodes(0),
      cm_step_flags(0),
      _waitingOnIdleQueue(0),
      task_ordering(0, 5),
      node_qualified(0, 5),
      max_machine_tasks(0, 5),
      recreate_step_vector(0),
      max_cluster_tasks(0),
      machine_usable(0),
      max_cluster_tasks_virtual(0),
      secondary_coschedule_step(false),
      secondary_recurring_step(false),
      _scale_across_lock(1, 0, Semaphore::SEM_DEFAULT),
      step_for_query_lock(1, 0, Semaphore::SEM_DEFAULT),
      expected_end_time(0),
      orig_expected_end_time(0),
      soft_limit_end_time(0),
      group_queued_jobs(0),
      group_running_jobs(0),
      group_total_jobs(0),
      group_total_shares(0),
      group_used_shares(0),
      group_used_hx_shares(0),
      user_queued_jobs(0),
      user_running_jobs(0),
      user_total_jobs(0),
      user_total_shares(0),
      user_used_shares(0),
      user_used_hx_shares(0),
      job_is_halvex(0),
      _qdate(-1),
      max_nodes(0),
      activeTrans_lock(1, 0, Semaphore::SEM_DEFAULT),
      top_dog_obj(nullptr),
      soft_wall_clock_limit_expired(0),
      last_known_dispatch_time(0),
      _queue_position(0),
      using_preempted_resource(false),
      preemption_type(0),
      might_be_preempted(false),
      resources_preempted(false),
      _is_suspendable(true),
      _preempts(0),
      _waiting_on_steps_uptodate(true),
      step_vacated(0),
      holds_adapter_resources(false),
      holds_halvex_resources(false),
      _ignore_hx_checking(false),
      _block_initializing(false),
      _hx_block(nullptr),
      _boot_attempts(0),
      _leave_block_initialized(false),
      schedWindow(nullptr),
      _persistent_top_dog_fudge(0),
      pending_completion_code(0),
      _scale_across_step_data(nullptr),
      update_window_resources(true),
      using_preempted_window_resources(false),
      schedule_for_now(false),
      schedule_top_dog(false),
      try_preemption(false),
      preempted_resume(false),
      hold_and_vacate(0),
      step_for_query(nullptr),
      _power_save_fudge(0),
      accForJobStart(nullptr) {}

namespace {

constexpr const char *DESTRUCTOR_LABEL = "virtual cmStep::~cmStep()";

// Deletes at most count entries and never goes past the end of the vector. The slots are nulled
// but stay in place, so a second call over them does no harm.
void deleteBitVectors(SimpleVector<BitVector *> &v, int count) {
    for (int i = 0; i < count && i < v.size(); i++) {
        delete v[i];
        v[i] = nullptr;
    }
}

}  // namespace

cmStep::~cmStep() {
    dprintfx(DBG_JOBQUEUE | DBG_DETAIL, "Entering cmStep destructor for Step (%p)%s\n",
             static_cast<void *>(this), id());
    dispatched(0);
    if (step_FR_list_owner != nullptr) step_FR_list_owner->leaveStepFRList(this);
    // Frees the array of pointers, not the machines they point to.
    delete[] run_mach;
    run_mach = nullptr;
    deleteBitVectors(step_vector, step_vector.size());
    step_vector.clear();
    // Reads the pointer directly so that destruction works on the part only if the step has one.
    if (Seldom *part = _seldom.get()) {
        deleteBitVectors(part->step_vector_for_migration, part->step_vector_for_migration.size());
        part->step_vector_for_migration.clear();
    }
    // Null for a step that initialize refused before it looked up the job.
    if (cm_job != nullptr) {
        ZV_LOCK_WRITE(cm_job->stepListLock(),
                      ZvLockName("Lock Step list lock for Job %s", cm_job->name()));
        // The job's list holds a reference of its own, so a step still on it
        // is never destroyed; this finds nothing unless the list was left.
        cm_job->removeStep(this);
        ZV_LOCK_RELEASE(cm_job->stepListLock(),
                        ZvLockName("Lock Step list lock for Job %s", cm_job->name()));
        // Comes after the unlock because this may be the last reference, and the lock just
        // released belongs to the job.
        cm_job->rel_ref(DESTRUCTOR_LABEL);
        cm_job = nullptr;
    }
    if (cm_machine != nullptr) {
        // Gives back the reference that initialize obtained from the machine registry.
        cm_machine->rel_ref(DESTRUCTOR_LABEL);
        cm_machine = nullptr;
    }
    hxBlock(nullptr);
    setAccForJobStart(nullptr);
    // Nothing else reaches a step whose last reference is gone, so the query
    // twin is let go without step_for_query_lock: a step discarded while a
    // machine is decoded dies under that machine's lock, which ranks first.
    cmStep *twin = step_for_query;
    step_for_query = nullptr;
    if (twin != nullptr) twin->rel_ref(DESTRUCTOR_LABEL);
    delete preRASMsg;
    delete scheRASMsg;
    delete preemptRASMsg;
    delete topdogRASMsg;
    delete sumRASMsg;
    delete _scale_across_step_data;
}

void cmStep::print_contents() {
    dprintfx(DBG_ALWAYS, "\t\t\tFound step %s\n", id());
}

// Takes its own reference on the new twin before the swap and drops the old twin's afterwards, so
// passing the twin already installed leaves its count unchanged and never lets it reach zero. Null
// removes the twin.
void cmStep::setStepForQuery(cmStep *twin) {
    if (twin != nullptr) twin->get_ref(__PRETTY_FUNCTION__);
    ZV_LOCK_WRITE(step_for_query_lock, "step_for_query_lock");
    cmStep *old = step_for_query;
    step_for_query = twin;
    ZV_LOCK_RELEASE(step_for_query_lock, "step_for_query_lock");
    // Released outside the lock, since dropping the last reference runs the whole destructor of
    // the old twin.
    if (old != nullptr) old->rel_ref(__PRETTY_FUNCTION__);
}

// The migration states are stored as plain running, so code that reads the state back does not
// meet them.
void cmStep::insertState(state_code s) {
    switch (static_cast<int>(s)) {
        case STATE_MIGRATE_PENDING:
        case STATE_MIGRATE_RUNNING:
        case STATE_MIGRATE_PAUSED:
        case STATE_MIGRATE_TERMINATING:
            Step::insertState(STATE_RUNNING);
            return;
        default:
            Step::insertState(s);
    }
}

namespace {

// What a received state becomes; -1 for a state the queues cannot file a
// new step under (held, deferred, rejected, vacated, submission error,
// terminated, and the pending forms of preemption).
int normalisedState(int received) {
    // Most passing states are settled into the state they lead to or still count as: a pending
    // start becomes starting, a pending removal becomes removed, and a pending completion or
    // rejection is still running. Pending vacate and resume are kept as received.
    switch (received) {
        case STATE_UNEXPANDED:
            return STATE_IDLE;
        case STATE_PENDING:
            return STATE_STARTING;
        case STATE_COMPLETE_PENDING:
        case STATE_REJECT_PENDING:
            return STATE_RUNNING;
        case STATE_REMOVE_PENDING:
            return STATE_REMOVED;
        case STATE_IDLE:
        case STATE_STARTING:
        case STATE_RUNNING:
        case STATE_VACATE_PENDING:
        case STATE_COMPLETED:
        case STATE_REMOVED:
        case STATE_CANCELED:
        case STATE_NOTRUN:
        case STATE_NOTQUEUED:
        case STATE_PREEMPTED:
        case STATE_RESUME_PENDING:
            return received;
        default:
            return -1;
    }
}

// The node with the most initiators first, the lower index among equals.
void buildTaskOrdering(cmStep &step) {
    Vector<int> counts(0, 5);
    UiList<Node>::cursor_t c = nullptr;
    for (Node *n = step.getFirstNode(c); n != nullptr; n = step.getNextNode(c))
        counts.insert(n->initiatorCount(0));
    step.task_ordering.clear();
    dprintfx(DBG_SCHEDULE, "Ordering:\n");
    // Picks the largest remaining count in each round. Counts 2, 5, 5 give the order 1, 2, 0:
    // index 1 wins first because only a strictly larger count displaces the current best, then
    // index 2, then index 0.
    for (int round = 0; round < counts.size(); round++) {
        int best = 0;
        for (int i = 1; i < counts.size(); i++)
            if (counts[i] > counts[best]) best = i;
        step.task_ordering.insert(best);
        // Marks the node as taken, as -1 is below any real initiator count.
        counts[best] = -1;
        dprintfx(DBG_SCHEDULE, "%d ", best);
    }
    dprintfx(DBG_SCHEDULE, "\n End ordering.\n");
}

}  // namespace

// Turns a received step into one the central manager can schedule: 0 when it is kept, -1 when it
// is not. The refusals come before the step is counted on its job, user and group, so a caller
// seeing -1 must not report the step to the job as completed or terminated.
int cmStep::initialize() {
    cmJob *job = dynamic_cast<cmJob *>(JobStep::job());
    // The machine registry's lock comes before a step lock in the lock
    // order, so the job-queue daemon's machine is looked up first.
    cmMachine *schedd =
        job != nullptr ? static_cast<cmMachine *>(Machine::get_machine(job->scheddHost().c_str()))
                       : nullptr;
    // Looked up before the step lock is taken, for the same lock order as the machine above. The
    // entries may be null and the others carry references, which the refusal path has to give
    // back.
    std::vector<cmMachine *> reported = lookUpReportedMachines();
    ZV_STEP_LOCK_WRITE(sem, id());
    int received = state();
    int kept = normalisedState(received);
    // Job is null both when the step has no job and when its job is not a cmJob.
    if (job == nullptr || kept < 0) {
        dprintfx(DBG_ALWAYS, "Step %s: received in state %s%s; the step is not kept.\n", id(),
                 stateName(received), job == nullptr ? " without its job" : "");
        ZV_STEP_LOCK_RELEASE(sem, id());
        if (schedd != nullptr) schedd->rel_ref(__PRETTY_FUNCTION__);
        for (cmMachine *m : reported)
            if (m != nullptr) m->rel_ref(__PRETTY_FUNCTION__);
        return -1;
    }

    // The reference from the lookup passes to the step here, and the destructor releases it.
    cm_machine = schedd;
    user_rec = cm::do_get_user(job->credentialUser().c_str());
    group_rec = cm::do_get_group(stepVars().group().c_str());

    BTreeManager<ClassRec, char> &classes = cm::thecm->classpath;
    ZV_LOCK_WRITE(classes.lock, "classpath");
    class_rec = classes.do_get(stepVars().jobClass().c_str());
    ZV_LOCK_RELEASE(classes.lock, "classpath");
    // These per-class records are found through the user and group records, so they need both of
    // those and class_rec set first.
    uclass_rec = user_rec->get_uclass(class_rec);
    gclass_rec = group_rec->get_gclass(class_rec);
    takeReportedMachines(reported, kept);

    // Done before the job, user and group counts go up, so a step refused for lack of memory has
    // added nothing to them.
    if (allocateRunMach() != 0) {
        ZV_STEP_LOCK_RELEASE(sem, id());
        return -1;
    }

    for (int i = 0; i < nodeCount(); i++) step_vector[i] = nullptr;
    // Both dates start from the time the job was queued, not from the time the step arrived here.
    q_date = adj_q_date = static_cast<int>(job->queued());
    last_status = -1;
    build_step_context(this);

    if (cm_machine == nullptr) ZVEXCEPT("get_machine returned NULL for step %s", id());

    cm_step_flags |= ACTIVE_STEP;
    last_stamp = timeval{0, 0};
    assigned_stamp = timeval{0, 0};
    step_stamp = cm::thecm->get_based_time();

    BTreeManager<cmJob, string> &jobs = cm::thecm->jobpath;
    // Held across the lookup and job_new, so that the job found is still in jobpath when the step
    // is counted on it.
    ZV_LOCK_WRITE(jobs.lock, "jobpath");
    string job_id(job->id());
    // The lookup goes by identifier, so the step is counted on the job registered in jobpath. An
    // absent job ends the process, which is why the result is not tested for null. The reference
    // belongs to the step until its destructor.
    cm_job = jobs.do_get(&job_id);
    cm_job->job_new();
    ZV_LOCK_RELEASE(jobs.lock, "jobpath");

    user_rec->steps_total++;
    group_rec->steps_total++;
    StepCnt = ++GlobalStepCnt;

    // Written only when normalisation changed it: a step received as pending is now set to
    // starting, while one received as idle is left alone.
    if (kept != received) state(static_cast<state_code>(kept));

    if (dependency().length() > 0) {
        dprintfx(DBG_SCHEDULE, "Step %s has dependency\n", id());
        flags(flags() | FLAG_DEPENDENT_STEP);
    }
    if (taskGeometry().length() > 0) {
        dprintfx(DBG_SCHEDULE, "Step %s has task geometry %s\n", id(), taskGeometry().c_str());
        buildTaskOrdering(*this);
    }
    if (hostListCount() > 0) buildHostmap();
    initializeScaleAcrossStepData();

    sysprio(calculate_sysprio());
    // The old queue priority is saved before it is overwritten. With a queue priority of 10 and a
    // calculated 25, the previous value becomes 10 and the current one 25; when the two agree, the
    // previous value stays as it was.
    if (sysprio() != queueSysprio()) {
        previousQueueSysprio(queueSysprio());
        queueSysprio(sysprio());
    }
    ZV_STEP_LOCK_RELEASE(sem, id());
    return 0;
}

// Makes one null slot for each machine the step could use, summing the nodes' largest instance
// counts: nodes of 4 and 2 give 6 slots. An existing array is kept as it is, without looking at
// the nodes again. Returns -1 when the sum is negative or memory runs out.
int cmStep::allocateRunMach() {
    if (run_mach != nullptr) return 0;
    int slots = 0;
    UiList<Node>::cursor_t c = nullptr;
    for (Node *n = getFirstNode(c); n != nullptr; n = getNextNode(c)) slots += n->maxInstances();
    // A step with no slots still gets an array of one, so that a null pointer can only mean
    // failure or not yet allocated; run_mach_slots then stays 0. The trailing parentheses set the
    // slots to null.
    run_mach = slots >= 0 ? new (std::nothrow) cmMachine *[slots > 0 ? slots : 1]() : nullptr;
    if (run_mach == nullptr) {
        dprintfx(DBG_ALWAYS, "Insufficient storage for run_mach array of %d nodes.\n", slots);
        return -1;
    }
    run_mach_slots = slots;
    return 0;
}

void cmStep::transformStep() {
    // The node count and geometry are noted first, because restoreStepToIdle may change both and
    // the comparison below needs the earlier values.
    int old_nodes = nodeCount();
    bool had_geometry = taskGeometry().length() > 0;
    restoreStepToIdle(false);
    bool has_geometry = taskGeometry().length() > 0;
    if (nodeCount() != old_nodes || (had_geometry && !has_geometry)) {
        dprintfx(DBG_ALWAYS,
                 "Step %s node count modified when step returned to IDLE, new node count = %d.\n",
                 id(), nodeCount());
        // Without geometry the old node count sets how many vectors go, since the new one may be
        // smaller: a step that went from 4 nodes to 1 would otherwise keep three vectors for nodes
        // it no longer has.
        deleteBitVectors(step_vector, has_geometry ? 1 : old_nodes);
        map_create_time = 0;
        max_nodes = 0;
    }
    // Rebuilt whether or not the node count changed, and after the restore so that it is built
    // from the restored nodes.
    if (hostListCount() > 0) buildHostmap();
}

// Sets the step's version to the lowest among the machines assigned to its nodes. Machines at 30,
// 20 and 40 give 20. With no machine assigned, the stored value is left unchanged.
void cmStep::updateOldestZVVersion() {
    bool first = true;
    UiList<Node>::cursor_t nodes = nullptr;
    for (Node *n = getFirstNode(nodes); n != nullptr; n = getNextNode(nodes)) {
        Node::machine_cursor_t link = nullptr;
        for (Machine *m = n->getFirstMachine(link); m != nullptr; m = n->getNextMachine(link)) {
            int version = m->getLastKnownVersion();
            // The first machine's version replaces the stored one without a comparison; otherwise
            // a lower value left from earlier machines would stay for ever.
            if (first) {
                oldestZVVersion(version);
                dprintfx(DBG_SCHEDULE,
                         "Initializing oldest ZV version of Step %s to %d from machine (%s).\n",
                         id(), version, m->name());
                first = false;
            } else if (oldestZVVersion() > version) {
                oldestZVVersion(version);
                dprintfx(DBG_SCHEDULE,
                         "The oldest ZV version of Step %s is changed to %d from machine (%s).\n",
                         id(), version, m->name());
            }
        }
    }
}

namespace {

bool powerSaving(int state) {
    return state == PowerAutoS3 || state == PowerManualS3 || state == PowerStateW2S ||
           state == PowerStateS2W;
}

}  // namespace

// Gathers the names of the assigned machines in a power-saving state and returns 1 if there are
// some. A machine assigned to two nodes is listed twice.
int cmStep::usingPowerSaveMachine() {
    Vector<string> found;
    UiList<Node>::cursor_t nodes = nullptr;
    for (Node *n = getFirstNode(nodes); n != nullptr; n = getNextNode(nodes)) {
        Node::machine_cursor_t link = nullptr;
        for (Machine *m = n->getFirstMachine(link); m != nullptr; m = n->getNextMachine(link)) {
            ZvMachine *zm = dynamic_cast<ZvMachine *>(m);
            // Machines that are not ZvMachine objects have no power flags to read and are passed
            // over.
            if (zm != nullptr && powerSaving(zm->PowerFlags())) found.insert(string(m->name()));
        }
    }
    // An empty result is stored only if the step already holds the seldom-used part, where it
    // replaces an older list. A step with neither is left without one.
    if (found.size() > 0 || holdsSeldom()) seldom().power_save_machines = found;
    return found.size() > 0 ? 1 : 0;
}

static int sign(int c) {
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The step from the tree comes first and the searched identifier second; swapping them would
// reverse the sign and send a search down the wrong branch. step_compare keeps the same order for
// two steps.
int step_id_compare(void *in_tree, void *id) {
    return sign(strcmpx(static_cast<cmStep *>(in_tree)->id(), static_cast<string *>(id)->c_str()));
}

int step_compare(void *in_tree, void *other) {
    return sign(strcmpx(static_cast<cmStep *>(in_tree)->id(), static_cast<cmStep *>(other)->id()));
}

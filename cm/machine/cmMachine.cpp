/*
 * Builds, numbers and destroys the central manager's machines, snapshots their switch adapter
 * windows and defines their priority order. Construction claims a slot in the process-wide machine
 * index; init and cmInit then pick up configured values. Network updates pass through decode,
 * which saves the old adapter and SMT state before the base class reads the stream. Two
 * process-wide totals, of machines with virtually preempted steps and of reservations held, let
 * scans skip work, so the destructor takes this machine's share out of both.
 */
#include "cm/machine/cmMachine.h"

#include <atomic>
#include <cassert>

#include "cm/core/cm.h"
#include "cm/machine/ReservationsHeldAnywhere.h"
#include "cm/machine/cmProcessors.h"
#include "cm/queue/RunClassRec.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/MachineCheckGeneration.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvResource.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/sdo/ElementKinds.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/CString.h"

namespace {
const char *const CONSTRUCTOR_CALLER = "cmMachine constructor";
const char *const ADAPTER_STATE_REF =
    "cmMachine::AdapterState::AdapterState(ZvSwitchAdapter*, ZvMachine*)";
}  // namespace

// Copies the window count and connectivity as they are now, so that a later comparison with the
// live adapter has the old values. The reference keeps the adapter alive even if an update drops
// it from the machine; the machine itself is a plain pointer, since it owns the snapshot.
cmMachine::AdapterState::AdapterState(ZvSwitchAdapter *adapter, ZvMachine *mach)
    : _adapter(adapter),
      _mach(mach),
      _count(adapter->getWindowCount()),
      _connectivity(adapter->getWindowConnectivity()) {
    _adapter->get_ref(ADAPTER_STATE_REF);
}

cmMachine::AdapterState::~AdapterState() {
    _adapter->rel_ref("cmMachine::AdapterState::~AdapterState()");
}

// The tree paths are built on the trees, so each tree must stay declared before its path: members
// are initialised in declaration order, whatever the order of this list. A new machine starts with
// INITIATORS_UNVERIFIED set.
cmMachine::cmMachine()
    : machine_flags(INITIATORS_UNVERIFIED),
      index_number(-1),
      virtually_preempted_step_count(0),
      StartExpr_PreemptCount(0, 5),
      StartExpr_CopyCount(0, 5),
      max_smp(-2),
      max_mpl_cnt(0),
      last_matrix_broadcast_time(0),
      admin_consumable_cpu(0),
      config_stamp(0),
      config_microsec_stamp(0),
      loadavg(0.0f),
      adjusted_loadavg_count(0),
      machprio(0.0f),
      new_machprio(0.0f),
      down_count(0),
      window_list(nullptr),
      adapter_count(0),
      prev_smt_state(0),
      steps_scheduled(USED_CONNOTATION),
      tasks_running(USED_CONNOTATION),
      dstg_tasks_running(USED_CONNOTATION),
      exclusive_use(USED_CONNOTATION),
      requirementsOnResourcesMark(0),
      reserved(USED_CONNOTATION),
      max_steps_scheduled(0),
      preempted_initiators(0),
      recovery_initiators(0),
      dstg_preempted_initiators(0),
      dstg_recovery_initiators(0),
      max_starters(0),
      dstg_max_starters(0),
      top_dog_start_class_constraint(0),
      virtual_memory(0),
      disk(0),
      domain_changed(0),
      num_backfill_init(0),
      num_backfill_class_init(0),
      top_dog_inits_at_delay_time(0),
      pendingtree(64, step_compare),
      runtree(64, step_compare),
      runningstepstree(64, step_compare),
      schedd_steppath(step_compare),
      pendingpath(pendingtree),
      runpath(runtree),
      runningstepspath(runningstepstree),
      running_steps_mpl(0, 5),
      start_time(0),
      reservation_path(reservation_compare),
      RESprio(CAN_NOT_RESERVE),
      latest_end_time(0),
      already_reserved(0),
      _next_reservation_setup_begin_time(2147483647),
      machGroup(nullptr),
      strStartExpr(""),
      pcoreMgrSiblingCnt(-1),
      p_rlSummary(nullptr),
      p_adpSummary(nullptr),
      p_mcmMgrSummary(nullptr),
      p_flSummary(nullptr),
      p_plSummary(nullptr),
      p_runclassSummary(nullptr),
      cm_island(nullptr),
      runclasstree(64, runclass_name_compare),
      runclasspath(runclasstree) {
    cm *process = cm::thecm;
    // Held from reading MachineNumber until it is incremented, so that two machines built at once
    // cannot get the same index.
    process->lockMachineNumber(CONSTRUCTOR_CALLER);
    index_number = process->MachineNumber;
    // An index inside the vector overwrites its slot, otherwise the vector grows. With
    // MachineNumber 3 and size 5, slot 3 is overwritten; with size 3 the machine is inserted.
    if (index_number < process->indexMachine.size())
        process->indexMachine[index_number] = this;
    else
        process->indexMachine.insert(this);
    process->MachineNumber++;
    process->unlockMachineNumber(CONSTRUCTOR_CALLER);
    // The index's, for the life of the process.
    get_ref(CONSTRUCTOR_CALLER);

    // Both daemons count as down until something marks them otherwise.
    set_schedd_state(scheddDown);
    set_startd_state("Down");
    CpuManager::registerAlloc(cmCpuManager::allocCpuMgr);
    McmManager::registerAlloc(cmMcmManager::allocMcmMgr);
}

namespace {

// The machines whose virtually preempted step count is not 0; machines of
// different locks move it.
std::atomic<int> virtually_preempted_machines{0};

}  // namespace

cmMachine::~cmMachine() {
    // Without this, a machine destroyed with a non-zero count would stay in the total and
    // anyVirtuallyPreempted would answer true from then on.
    if (virtually_preempted_step_count != 0) virtually_preempted_machines.fetch_sub(1);
    // Gives back whatever this machine still counted: with 3 reservations held, the sum moves by
    // -3.
    reservations_held_anywhere::moved(-reservations_held.load());
    freeWindowState();
    freeRunclasses();
    cleanAllSummary();
}

// Only a crossing between zero and non-zero touches the shared total. From 0, n = 2 adds one
// machine; a further n = 1 leaves the total alone; n = -3 then brings the count to 0 and takes the
// machine out.
void cmMachine::moveVirtuallyPreemptedStepCount(int n) {
    const bool was = virtually_preempted_step_count != 0;
    virtually_preempted_step_count += n;
    const bool is = virtually_preempted_step_count != 0;
    if (is && !was) virtually_preempted_machines.fetch_add(1);
    if (was && !is) virtually_preempted_machines.fetch_sub(1);
}

bool cmMachine::anyVirtuallyPreempted() {
    return virtually_preempted_machines.load() != 0;
}

// A machine without a ConsumableCpus resource gets 0.
void cmMachine::takeAdminConsumableCpu() {
    ZvResource *cpus = getResource("ConsumableCpus", 0);
    admin_consumable_cpu = cpus != nullptr ? static_cast<unsigned int>(cpus->initial) : 0;
}

void cmMachine::cmInit(const string &machine_name) {
    dprintfx(DBG_DETAIL, "Machine Number index is %d, adapter list size is %d\n", index_number,
             adapterCount());
    int cursor;
    // This walk only logs; the lasting effects of the call are the two steps after it.
    for (ZvAdapter *a = getFirstAdapter(cursor); a != nullptr; a = getNextAdapter(cursor)) {
        dprintfx(DBG_DETAIL,
                 "The adapter \"%s\" is in machine %s with type %s and isCurrent = %d\n",
                 a->adapterName(), machine_name.c_str(), a->networkType().c_str(), a->isCurrent());
    }
    takeAdminConsumableCpu();
    cm::thecm->incMachineIndex(this);
}

void cmMachine::init(const string &machine_name) {
    ZvMachine::init(machine_name);
    // Read after the base's init, so that resources set up by that call are taken into account.
    takeAdminConsumableCpu();
}

int cmMachine::decode(ZV_Specification spec, NetStream &s) {
    // Done for every specification and before decoding, so the machine counts as changed even if
    // the base's decode then fails.
    machine_check::changed(this);
    // Must come before the base's decode, which reads the new adapter list; afterwards the old
    // window values could no longer be recorded. The SMT state is saved ahead for the same reason.
    if (spec == ZV_VarAdapterList) recordWindowState();
    if (spec == ZV_VarSmtState) prev_smt_state = get_smt_state();
    return ZvMachine::decode(spec, s);
}

Element *cmMachine::fetch(ZV_Specification spec) {
    if (spec != ZV_VarReservationList) return ZvMachine::fetch(spec);
    // The list belongs to this call, so it is deleted once the element has been built.
    Vector<string> *ids = build_reservation_list();
    Element *el = Element::allocate_array(ZV_StringType, *ids);
    delete ids;
    return el;
}

void cmMachine::print_contents() {
    ZV_MACHINE_LOCK_READ(machineLock(), name());
    dprintfx(DBG_ALWAYS, "\t\tmachine %s   priority=%f   loadavg=%f\n", name(),
             static_cast<double>(machprio), static_cast<double>(loadavg));
    ZV_MACHINE_LOCK_RELEASE(machineLock(), name());
}

bool cmMachine::isExclusive() {
    ZvRunpolicy *runpolicy = getCurrentRunpolicy();
    if (runpolicy == nullptr)
        ZVEXCEPT("Assertion failed: runpolicy!=__null (cm/cmMachine) on machine %s", name());
    return runpolicy->is_exclusive_mode();
}

bool cmMachine::hasAdapter(ZvAdapter *adapter) {
    int cursor;
    // The question is put to the machine's adapter, not to the argument: an adapter that carries
    // the given one matches, but not the reverse.
    for (ZvAdapter *a = getFirstAdapter(cursor); a != nullptr; a = getNextAdapter(cursor))
        if (a->isOrCarries(adapter)) return true;
    return false;
}

void cmMachine::adapterinfo() {
    dprintfx(DBG_DETAIL, "Adapter windows usage for machine %s\n", name());
    // Window information lives in aggregate adapters, which a machine
    // stanza cannot configure: every adapter here is plain or a switch one.
}

// Worked out anew on each call and returned as a reference to the member, so a later call can
// change what an earlier caller sees. Cores with 0, 4 and 2 siblings give 4.
int &cmMachine::getPCoreMgrSiblingCnt() {
    PCoreManager *cores = getPCoreManager();
    if (cores == nullptr) {
        pcoreMgrSiblingCnt = -1;
        return pcoreMgrSiblingCnt;
    }
    pcoreMgrSiblingCnt = 0;
    for (int i = 0; i < cores->coreCount(); i++) {
        int n = cores->coreAt(i)->siblingCpuCount();
        if (n > 0) {
            pcoreMgrSiblingCnt = n;
            break;
        }
    }
    return pcoreMgrSiblingCnt;
}

void cmMachine::recordWindowState() {
    // A non-null list means a snapshot is already held. Keeping it preserves the state from before
    // the first adapter list when several are decoded.
    if (window_list != nullptr) return;
    adapter_count = adapterCount();
    window_list = new AdapterState *[adapter_count > 0 ? adapter_count : 1];
    int cursor, i = 0;
    for (ZvAdapter *a = getFirstAdapter(cursor); a != nullptr; a = getNextAdapter(cursor), i++) {
        // Other adapter types get a null entry, which keeps positions in step with the adapter
        // walk.
        window_list[i] = a->sub_type() == ZV_SwitchAdapterType
                             ? new AdapterState(static_cast<ZvSwitchAdapter *>(a), this)
                             : nullptr;
    }
}

// Does nothing without a snapshot, so it can be called repeatedly. Resetting the pointer is what
// lets recordWindowState take a new one.
void cmMachine::freeWindowState() {
    if (window_list == nullptr) return;
    for (int i = 0; i < adapter_count; i++) delete window_list[i];
    delete[] window_list;
    window_list = nullptr;
    adapter_count = 0;
}

int machine_prio_compare(void *in_tree, void *other) {
    cmMachine *a = static_cast<cmMachine *>(in_tree);
    cmMachine *b = static_cast<cmMachine *>(other);
    if (a == b) return 0;
    // A priority of 10 in the tree against 5 gives -1. As machprio is part of the key, changing it
    // while the machine sits in a tree ordered this way would make lookups miss it.
    if (a->machprio != b->machprio) return a->machprio > b->machprio ? -1 : 1;
    int c = strcmpx(a->name(), b->name());
    if (c != 0) return c;
    // Two entries of one name stay distinct.
    return a < b ? -1 : 1;
}

int RESmachine_prio_compare(void *in_tree, void *other) {
    return machine_prio_compare(in_tree, other);
}

void cmMachine::add_verify_steps(cmStep *step, void *steps, void *must_be_null) {
    if (step == nullptr || steps == nullptr || must_be_null != nullptr)
        ZVEXCEPT("Invalid entry to add_verify_steps (%p %p %p).", static_cast<void *>(step), steps,
                 must_be_null);
    ZV_STEP_LOCK_READ(step->stepLock(), step->id());
    if ((step->cmStepFlags() & cmStep::VERIFY_STEP) != 0) {
        static_cast<SimpleVector<cmStep *> *>(steps)->insert(step);
        // Taken before the step's lock is released, so the step cannot go away while the list
        // names it. Whoever empties the list must release one reference per entry.
        step->get_ref(nullptr);
    }
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
}

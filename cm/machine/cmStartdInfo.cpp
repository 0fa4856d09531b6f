// What a forwarded execution-daemon report means for scheduling: whether the
// startd is up, its initiators, load and server-path place, the consumable
// totals it really has, and, at its first report after start-up, the
// reservations that name the machine.
#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "cm/machine/NetworkAdapters.h"
#include "cm/machine/cmMachine.h"
#include "cm/machine/cmMachineGroup.h"
#include "cm/machine/cmProcessors.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/MachineCheckGeneration.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvResource.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/TransAction.h"
#include "lib/job/Step.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"
#include "lib/util/CString.h"
#include "lib/util/VirtualSpaces.h"

namespace {
// Label passed with the references taken and dropped here, so a get_ref in one method can be
// matched with its rel_ref in another.
const char *const STARTD_INFO = "int cmMachine::startdInfo()";
const char *const RESERVATION_LOCK = "global_reservation_path.lock";

// Judges by the calling thread's current transaction. A thread without a transaction, or no Thread
// object at all, gives false, so verify_content does not apply a machine decoded for another
// purpose as a startd report.
bool decodingForwardedStartdInfo() {
    Thread *t = Thread::getThread();
    TransAction *tx = t != nullptr ? t->txPtr : nullptr;
    return tx != nullptr && zv_route_code(tx->routeFlag()) == ForwardStartdInfoTransaction;
}
}  // namespace

// Compares the adapter's present window figures with those saved in this object. The saved values
// are not updated here, so a repeated call answers true again until they are replaced.
// Connectivity is compared exactly, with no tolerance.
bool cmMachine::AdapterState::changed() {
    const char *fn = "Boolean cmMachine::AdapterState::changed()";
    int count = _adapter->getWindowCount();
    if (count != _count) {
        dprintfx(DBG_SCHEDULE, "%s: Adapter window count of %s on %s has changed from %d to %d\n",
                 fn, _adapter->adapterName(), _mach->name(), _count, count);
        return true;
    }
    float connectivity = _adapter->getWindowConnectivity();
    if (connectivity != _connectivity) {
        dprintfx(DBG_SCHEDULE,
                 "%s: Adapter window connectivity of %s on %s has changed from %f to %f\n", fn,
                 _adapter->adapterName(), _mach->name(), static_cast<double>(_connectivity),
                 static_cast<double>(connectivity));
        return true;
    }
    return false;
}

int cmMachine::verify_content() {
    machine_check::changed(this);
    int rc = ZvMachine::verify_content();
    // A failed base check (0) is handed back without applying the report. Otherwise startdInfo
    // supplies the result, which is 1.
    if (rc != 0 && decodingForwardedStartdInfo()) rc = startdInfo();
    // Again after the report's writes, for a check that read between.
    machine_check::changed(this);
    return rc;
}

void cmMachine::informScheduler() {
    Scheduler *s = cm::thecm->the_scheduler;
    if (s != nullptr) s->inform_changes(this);
}

// Brings the STARTD_UP bit into line with the heartbeat. Only a crossing counts as a state change:
// HB_UP with the bit already set, or HB_DOWN with it clear, does not, so a steady machine does not
// wake the scheduler at each report. Unknown and undefined values leave the bit as it was.
StateChangeType_t cmMachine::evalMachineStatus() {
    const char *fn = "StateChangeType_t cmMachine::evalMachineStatus()";
    StateChangeType_t result = NO_STATE_CHANGE;
    HeartbeatStatus_t status = machineHeartbeatStatusValue();
    switch (status) {
        case HB_UP:
            if ((machine_flags & STARTD_UP) == 0) {
                dprintfx(DBG_DETAIL | DBG_ADAPTER,
                         "HB: %s: %s startd machine status is set from \"%s\" to \"Idle\"\n", fn,
                         name(), get_startd_state().c_str());
                machine_flags |= STARTD_UP;
                result = MACHINE_STATE_CHANGE;
            }
            break;
        case HB_DOWN:
            if ((machine_flags & STARTD_UP) != 0) {
                dprintfx(DBG_DETAIL | DBG_ADAPTER,
                         "HB: %s: %s startd machine status is set from \"%s\" to \"Down\"\n", fn,
                         name(), get_startd_state().c_str());
                machine_flags &= ~STARTD_UP;
                result = MACHINE_STATE_CHANGE;
            }
            break;
        case HB_UNKNOWN:
            dprintfx(DBG_DETAIL | DBG_ADAPTER,
                     "HB: %s: machineHeartbeatStatusValue was HB_UNKNOWN\n", fn);
            break;
        default:
            dprintfx(DBG_ALWAYS, "HB: %s: machineHeartbeatStatusValue was UNDEFINED(%d)\n", fn,
                     static_cast<int>(status));
            break;
    }
    // An adapter change takes precedence over an up or down change in the result, though the bit
    // set above still stands. The mark is cleared here so that one change is reported once.
    if (adapterStateChanged() == 1) {
        dprintfx(DBG_ALWAYS, "%s: Adapter state changed. Reset of machine %s needed.\n", fn,
                 name());
        adapterStateChanged(0);
        return ADAPTER_STATE_CHANGE;
    }
    return result;
}

// Gathers the reservations that name this machine without joining them yet. startdInfo calls it
// with the machine's write lock held, so the lock order is machine first, then reservation path.
// Each entry carries a reference that keeps it alive after the path lock is released, and the
// caller must drop it.
void cmMachine::collectReservations(SimpleVector<cmReservation *> &joins) {
    BTreeManager<cmReservation, string> &path = cm::thecm->global_reservation_path;
    ZV_LOCK_READ(path.lock, RESERVATION_LOCK);
    BTreeManager<cmReservation, string>::Level level;
    for (cmReservation *r = path.first(level); r != nullptr; r = path.next(level)) {
        Vector<string> &names = r->getReservationMachines();
        for (int i = 0; i < names.size(); i++) {
            if (strcmpx(names[i].c_str(), name()) != 0) continue;
            r->get_ref(STARTD_INFO);
            joins.insert(r);
            // A name listed twice would otherwise add the reservation, and its reference, twice.
            break;
        }
    }
    ZV_LOCK_RELEASE(path.lock, RESERVATION_LOCK);
}

// A step taken over after a restart holds processors and adapters here that
// the books do not show yet: they are charged at the machine's first report.
void cmMachine::settleRecoverySteps() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    PmptSupType support =
        cluster != nullptr ? cluster->get_preemption_support_type() : PMPT_SUP_NOT_SET;
    VirtualSpaces &spaces = virtual_spaces();
    // Takes the head each time and removes it at the end of the body, so the list ends empty and a
    // later call does not charge the same steps again.
    for (Step *s = unaccounted_recovery_steps_list.first(); s != nullptr;
         s = unaccounted_recovery_steps_list.first()) {
        cmStep *step = static_cast<cmStep *>(s);
        UiList<Node>::cursor_t nc;
        for (Node *node = step->getFirstNode(nc); node != nullptr; node = step->getNextNode(nc)) {
            Node::machine_cursor_t link;
            NodeMachineUsage *usage = nullptr;
            // The usage has to be read inside the loop, while the cursor stands on the matching
            // machine: the increment moves it on before the test on usage ends the loop.
            for (Machine *m = node->getFirstMachine(link); m != nullptr && usage == nullptr;
                 m = node->getNextMachine(link))
                if (Machine::nameCompare(m->name(), name()) == 0) usage = node->machineUsage(link);
            if (usage == nullptr) continue;
            int n = node->initiatorCount(*usage);
            bool assigned = false;
            // A step that does not share gets processors picked now for its n initiators. If that
            // fails, the usages it already carries are charged instead.
            if (step->isNotShared()) {
                SimpleVector<CpuUsage *> cpus(0, 5);
                if (assignCpuUsages(step->rsetReq(), n, cpus)) {
                    usage->assignAffinityUsages(cpus);
                    assigned = true;
                }
            }
            if (usage->cpuUsages().size() > 0) {
                int last = spaces.getLastInterferingVirtualSpace();
                // The setting is overridden only while freshly assigned processors are charged. An
                // exit before last is put back would leave -1 in place for later users of spaces.
                if (assigned) spaces.setLastInterferingVirtualSpace(-1);
                cmMcmManager *mcms = static_cast<cmMcmManager *>(getMcmManager());
                cmPCoreManager *cores = static_cast<cmPCoreManager *>(getPCoreManager());
                for (int k = 0; k < usage->cpuUsages().size(); k++) {
                    if (mcms != nullptr) mcms->decreaseRealResources(usage->cpuUsages()[k]);
                    // Cores are charged here only for usages the step brought with it, not for
                    // those assignCpuUsages has just picked. The MCM and CPU managers are charged
                    // in both cases.
                    if (!assigned && cores != nullptr)
                        cores->decreaseRealResources(usage->cpuUsages()[k], &step->pcoreReq());
                }
                cmCpuManager *cpus = static_cast<cmCpuManager *>(getCpuManager());
                if (cpus != nullptr) cpus->decreaseRealResources(&usage->getCombinedCpuUsage());
                if (assigned) spaces.setLastInterferingVirtualSpace(last);
            }
            // A preempted step is charged for adapters only under PMPT_SUP_NO_ADAPTER. With no
            // cluster object the type is PMPT_SUP_NOT_SET, so its adapters are left out. A step in
            // another state is charged whatever the type.
            if (step->state() != STATE_PREEMPTED || support == PMPT_SUP_NO_ADAPTER) {
                std::vector<ZvAdapter *> adapters;
                int cursor = 0;
                for (ZvNetworkUsage *nu = step->getFirstNetworkUsage(cursor); nu != nullptr;
                     nu = step->getNextNetworkUsage(cursor)) {
                    adaptersForRelease(this, *nu, adapters);
                    for (ZvAdapter *a : adapters) a->chargeUsage(*nu, n);
                }
            }
        }
        step->recoveryStepWindowResourcesOnMachine(this);
        UiList<Step>::cursor_t pc = nullptr;
        for (Step *p = preemption_recovery_steps_list.next(pc); p != nullptr;
             p = preemption_recovery_steps_list.next(pc)) {
            if (p != s) continue;
            dprintfx(DBG_DETAIL, "Removing step %s from preemption_recovery_steps_list.\n",
                     s->id());
            preemption_recovery_steps_list.delete_next(pc);
            // Drops the reference of the preemption list only. The one of the unaccounted list is
            // still held and keeps s valid for the log line below, so it goes last.
            s->rel_ref(STARTD_INFO);
            break;
        }
        dprintfx(DBG_DETAIL, "Removing step %s from unaccounted_recovery_steps_list.\n", s->id());
        unaccounted_recovery_steps_list.delete_first();
        s->rel_ref(STARTD_INFO);
    }
}

// Brings the consumable totals into line with the report. Under enforcement the processor total
// can move down and up again, while the three memory totals are only ever lowered here, so a
// memory cut stays when a later report is larger. A resource the machine does not define is
// skipped.
void cmMachine::checkConsumables() {
    ZvResource *cpus = getResource("ConsumableCpus", 0);
    unsigned int ncpus = static_cast<unsigned int>(get_cpus());
    // With this flag the total is the reported count, enforced or not. Storing the same count in
    // admin_consumable_cpu makes the enforcement step below find nothing to do: for 16 processors,
    // the smaller of 16 and 16 is already the initial value.
    if (cpus != nullptr && (cpus->flags & ZVRES_FLAG_GET_RESOURCES_FROM_STARTD) != 0) {
        dprintfx(DBG_DETAIL,
                 "OSTRAB(startdInfo): The ALL reserved word was specified. Setting initial "
                 "resource value for ConsumableCpus to %d.\n",
                 get_cpus());
        dprintfx(DBG_DETAIL,
                 "OSTRAB(startdInfo): ConsumableCpus(ALL) initial value= %d , Startd Reported "
                 "value =%d \n",
                 static_cast<int>(cpus->initial), get_cpus());
        if (cpus->initial != get_cpus()) informScheduler();
        cpus->flags |= ZVRES_FLAG_RESOURCES_FROM_STARTD;
        cpus->initial = get_cpus();
        admin_consumable_cpu = ncpus;
    }
    ZvCluster *cluster = ZvConfig::this_cluster;
    // Both the cluster and this machine must enforce resources; with either switched off the
    // totals below keep their configured values.
    if (cluster == nullptr || !cluster->enforcesResources() || !enforceResources()) return;
    if (cpus != nullptr && cluster->enforceCpu()) {
        // The smaller of the two figures. With admin_consumable_cpu at 8, a report of 4 sets the
        // total to 4, and a later report of 16 brings it back to 8, because the limit itself is
        // not overwritten in this branch.
        unsigned int value = admin_consumable_cpu < ncpus ? admin_consumable_cpu : ncpus;
        if (static_cast<int64_t>(value) != cpus->initial) {
            dprintfx(DBG_DETAIL,
                     "OSTRAB(startdInfo): ConsumableCpus current value %d is different with the "
                     "actual available value Startd reported. Resetting to %d.\n",
                     static_cast<int>(cpus->initial), static_cast<int>(value));
            informScheduler();
            cpus->flags |= ZVRES_FLAG_RESOURCES_FROM_STARTD;
            cpus->initial = value;
        }
    }
    long long total_real = get_total_real_memory();
    ZvResource *memory = getResource("ConsumableMemory", 0);
    if (memory != nullptr && cluster->enforceMemory()) {
        long long ceiling =
            cluster->get_consumable_memory_large_pages() ? total_real : get_real_memory();
        if (ceiling < memory->initial) {
            dprintfx(DBG_DETAIL,
                     "OSTRAB(startdInfo): ConsumableMemory initial value %lld is greater than "
                     "Startd reported value. Resetting to %lld.\n",
                     static_cast<long long>(memory->initial), ceiling);
            memory->initial = ceiling;
            memory->flags |= ZVRES_FLAG_RESOURCES_FROM_STARTD;
        }
    }
    ZvResource *vmemory = getResource("ConsumableVirtualMemory", 0);
    if (vmemory != nullptr && cluster->enforceVMemory()) {
        long long swap = get_swap_space();
        long long ceiling = total_real;
        if (swap > 0) {
            // The division brings swap to the unit of total_real: 8192 real and 2097152 swap give
            // 8192 + 2048 = 10240. A remainder below 1024 is dropped, and zero or negative swap
            // leaves real memory alone as the ceiling.
            ceiling = total_real + swap / 1024;
            dprintfx(DBG_DETAIL,
                     "OSTRAB(startdInfo): total real memory+large page(%lld) swap space(%lld) \n",
                     total_real, swap);
        } else {
            dprintfx(DBG_DETAIL, "OSTRAB(startdInfo): total real memory+large page(%lld)\n",
                     total_real);
        }
        dprintfx(DBG_DETAIL,
                 "OSTRAB(startdInfo): ConsumableVirtualMemory initial_vmemory=%lld, max "
                 "consumable vmem=%lld \n",
                 static_cast<long long>(vmemory->initial), ceiling);
        if (ceiling < vmemory->initial) {
            dprintfx(DBG_DETAIL,
                     "OSTRAB(startdInfo): ConsumableVirtualMemory initial value %lld is greater "
                     "than Startd reported value.  Resetting to %lld.\n",
                     static_cast<long long>(vmemory->initial), ceiling);
            vmemory->initial = ceiling;
            vmemory->flags |= ZVRES_FLAG_RESOURCES_FROM_STARTD;
        }
    }
    ZvResource *lpmemory = getResource("ConsumableLargePageMemory", 0);
    if (lpmemory != nullptr && cluster->enforceLargePageMemory()) {
        // The shift by 20 divides by 1048576. Both factors are widened to 64 bits before the
        // multiplication because the product can pass 32 bits: 16777216 times 256 is 4294967296,
        // which gives 4096.
        long long ceiling =
            static_cast<long long>((static_cast<unsigned long long>(get_large_page_size()) *
                                    static_cast<unsigned long long>(get_large_page_count())) >>
                                   20);
        dprintfx(DBG_DETAIL,
                 "OSTRAB(startdInfo): ConsumableLargePageMemory initial lpmemory=%lld, max "
                 "consumable lpmem=%lld \n",
                 static_cast<long long>(lpmemory->initial), ceiling);
        if (ceiling < lpmemory->initial) {
            dprintfx(DBG_DETAIL,
                     "OSTRAB(startdInfo): ConsumableLargePageMemory initial value %lld is "
                     "greater than Startd reported value.  Resetting to %lld.\n",
                     static_cast<long long>(lpmemory->initial), ceiling);
            lpmemory->initial = ceiling;
            lpmemory->flags |= ZVRES_FLAG_RESOURCES_FROM_STARTD;
        }
    }
}

// Applies one report under the machine's write lock: status first, then, unless the startd is
// "Down", initiators, context, server path and the first-report recovery, and in either case the
// consumables. Joining reservations and grouping the machine in the scheduler are left until the
// lock is released.
int cmMachine::startdInfo() {
    dprintfx(DBG_DETAIL | DBG_TRANSACTION, "STARTD update for \"%s\"\n", name());
    // The second test is needed because, with no Thread object and no writer, both sides of the
    // first would be null and the lock would be taken as held.
    bool caller_held =
        machineLock().getWriteLockHolder() == Thread::getThread() && Thread::getThread() != nullptr;
    if (!caller_held) ZV_MACHINE_LOCK_WRITE(machineLock(), name());

    machine_flags |= DAEMON_REPORTED;
    if (machGroup != nullptr) {
        // Reports of the group's other members are applied on other pool
        // threads: the pending marks are the group's, under its lock.
        ZV_MACHINE_GROUP_LOCK_WRITE(machGroup->lock, machGroup);
        machGroup->setPending(this);
        ZV_MACHINE_GROUP_LOCK_RELEASE(machGroup->lock, machGroup);
    }
    // Every report passes here: the line is a detail one.
    dprintfx(DBG_DETAIL | DBG_TRANSACTION,
             "%s: attaching the machine group instance of %s is not built yet.\n",
             __PRETTY_FUNCTION__, name());
    set_time_stamp(Clock::current()->now());
    dprintfx(DBG_DETAIL | DBG_TRANSACTION,
             "%s: scrubbing the adapter list of %s is not built yet; the list stays as "
             "reported.\n",
             __PRETTY_FUNCTION__, name());

    if (evalMachineStatus() != NO_STATE_CHANGE) informScheduler();

    SimpleVector<cmReservation *> joins(0, 5);
    if (strcmpx(get_startd_state().c_str(), "Down") == 0) {
        startd_down();
    } else {
        bool changed = false;
        if ((machine_flags & STARTD_UP) == 0) {
            machine_flags |= STARTD_UP;
            down_count = 0;
            adjusted_loadavg_count = 0;
            loadavg = static_cast<float>(get_load_average());
            dprintfx(DBG_ALWAYS, "Marking startd available in machine object for %s\n", name());
            changed = true;
        }
        // Turned into JOBS_UNVERIFIED ahead of the test of that bit below, so check_initiators
        // runs within this same report. Clearing the request hands the name over once.
        if ((machine_flags & STARTD_VERIFY_NEEDED) != 0) {
            cm::thecm->addStartdToVerify(string(name()));
            machine_flags &= ~STARTD_VERIFY_NEEDED;
            machine_flags |= JOBS_UNVERIFIED;
            changed = true;
        }

        // A configuration time of 0 gives nothing to compare, so the stamps are forced to differ
        // and each such report is handled as a new configuration.
        if (get_startd_configtime() == 0) {
            config_stamp = -1;
            config_microsec_stamp = -1;
        }
        bool config_changed = false;
        // The microsecond part tells apart two configurations that fall within the same second.
        if (config_stamp != get_startd_configtime() ||
            config_microsec_stamp != get_startd_microsec_time()) {
            config_stamp = get_startd_configtime();
            config_microsec_stamp = get_startd_microsec_time();
            set_initiators();
            informScheduler();
            config_changed = true;
        } else {
            for (int i = 0; window_list != nullptr && i < adapter_count; i++)
                if (window_list[i] != nullptr && window_list[i]->changed()) informScheduler();
        }

        if ((machine_flags & (INITIATORS_UNVERIFIED | JOBS_UNVERIFIED)) != 0) check_initiators();

        if (update_from_context(config_changed ? 1 : 0) != 0) {
            rescan_machine();
            changed = true;
        }
        update_serverpath();
        // The bit is read after update_serverpath has run. While it is set, no negotiation cycle
        // is requested here, whatever else changed.
        if (changed && (machine_flags & SERVERPATH_CHANGE) == 0) {
            dprintfx(DBG_SCHEDULE, "StartdInfoInboundTx::do_command requests NEGOTIATOR CYCLE\n");
            ZvCluster *cluster = ZvConfig::this_cluster;
            if (cluster != nullptr && cluster->get_max_cm_cycle_delay() > 0)
                cm::requestNegotiation();
        }

        // Nothing in this method clears STARTD_RECOVERED, so this runs once; a second pass would
        // add the machine's processors to fair share again. A report of "Down" does not come here,
        // so recovery waits for the first one that shows the startd running.
        if ((machine_flags & STARTD_RECOVERED) == 0) {
            collectReservations(joins);
            settleRecoverySteps();
            machine_flags |= STARTD_RECOVERED;
            cmFairShare::addProcessors(get_cpus(), string(name()), STARTD_INFO);
        }
    }

    checkConsumables();

    if (get_smt_state() != prev_smt_state) {
        dprintfx(DBG_DETAIL, "smt status was changed on %s\n", name());
        informScheduler();
    }

    freeWindowState();
    if (dprintf_flag_is_set(DBG_DETAIL)) adapterinfo();

    // Released even when the caller held the lock on entry, so that addMachine and groupMachine
    // run without it.
    ZV_MACHINE_LOCK_RELEASE(machineLock(), name());

    // The references from collectReservations kept these alive across the unlock; each is dropped
    // once the machine has joined.
    for (int i = 0; i < joins.size(); i++) {
        joins[i]->addMachine(this);
        joins[i]->rel_ref(STARTD_INFO);
    }
    Scheduler *s = cm::thecm->the_scheduler;
    if (s != nullptr && s->internal_scheduler == HARD_ALGO)
        static_cast<Hard *>(s)->groupMachine(this);

    // Gives the caller back the lock it came with. Other threads may have written the machine in
    // between, so values read before the call must be read again.
    if (caller_held) ZV_MACHINE_LOCK_WRITE(machineLock(), name());
    return 1;
}

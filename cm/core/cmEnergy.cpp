// Energy-aware switching, reported power states and the processor usages of
// steps that the backfill cycle just started.
#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/CString.h"

namespace {
constexpr const char *CPU_USAGES_LOCK = "assign_cpu_usages_list";

bool isTransition(int state) {
    return state == PowerStateW2S || state == PowerStateS2W;
}
}  // namespace

void cm::set_machines_energy_aware(int value) {
    ZV_LOCK_READ(Machine::MachineSync, "MachineSync");
    BT_Path::Level l;
    for (void *p = Machine::machineNamePath.locate_first(l); p != nullptr;
         p = Machine::machineNamePath.locate_next(l)) {
        ZvMachine *m = dynamic_cast<ZvMachine *>(static_cast<Machine *>(p));
        if (m == nullptr) continue;
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        if (m->isCurrent() && m->get_startd_runs_here() != 0 &&
            strcmpx(m->name(), "default") != 0 && m->get_energy_aware_enabled() != value)
            m->set_energy_aware_enabled(value);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }
    ZV_LOCK_RELEASE(Machine::MachineSync, "MachineSync");
}

void cm::handle_power_state_nodes(Vector<string> &names, Vector<int> &states) {
    // A state read past a shorter list would be another machine's or none.
    if (names.size() != states.size()) {
        dprintfx(DBG_ALWAYS, "[EA]: %d node names with %d power states; report ignored.\n",
                 names.size(), states.size());
        return;
    }
    for (int i = 0; i < names.size(); i++) {
        int state = states[i];
        dprintfx(DBG_DETAIL, "[EA]: node = %s, state = %d.\n", names[i].c_str(), state);
        // Only a machine of the configuration in force; none is made for a
        // name the configuration does not know.
        Machine *found = Machine::find_machine(names[i].c_str());
        if (found == nullptr) continue;
        ZvMachine *m = dynamic_cast<ZvMachine *>(found);
        if (m != nullptr && m->isCurrent()) {
            ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
            m->PowerFlags(state);
            m->PendingState(isTransition(state));
            ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        }
        found->rel_ref(nullptr);
    }
}

void cm::append_assign_cpu_usages(cmStep *step) {
    step->get_ref(__PRETTY_FUNCTION__);
    ZV_LOCK_WRITE(assign_cpu_usages_lock, CPU_USAGES_LOCK);
    assign_cpu_usages_list.insert_last(step);
    ZV_LOCK_RELEASE(assign_cpu_usages_lock, CPU_USAGES_LOCK);
}

void cm::assign_cpu_usages() {
    dprintfx(DBG_TRACE, "assign_cpu_usages: Entered\n");
    ZV_LOCK_WRITE(assign_cpu_usages_lock, CPU_USAGES_LOCK);
    while (cmStep *step = assign_cpu_usages_list.delete_first()) {
        ZV_LOCK_RELEASE(assign_cpu_usages_lock, CPU_USAGES_LOCK);
        ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
        step->assignCpuUsages(0);
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        step->rel_ref("void cm::assign_cpu_usages()");
        ZV_LOCK_WRITE(assign_cpu_usages_lock, CPU_USAGES_LOCK);
    }
    ZV_LOCK_RELEASE(assign_cpu_usages_lock, CPU_USAGES_LOCK);
    dprintfx(DBG_TRACE, "assign_cpu_usages: Exiting\n");
}

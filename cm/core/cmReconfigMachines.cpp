// The machine steps of a configuration re-read: islands rebuilt, the
// per-machine limits and marks copied again, the topology index brought up
// to date, and the daemons of removed or fenced machines declared down.
#include "cm/core/cm.h"
#include "cm/core/cmIsland.h"
#include "cm/core/cmReconfigSteps.h"
#include "cm/core/cmTopology.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/thread/LockTrace.h"

namespace {

const char *const RECONFIG_LABEL = "void cm::reconfig()";

// An island's path holds a reference on each of its machines: give them
// back before the island goes. Expects serverpath held for write.
void deleteIslands(cm *c) {
    for (int i = 0; i < c->island_list.size(); i++) {
        cmIsland *island = c->island_list[i];
        BTreeManager<cmMachine, cmMachine> &path = island->_island_serverpath;
        for (cmMachine *m = path.first(); m != nullptr; m = path.first()) path.dequeue(m);
        delete island;
    }
    c->island_list.clear();
}

// A limit that grows past what is scheduled now, or becomes unlimited, may
// let held steps run.
bool scheduledLimitLoosened(int old_max, int new_max, int scheduled) {
    return old_max >= 0 && new_max != old_max && (new_max < 0 || new_max > scheduled);
}

// Visit function over schedd_steppath: keeps the step, referenced.
void keepStep(cmStep *step, void *steps, void *must_be_null) {
    if (step == nullptr || steps == nullptr || must_be_null != nullptr)
        ZVEXCEPT("Invalid entry to keepStep (%p %p %p).", static_cast<void *>(step), steps,
                 must_be_null);
    step->get_ref(RECONFIG_LABEL);
    static_cast<SimpleVector<cmStep *> *>(steps)->insert(step);
}

// The steps of a daemon whose limit was loosened, collected under the
// machine's lock and marked after it: a step's lock comes before a
// machine's.
void rescanSteps(SimpleVector<cmStep *> &steps) {
    for (int i = 0; i < steps.size(); i++) {
        cm::set_rescan_on(steps[i], nullptr, nullptr);
        steps[i]->rel_ref(RECONFIG_LABEL);
    }
    steps.clear();
}

void reconfigMachine(cm *c, cmMachine *m, ReconfigRun &run, SimpleVector<cmStep *> &rescan)
    REQUIRES(m->machineLock(), c->globalTopologyPath_lock) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    bool current = m->isCurrent() != 0;
    if (cluster != nullptr && cluster->get_machine_authenticate() && !current &&
        (m->machine_flags & DAEMON_REPORTED) != 0) {
        m->machine_flags &= ~DAEMON_REPORTED;
        m->get_ref(RECONFIG_LABEL);
        run.mach_list.insert(m);
    }
    if (m->get_schedd_fenced()) {
        m->get_ref(RECONFIG_LABEL);
        run.schedd_fenced_list.insert(m);
    }

    int old_max = m->max_steps_scheduled;
    m->max_steps_scheduled = m->get_max_jobs_scheduled();
    if (scheduledLimitLoosened(old_max, m->max_steps_scheduled, m->steps_scheduled.getReal())) {
        dprintfx(DBG_SCHEDULE, "Rescanning all steps for schedd %s\n", m->name());
        BT_Path::Level level;
        m->schedd_steppath.scan(level, &keepStep, &rescan, nullptr);
    }

    bool exclusive = m->get_master_node_exclusive() != 0;
    bool marked = (m->machine_flags & CONFIG_MARK) != 0;
    if (exclusive != marked) {
        m->rescan_machine();
        if (exclusive)
            m->machine_flags |= CONFIG_MARK;
        else
            m->machine_flags &= ~CONFIG_MARK;
    }

    m->cm_island = nullptr;
    if ((m->machine_flags & ON_SERVERPATH) != 0) c->add_machine_to_island(m);
    indexByTopology(c, m);
}

}  // namespace

void reconfigMachines(cm *c, ReconfigRun &run) {
    ZV_LOCK_READ(Machine::MachineSync, "MachineSync");
    deleteIslands(c);
    c->greatest_island_size = 0;
    decideTopologyScheduling();
    BT_Path::Level level;
    SimpleVector<cmStep *> rescan;
    for (void *p = Machine::machineNamePath.locate_first(level); p != nullptr;
         p = Machine::machineNamePath.locate_next(level)) {
        cmMachine *m = static_cast<cmMachine *>(static_cast<Machine *>(p));
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        reconfigMachine(c, m, run, rescan);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        rescanSteps(rescan);
    }
    ZV_LOCK_RELEASE(Machine::MachineSync, "MachineSync");
}

void declareRemovedMachinesDown(ReconfigRun &run) {
    for (int i = 0; i < run.mach_list.size(); i++) {
        cmMachine *m = run.mach_list[i];
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        if ((m->machine_flags & STARTD_UP) != 0) m->startd_down();
        if ((m->machine_flags & SCHEDD_CONNECTED) != 0) m->schedd_down();
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        m->rel_ref(RECONFIG_LABEL);
    }
    run.mach_list.clear();
}

void downFencedSchedds(ReconfigRun &run) {
    for (int i = 0; i < run.schedd_fenced_list.size(); i++) {
        cmMachine *m = run.schedd_fenced_list[i];
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        if ((m->machine_flags & SCHEDD_UP) != 0) m->schedd_down();
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        m->rel_ref(RECONFIG_LABEL);
    }
    run.schedd_fenced_list.clear();
}

// The machine monitor: once per machine update interval it declares silent
// job-queue daemons down, tells the job-queue daemon of every step that runs
// on a machine whose execution daemon was found down, and puts execution
// daemons whose initiators stay unaccounted for up for verification.
#include "cm/core/cm.h"
#include "cm/daemon/MachineDownCommand.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/config/ZvCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/CString.h"

namespace {

const char *const MONITOR = "monitor_machines";
const char *const DOWN_LIST_LOCK = "machine_down_list";
const char *const DOWN_LIST_LABEL = "machine_down_list";
const char *const DOWN_STEPS_LABEL = "machine_down_steps";

bool hasName(const Vector<string> &names, const char *name) {
    for (int i = 0; i < names.size(); i++)
        if (strcmpx(names[i].c_str(), name) == 0) return true;
    return false;
}

// The verification cycle of a machine whose initiators are unaccounted for:
// one pass marks it, the next puts it up for verification. Expects the
// machine's lock held for write.
void verifyCycle(cm *process, cmMachine *machine) REQUIRES(machine->machineLock()) {
    if (machine->machine_flags & VERIFY_AT_NEXT_MONITOR) {
        process->addStartdToVerify(string(machine->name()));
        machine->machine_flags &= ~VERIFY_AT_NEXT_MONITOR;
    } else if (machine->machine_flags & INITIATORS_MISMATCH) {
        machine->machine_flags |= VERIFY_AT_NEXT_MONITOR;
    }
}

}  // namespace

void MonitorMachines::IntervalAction() {
    dprintfx(DBG_TRANSACTION, "MonitorMachines::IntervalAction: Entered\n");
    cm::thecm->monitor_machines(interval / 1000);
    dprintfx(DBG_TRANSACTION, "MonitorMachines::IntervalAction: Exiting\n");
}

int cm::queueSchedd(Machine *machine, OutboundTransAction *tx) {
    ZvCluster *cluster = ZvConfig::this_cluster;
    int port = cluster != nullptr ? cluster->get_schedd_stream_port() : 0;
    return verifyQueue(machine, ZV_XactSchedd, port)->enqueue(tx);
}

int cm::add_to_machine_down_list(cmMachine *machine) {
    int added = 0;
    ZV_LOCK_WRITE(machine_down_lock, DOWN_LIST_LOCK);
    UiList<cmMachine>::cursor_t c = nullptr;
    bool listed = false;
    for (cmMachine *m = machine_down_list.next(c); m != nullptr && !listed;
         m = machine_down_list.next(c))
        listed = m == machine;
    if (!listed) {
        dprintfx(DBG_ALWAYS, "cm_machine %s is to be added to machine_down_list\n",
                 machine->name());
        machine->get_ref(DOWN_LIST_LABEL);
        machine_down_list.insert_last(machine);
        added = 1;
    }
    ZV_LOCK_RELEASE(machine_down_lock, DOWN_LIST_LOCK);
    return added;
}

void cm::release_machine_down_entries() {
    UiList<cmMachine> machines;
    SimpleVector<cmStep *> steps(0, 5);
    ZV_LOCK_WRITE(machine_down_lock, DOWN_LIST_LOCK);
    machines.transfer(machine_down_list);
    machine_down_steps.assign(&steps);
    ZV_LOCK_RELEASE(machine_down_lock, DOWN_LIST_LOCK);
    while (cmMachine *m = machines.delete_first()) m->rel_ref(DOWN_LIST_LABEL);
    for (int i = 0; i < steps.size(); i++) steps[i]->rel_ref(DOWN_STEPS_LABEL);
}

void cm::monitor_machines(int interval) {
    const time_t now = Clock::current()->now();
    dprintfx(DBG_DETAIL, "Entering Monitor Machines interval - %d secs \n", interval);

    // The survey keeps to shared locks so that reporting daemons are not held
    // up; only a machine whose verification cycle moves is locked for write.
    SimpleVector<cmMachine *> silent(0, 16);
    SimpleVector<cmMachine *> never_reported(0, 16);
    SimpleVector<cmMachine *> cycling(0, 16);
    ZV_LOCK_READ(Machine::MachineSync, "MachineSync");
    BT_Path::Level level;
    for (void *p = Machine::machineNamePath.locate_first(level); p != nullptr;
         p = Machine::machineNamePath.locate_next(level)) {
        cmMachine *m = dynamic_cast<cmMachine *>(static_cast<Machine *>(p));
        if (m == nullptr || !m->isCurrent()) continue;
        ZV_MACHINE_LOCK_READ(m->machineLock(), m->name());
        if (m->machine_flags & SCHEDD_CONNECTED) {
            long age = static_cast<long>(now) - m->get_time_stamp();
            dprintfx(DBG_DETAIL, "DEBUG cm_machine %s current time - time_stamp %d, update %d \n",
                     m->name(), static_cast<int>(age), interval);
            if (age > interval) silent.insert(m);
        }
        if (m->machine_flags & (VERIFY_AT_NEXT_MONITOR | INITIATORS_MISMATCH)) cycling.insert(m);
        if (m->get_time_stamp() == 0 && m->runningstepstree.count > 0) {
            dprintfx(DBG_ALWAYS,
                     "cm_machine %s is never up, but jobs are running in that machine\n",
                     m->name());
            never_reported.insert(m);
        }
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }
    ZV_LOCK_RELEASE(Machine::MachineSync, "MachineSync");
    // Machines are never taken out of the registry: the pointers stay good.
    for (int i = 0; i < cycling.size(); i++) {
        cmMachine *m = cycling[i];
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        verifyCycle(this, m);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }

    ZV_LOCK_READ(machine_down_lock, DOWN_LIST_LOCK);
    bool waiting = machine_down_list.size() > 0 || machine_down_steps.size() > 0;
    ZV_LOCK_RELEASE(machine_down_lock, DOWN_LIST_LOCK);
    if (silent.size() == 0 && never_reported.size() == 0 && !waiting) {
        queueStartdVerifyTx();
        return;
    }

    lockQueues(MONITOR);
    // A report may have come in since the survey.
    for (int i = 0; i < silent.size(); i++) {
        cmMachine *m = silent[i];
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        if ((m->machine_flags & SCHEDD_CONNECTED) &&
            static_cast<long>(now) - m->get_time_stamp() > interval)
            m->schedd_down();
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    }

    // Both lists are taken over in one move each.
    UiList<cmMachine> down;
    SimpleVector<cmStep *> to_report(0, 16);
    ZV_LOCK_WRITE(machine_down_lock, DOWN_LIST_LOCK);
    down.transfer(machine_down_list);
    machine_down_steps.assign(&to_report);
    ZV_LOCK_RELEASE(machine_down_lock, DOWN_LIST_LOCK);

    // Every step in to_report holds a reference of the list's; a step with
    // names already collected is on it once.
    while (cmMachine *m = down.delete_first()) {
        ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
        if ((m->machine_flags & STARTD_UP) == 0) {
            m->down_count++;
            dprintfx(DBG_ALWAYS, "cm_machine %s down count is now %d\n", m->name(), m->down_count);
            BT_Path::Level steps;
            for (cmStep *s = m->runningstepspath.locate_first(steps); s != nullptr;
                 s = m->runningstepspath.locate_next(steps)) {
                dprintfx(DBG_ALWAYS, "cm_step %s added to to_be_added_steps, mode %d\n", s->id(),
                         static_cast<int>(s->mode()));
                bool first = s->machine_down.size() == 0;
                if (!hasName(s->machine_down, m->name())) s->machine_down.insert(string(m->name()));
                // Read without the job-queue machine's lock: one machine
                // lock at a time.
                if (s->cm_machine != nullptr && (s->cm_machine->machine_flags & SCHEDD_UP))
                    m->machine_flags |= STARTD_VERIFY_NEEDED;
                if (first) {
                    s->get_ref(DOWN_STEPS_LABEL);
                    to_report.insert(s);
                }
            }
        }
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        m->rel_ref(DOWN_LIST_LABEL);
    }

    // Handled as down machines from the next pass on: their STARTD_UP is clear.
    for (int i = 0; i < never_reported.size(); i++) add_to_machine_down_list(never_reported[i]);

    // A step whose job-queue daemon is not up keeps its names for a later pass.
    SimpleVector<cmStep *> kept(0, 5);
    for (int i = 0; i < to_report.size(); i++) {
        cmStep *s = to_report[i];
        cmMachine *schedd = s->cm_machine;
        bool sent = false;
        if (schedd != nullptr && schedd->scheddMarkedUp()) {
            MachineDownCommand *tx = new MachineDownCommand(s, s->machine_down);
            tx->get_ref(MONITOR);
            sent = queueSchedd(schedd, tx) != 0;
            tx->rel_ref(MONITOR);
            if (sent)
                dprintfx(DBG_DETAIL, "Queued command MachineMayBeDown for step %s to %s\n", s->id(),
                         schedd->name());
        }
        if (sent) {
            s->machine_down.clear();
            s->rel_ref(DOWN_STEPS_LABEL);
        } else {
            kept.insert(s);
        }
    }
    if (kept.size() > 0) {
        ZV_LOCK_WRITE(machine_down_lock, DOWN_LIST_LOCK);
        for (int i = 0; i < kept.size(); i++) machine_down_steps.insert(kept[i]);
        ZV_LOCK_RELEASE(machine_down_lock, DOWN_LIST_LOCK);
    }
    unlockQueues(MONITOR);
    queueStartdVerifyTx();
}

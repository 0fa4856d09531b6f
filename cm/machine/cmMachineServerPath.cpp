// The machine's half of the server path: the decision under its own lock,
// and the move that the server-path thread applies.
#include <cmath>
#include <limits>

#include "cm/core/cm.h"
#include "cm/machine/cmMachine.h"
#include "cm/sched/MachineCheckGeneration.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/Printer.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/Expression.h"

namespace {
// Both stay on the path, after every machine whose MACHPRIO holds.
constexpr float MACHPRIO_FAILED = -1000000000.0f;
// Lower than MACHPRIO_FAILED, so power-saving machines sort behind those whose expression failed.
// Infinity equals itself, so an unchanged value does not look like a new priority.
constexpr float MACHPRIO_POWER_SAVING = -std::numeric_limits<float>::infinity();

// The values are compared whole, not tested as bits.
bool powerSaving(int flags) {
    return flags == PowerAutoS3 || flags == PowerManualS3 || flags == PowerStateW2S;
}

void printServerPath(cm *c) {
    dprintfx(DBG_MACHINE, "\n");
    dprintfx(DBG_MACHINE, "Server list reordered\n");
    BT_Path::Level level;
    for (cmMachine *m = c->serverpath.first(level); m != nullptr; m = c->serverpath.next(level))
        dprintfx(DBG_MACHINE, "%s %f\n", m->name(), static_cast<double>(m->machprio));
    dprintfx(DBG_MACHINE, "\n");
}
}  // namespace

// Works out the wanted priority and membership and leaves the move to do_update_serverpath.
// SERVERPATH_CHANGE means that membership must flip; a new_machprio differing from machprio means
// that the priority must be brought up to date.
void cmMachine::update_serverpath() {
    // Read before anything is altered: true means an earlier decision still waits for the
    // server-path thread, so the machine need not be listed again.
    bool pending = (machine_flags & SERVERPATH_CHANGE) != 0 || new_machprio != machprio;
    bool eligible = false;
    if ((machine_flags & STARTD_UP) != 0 && check_state_avail()) {
        // The expression is evaluated with loadavg in place of the current load average, which is
        // put back afterwards whichever branch ran.
        float kept = static_cast<float>(get_load_average());
        set_load_average(loadavg);
        int power = PowerFlags();
        if (powerSaving(power)) {
            new_machprio = MACHPRIO_POWER_SAVING;
            dprintfx(DBG_DETAIL, "machine %s has new MACHPRIO %f, since the machine in %d status\n",
                     name(), static_cast<double>(new_machprio), power);
        } else {
            ZvCluster *cluster = ZvConfig::this_cluster;
            EXPR *expr = cluster != nullptr ? cluster->machprio_expr() : nullptr;
            // A NaN would also differ from itself, so the comparison of new_machprio with machprio
            // would report a pending change for ever.
            float prio = 0.0f;
            // A value that is no number would break the path's order.
            if (evaluate_float(expr, this, prio) < 0 || std::isnan(prio)) {
                dprintfx(DBG_ALWAYS, "Cannot evaluate \"MACHPRIO\"for machine %s\n", name());
                new_machprio = MACHPRIO_FAILED;
            } else {
                new_machprio = prio;
                dprintfx(DBG_DETAIL, "machine %s has new MACHPRIO %f\n", name(),
                         static_cast<double>(new_machprio));
            }
        }
        set_load_average(kept);
        eligible = check_server_avail();
    }

    machine_check::changed(this);
    if ((machine_flags & ON_SERVERPATH) == 0) {
        dprintfx(DBG_ALWAYS, "machine %s previously not on server path \n", name());
        // Off the path, machprio orders nothing and can be set at once. do_update_serverpath
        // relies on the two being equal for a machine it does not find.
        machprio = new_machprio;
        if (!eligible) {
            machine_flags &= ~SERVERPATH_CHANGE;
            return;
        }
        informScheduler();
        machine_flags |= SERVERPATH_CHANGE;
    } else {
        dprintfx(DBG_ALWAYS, "machine %s previously on server path \n", name());
        if (eligible) {
            // Cancels a removal that has not been applied yet. If the priority is unchanged too,
            // nothing is left to do.
            machine_flags &= ~SERVERPATH_CHANGE;
            if (new_machprio == machprio) return;
        } else {
            machine_flags |= SERVERPATH_CHANGE;
        }
    }
    // The thread reads the flag and new_machprio when it gets to the machine, so one listing
    // serves several decisions and the latest one applies.
    if (pending) return;
    dprintfx(DBG_ALWAYS, "update server path thread with machine %s \n", name());
    cm *c = cm::thecm;
    ZV_LOCK_WRITE(c->update_serverpath_lock, "update_serverpath_list");
    c->update_serverpath_list.insert_last(this);
    ZV_LOCK_RELEASE(c->update_serverpath_lock, "update_serverpath_list");
    // Posted after the insertion, so that the woken thread finds the machine in the list.
    c->update_serverpath_event.post(0);
}

void cmMachine::do_update_serverpath() {
    cm *c = cm::thecm;
    ZV_MACHINE_LOCK_WRITE(machineLock(), name());
    machine_check::changed(this);
    bool change = (machine_flags & SERVERPATH_CHANGE) != 0;
    if (change || new_machprio != machprio) {
        cmMachine *entry = c->serverpath.do_find(this);
        bool found = entry != nullptr;
        if (found) {
            entry->rel_ref(nullptr);
            // Dequeued while machprio still has the value it was enqueued with; the new priority
            // is stored after that.
            c->dequeue_serverpath(this);
            dprintfx(DBG_ALWAYS, "Deleting machine %s from server list \n", name());
            machprio = new_machprio;
        } else if (new_machprio != machprio) {
            ZVEXCEPT("Invalid state for machine %s, not on server list and %f != %f.", name(),
                     static_cast<double>(machprio), static_cast<double>(new_machprio));
        }
        // Found without a change flag is a reorder, so it goes back in. Not found with the flag is
        // an addition. Found with the flag is a removal, and the dequeue above was all it needed.
        if (found != change) {
            c->enqueue_serverpath(this);
            dprintfx(DBG_ALWAYS, "Adding machine %s to server list with priority %f\n", name(),
                     static_cast<double>(machprio));
            // Only an addition wakes the scheduler and clears the run classes' deferrals; a
            // reorder does neither.
            if (change) {
                dprintfx(DBG_ALWAYS, "set machine rescan in machine %s \n", name());
                informScheduler();
                rescan_machine();
                dprintfx(DBG_SCHEDULE, "do_update_server_path requests NEGOTIATOR CYCLE\n");
                ZvCluster *cluster = ZvConfig::this_cluster;
                if (cluster != nullptr && cluster->get_max_cm_cycle_delay() > 0)
                    cm::requestNegotiation();
            }
        }
        // With the flag down and the priorities equal, update_serverpath sees nothing pending and
        // will list the machine for its next change.
        machine_flags &= ~SERVERPATH_CHANGE;
    }
    // Noted under the lock because it is used after the release.
    bool off = (machine_flags & ON_SERVERPATH) == 0;
    ZV_MACHINE_LOCK_RELEASE(machineLock(), name());
    Printer *printer = Printer::defPrinter();
    if (printer != nullptr && printer->isEnabled(DBG_MACHINE)) printServerPath(c);
    // After the machine's lock: the queues lock is never taken under it.
    if (off) cm::release_assigned(this);
}

/*
 * Receives a region manager's status report, acknowledges it and leaves its application to a
 * queued transaction. The inbound side reads the report as one undecoded buffer and hands it to a
 * HeartbeatStatusLocalTransaction, whose do_command decodes it entry by entry into the existing
 * machine objects. A machine found newly down is passed to reportDown, which needs the queues lock
 * and so runs after the machine's own lock is released. Ownership of the buffer moves with the
 * hand-over, and the transaction holding it last frees it.
 */
#include "cm/daemon/CollectorCmdHeartbeat.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "cm/core/cm.h"
#include "cm/daemon/CollectorCmdRoles.h"
#include "cm/daemon/MachineDownCommand.h"
#include "cm/machine/cmMachine.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/Thread.h"

namespace {
const char *const LOCAL = "HeartbeatStatusLocalTransaction";

void freeBuffer(datum *buffer) {
    std::free(buffer->dptr);
    delete buffer;
}

bool scheddUp(cmMachine *schedd) {
    return schedd != nullptr && (schedd->machine_flags & SCHEDD_UP) != 0;
}
}  // namespace

int HeartbeatStatusInboundTransaction::commandFilter() {
    if (isRegionManagerMachine(machine)) return 0;
    return refuseForRole(machine, SendHeartbeatStatusCmd, "region manager");
}

void HeartbeatStatusInboundTransaction::set_thread_control() {
    Thread::loseControl();
}

// buffer is still set when the report was read but not handed on, for instance after a failed
// acknowledgement.
HeartbeatStatusInboundTransaction::~HeartbeatStatusInboundTransaction() {
    if (buffer != nullptr) freeBuffer(buffer);
}

int HeartbeatStatusInboundTransaction::readRequest() {
    dprintfx(DBG_TRANSACTION, "@@@ Heartbeat status from regional manager %s\n", machine->name());
    buffer = new datum;
    if (stream->route(*buffer)) return 1;
    return unreadable(
        DBG_ALWAYS,
        "HeartbeatStatusInboundTransaction: Cannot receive machine context buffer from "
        "regional manager at %s\n",
        machine->name());
}

void HeartbeatStatusInboundTransaction::act() {
    // An unacknowledged report is not applied.
    if (send_ack(1) <= 0) {
        dprintfx(DBG_ALWAYS,
                 "Could not send ack after receiving heartbeat status data, errno=%d.\n", errno);
        errorCode = 0;
        return;
    }
    HeartbeatStatusLocalTransaction *tx = new HeartbeatStatusLocalTransaction(machine, buffer);
    // Ownership has passed to tx; left set, the pointer would be freed by both destructors.
    buffer = nullptr;
    // This reference keeps tx valid until the rel_ref below, whether or not queueLocal accepts it.
    tx->get_ref(__PRETTY_FUNCTION__);
    if (!cm::thecm->queueLocal(machine, tx))
        dprintfx(DBG_ALWAYS,
                 "HeartbeatStatusInboundTransaction: the report of %s could not be "
                 "queued; it is dropped.\n",
                 machine->name());
    tx->rel_ref(__PRETTY_FUNCTION__);
}

HeartbeatStatusLocalTransaction::HeartbeatStatusLocalTransaction(Machine *origin, datum *bytes)
    : OutboundTransAction(SendHeartbeatStatusCmd, SockStream), originMachine(origin), data(bytes) {
    origin_kind = ZV_XactRegMgr;
    destination_kind = ZV_XactCM;
}

HeartbeatStatusLocalTransaction::~HeartbeatStatusLocalTransaction() {
    // do_command has released the bytes already; a report never run has not.
    freeBuffer(data);
}

void HeartbeatStatusLocalTransaction::set_thread_control() {
    Thread::loseControl();
}

void HeartbeatStatusLocalTransaction::do_command() {
    const char *origin = originMachine->name();
    dprintfx(DBG_TRANSACTION, "@@@ Heartbeat status local transaction %s\n", origin);
    ZvStream s(*data, XDR_DECODE);
    int count = 0;
    if (!s.route(count)) {
        dprintfx(DBG_ALWAYS,
                 "HeartbeatStatusInboundTransaction: Failed to decode number of machines from "
                 "regional manager at %s.\n",
                 origin);
    } else {
        dprintfx(DBG_ALWAYS,
                 "HeartbeatStatusLocalTransaction: Routed machine count(%d) from regional manager "
                 "at %s.\n",
                 count, origin);
        // A count of zero or less runs no iteration. With count 3 and an unknown name in entry 1,
        // entry 0 stays applied and entry 2 is never read.
        for (int i = 0; i < count; i++)
            if (!applyEntry(s, i, count)) break;
    }
    // Switches the stream to freeing, so routing the datum again releases its bytes instead of
    // decoding. It must leave dptr null, because the destructor passes it to free once more.
    s.free();
    s.route(*data);
}

bool HeartbeatStatusLocalTransaction::applyEntry(NetStream &s, int index, int count) {
    const char *origin = originMachine->name();
    string name;
    if (!s.route(name)) {
        dprintfx(DBG_ALWAYS,
                 "HeartbeatStatusLocalTransaction: Failed to extract machine name(%d) from "
                 "buffer.\n",
                 index);
        return false;
    }
    // Each return after a successful lookup pairs it with one rel_ref, and the machine's lock,
    // where taken, is released before that.
    Machine *found = Machine::find_machine(name.c_str());
    cmMachine *m = dynamic_cast<cmMachine *>(found);
    // The machine object that follows has nowhere to go, and the entries
    // after it cannot be found in the bytes.
    if (m == nullptr || !m->isCurrent()) {
        dprintfx(DBG_ALWAYS,
                 "HeartbeatStatusLocalTransaction: No machine of the configuration is named %s; "
                 "the rest of the report from %s is dropped.\n",
                 name.c_str(), origin);
        if (found != nullptr) found->rel_ref(LOCAL);
        return false;
    }
    dprintfx(DBG_TRANSACTION, "@@@ Heartbeat status for machine %s\n", m->name());
    bool newly_down = false;
    ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
    Element *el = m;
    if (!Element::route_decode(s, el)) {
        dprintfx(DBG_ALWAYS,
                 "HeartbeatStatusLocalTransaction: Failed to buffer machine context %d from "
                 "regional manager %s. Number of machines %d\n",
                 index, origin, count);
        ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
        m->rel_ref(LOCAL);
        return false;
    }
    StateChangeType_t change = m->evalMachineStatus();
    Scheduler *scheduler = cm::thecm->the_scheduler;
    // The scheduler hears of each kind of change, but only MACHINE_STATE_CHANGE goes on to the
    // time stamp and the down check.
    if (change != NO_STATE_CHANGE && scheduler != nullptr) scheduler->inform_changes(m);
    if (change == MACHINE_STATE_CHANGE) {
        m->set_time_stamp(Clock::current()->now());
        if ((m->machine_flags & STARTD_UP) == 0) {
            dprintfx(DBG_ALWAYS, "Startd machine %s is down now.\n", m->name());
            m->set_startd_running(0);
            m->set_startd_state(string("Down"));
            m->update_serverpath();
            // Acted on only after the unlock: reportDown takes the queues lock before this same
            // machine lock, so calling it here would reverse that order.
            newly_down = true;
        }
    }
    ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    if (newly_down) reportDown(m);
    dprintfx(DBG_ALWAYS, "HeartbeatStatusLocalTransaction: Routed machine context for %s.\n",
             m->name());
    m->rel_ref(LOCAL);
    return true;
}

// Works in two passes under the queues lock. The first, holding m's lock, records m's name in each
// step running there and collects the steps; the second queues the orders with that lock released,
// so queueSchedd is not called under m's lock.
void HeartbeatStatusLocalTransaction::reportDown(cmMachine *m) {
    cm *c = cm::thecm;
    c->lockQueues(LOCAL);
    std::vector<cmStep *> affected;
    ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
    BT_Path::Level level;
    for (cmStep *step = m->runningstepspath.locate_first(level); step != nullptr;
         step = m->runningstepspath.locate_next(level)) {
        step->machine_down.insert(string(m->name()));
        // Read without the job-queue machine's lock: one machine lock at a
        // time.
        if (scheddUp(step->cm_machine)) m->machine_flags |= STARTD_VERIFY_NEEDED;
        // An empty list reaches size 1 on the first insert, and the step is collected then; at
        // size 2 it is not collected again. The reference keeps the step alive once m's lock is
        // gone.
        if (step->machine_down.size() == 1) {
            step->get_ref(LOCAL);
            affected.push_back(step);
        }
    }
    ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    for (cmStep *step : affected) {
        cmMachine *schedd = step->cm_machine;
        if (scheddUp(schedd)) {
            Vector<string> names(step->machine_down);
            MachineDownCommand *tx = new MachineDownCommand(step, names);
            tx->get_ref(LOCAL);
            if (c->queueSchedd(schedd, tx))
                dprintfx(DBG_JOBQUEUE | DBG_MACHINE | DBG_DETAIL,
                         "Queued command MachineMayBeDown for step %s to %s\n", step->id(),
                         schedd->name());
            tx->rel_ref(LOCAL);
        }
        // Cleared even when the job-queue daemon is down and no order went out; a name left here
        // could make a later insert give size 2, and the step would be passed over.
        step->machine_down.clear();
        step->rel_ref(LOCAL);
    }
    c->unlockQueues(LOCAL);
}

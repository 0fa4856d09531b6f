// A machine's job-queue daemon coming up, being reset and reporting its
// machine: the orders that resynchronise it and the verification marks of
// its steps while its answer is outstanding.
#include "cm/core/cm.h"
#include "cm/daemon/ScheddStateTransactions.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"

namespace {

// Hands tx to the machine's job-queue daemon, whose queue takes the only
// reference: an order that ends at once is gone on the queue's thread,
// never under the machine's lock held here. A refused one is dropped; a
// refused SendAllJobsCommand first forgets its machine, whose send-all flag
// the caller clears itself, because its destructor would take the lock.
bool queueToSchedd(cmMachine *machine, OutboundTransAction *tx, SendAllJobsCommand *jobs) {
    if (cm::thecm->queueSchedd(machine, tx)) return true;
    dprintfx(DBG_ALWAYS, "%s: transaction %d could not be queued to the schedd on %s.\n",
             __PRETTY_FUNCTION__, tx->getCommand(), machine->name());
    if (jobs != nullptr) jobs->forgetMachine();
    tx->get_ref(__PRETTY_FUNCTION__);
    tx->rel_ref(__PRETTY_FUNCTION__);
    return false;
}

bool queueToSchedd(cmMachine *machine, OutboundTransAction *tx) {
    return queueToSchedd(machine, tx, nullptr);
}

}  // namespace

// The mark is one of cm_step_flags, which Queues guards: no step lock is
// taken, which the machine's lock held by the callers would come before.
void cmMachine::set_verify_on(cmStep *step, void *must_be_null, void *also_null) {
    if (step == nullptr || must_be_null != nullptr || also_null != nullptr)
        ZVEXCEPT("Invalid entry to set_verify_on (%p %p %p).", static_cast<void *>(step),
                 must_be_null, also_null);
    step->cmStepFlags(cmStep::VERIFY_STEP, true);
}

void cmMachine::set_verify_off(cmStep *step, void *must_be_null, void *also_null) {
    if (step == nullptr || must_be_null != nullptr || also_null != nullptr)
        ZVEXCEPT("Invalid entry to set_verify_off (%p %p %p).", static_cast<void *>(step),
                 must_be_null, also_null);
    step->cmStepFlags(cmStep::VERIFY_STEP, false);
}

int cmMachine::check_schedd() {
    ZV_MACHINE_LOCK_WRITE(machineLock(), name());
    int up = (machine_flags & SCHEDD_UP) != 0;
    if (!up) schedd_steppath.scan(&cmMachine::set_verify_off, nullptr, nullptr);
    ZV_MACHINE_LOCK_RELEASE(machineLock(), name());
    return up;
}

bool cmMachine::scheddMarkedUp() {
    ZV_MACHINE_LOCK_READ(machineLock(), name());
    bool up = (machine_flags & SCHEDD_UP) != 0;
    ZV_MACHINE_LOCK_RELEASE(machineLock(), name());
    return up;
}

// Unchecked: Queues is taken between two holds of the machine's lock.
void cmMachine::schedd_up() NO_THREAD_SAFETY_ANALYSIS {
    // A daemon known to be connected that reported since the last re-read
    // changes nothing: every report of a busy daemon takes this way, under
    // the read lock its reports can share.
    constexpr unsigned KNOWN = DAEMON_REPORTED | SCHEDD_CONNECTED;
    ZV_MACHINE_LOCK_READ(machineLock(), name());
    const bool known = (machine_flags & KNOWN) == KNOWN;
    ZV_MACHINE_LOCK_RELEASE(machineLock(), name());
    if (known) return;
    ZV_MACHINE_LOCK_WRITE(machineLock(), name());
    machine_flags |= DAEMON_REPORTED;
    if ((machine_flags & SCHEDD_CONNECTED) == 0) {
        if (get_schedd_state() == scheddRunning) {
            ZV_MACHINE_LOCK_RELEASE(machineLock(), name());
            cm::thecm->lockQueues("schedd_up");
            ZV_MACHINE_LOCK_WRITE(machineLock(), name());
            // Another transaction may have connected it meanwhile.
            if ((machine_flags & SCHEDD_CONNECTED) == 0) {
                set_connected(1);
                if (get_schedd_state() == scheddRunning) schedd_reset(ScheddResetCmd);
            }
            cm::thecm->unlockQueues("schedd_up");
        } else {
            set_connected(1);
        }
    }
    ZV_MACHINE_LOCK_RELEASE(machineLock(), name());
}

void cmMachine::schedd_reset(int code) {
    if ((machine_flags & SCHEDD_UP) == 0)
        dprintfx(DBG_ALWAYS, "Schedd on machine %s is up\n", name());
    machine_flags |= SCHEDD_UP;
    set_schedd_state(scheddRunning);
    set_time_stamp(Clock::current()->now());

    const int version = getLastKnownVersion();
    const bool remote = code == RemoteScheddResetCmd;
    OutboundTransAction *enable = nullptr;
    if (code == ScheddResetCmd && version > 132) {
        queueToSchedd(this, new SendAllReservationsOutboundTransaction(this));
        enable = new EnableNegotiatorQueueOutboundTransaction(EnableNegotiatorQueue, this);
    }
    if (machine_flags & SEND_ALL_ACTIVE) {
        dprintfx(DBG_ALWAYS,
                 "New Send All Command not queued for machine %s because one is already "
                 "active.\n",
                 name());
    } else {
        machine_flags |= SEND_ALL_ACTIVE;
        schedd_steppath.scan(&cmMachine::set_verify_on, nullptr, nullptr);
        auto *jobs = new SendAllJobsCommand(remote ? RemoteSendAllJobsCmd : SendAllJobsCmd, this);
        if (!queueToSchedd(this, jobs, jobs)) machine_flags &= ~SEND_ALL_ACTIVE;
        if (enable == nullptr)
            enable = new EnableNegotiatorQueueOutboundTransaction(
                remote ? RemoteEnableNegotiatorQueue : EnableNegotiatorQueue, this);
    }
    if (enable != nullptr) queueToSchedd(this, enable);
    // A back-level daemon is named so whatever the code, 180 included,
    // which sends no reservation order at any version.
    if (version <= 89) {
        dprintfx(DBG_ALWAYS, "SendAllReservations will not be sent to backlevel Schedd on %s.\n",
                 name());
        return;
    }
    if (code == ScheddResetCmd && version <= 132) {
        queueToSchedd(this, new SendAllReservationsOutboundTransaction(this));
    }
}

// Unchecked: Queues is taken between two holds of the machine's lock.
int cmMachine::scheddInfo(ZvStream &s) NO_THREAD_SAFETY_ANALYSIS {
    dprintfx(DBG_DETAIL, "SCHEDD update for \"%s\"\n", name());
    ZV_MACHINE_LOCK_WRITE(machineLock(), name());
    s.decode();
    const bool fenced = get_schedd_fenced() != 0;
    int rc;
    if (fenced) {
        // Read off the stream and dropped; bound to this machine's name all
        // the same, so that an update naming another machine fails.
        ZvMachine *scratch = new ZvMachine(name());
        scratch->get_ref(__PRETTY_FUNCTION__);
        Element *el = scratch;
        rc = Element::route_decode(s, el);
        scratch->rel_ref(__PRETTY_FUNCTION__);
    } else {
        Element *el = this;
        rc = Element::route_decode(s, el);
    }
    if (!rc) {
        dprintfx(DBG_ALWAYS, "Cannot receive machine from schedd\n");
    } else if (fenced) {
        dprintfx(DBG_ALWAYS, "SCHEDD update for \"%s\" discarded. Schedd has been fenced.\n",
                 name());
    } else {
        set_time_stamp(Clock::current()->now());
        set_connected(1);
        const bool running = get_schedd_state() == scheddRunning;
        const bool up = (machine_flags & SCHEDD_UP) != 0;
        if (running != up) {
            ZV_MACHINE_LOCK_RELEASE(machineLock(), name());
            cm::thecm->lockQueues("ScheddInfoCommand::do_command");
            ZV_MACHINE_LOCK_WRITE(machineLock(), name());
            // Tested again: the machine was open while Queues was taken.
            const bool now_running = get_schedd_state() == scheddRunning;
            const bool now_up = (machine_flags & SCHEDD_UP) != 0;
            if (!now_running && now_up)
                schedd_down();
            else if (now_running && !now_up)
                schedd_reset(ScheddResetCmd);
            cm::thecm->unlockQueues("ScheddInfoCommand::do_command");
        }
    }
    ZV_MACHINE_LOCK_RELEASE(machineLock(), name());
    return rc;
}

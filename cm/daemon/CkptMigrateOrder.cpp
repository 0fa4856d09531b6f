// The migration order of a user (238).
#include "cm/core/cm.h"
#include "cm/daemon/CkptTransactions.h"
#include "cm/step/cmStep.h"
#include "lib/config/Machine.h"
#include "lib/config/MigrateParms.h"
#include "lib/config/ZvMachine.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/job/Job.h"
#include "lib/thread/LockTrace.h"

namespace {

const char *const ORDER_FN = "virtual void CmMigrateOrderInboundTransaction::do_command()";

// What the order came to under the locks.
enum class Outcome { FILED, MIGRATING, NOT_RUNNING };

// Tells the step's job-queue daemon on host that its order was refused, as a
// failed migration end carrying the refusal. Takes no lock of the step's.
void sendRefusal(const string &id, const string &message, const string &host) {
    // The lookup leaves a reference on the machine, which both ways out of this function give
    // back.
    Machine *m = Machine::get_machine(host.c_str());
    // Null both when no machine has that name and when the one found is not a ZvMachine; only in
    // the second case is there a reference to release.
    ZvMachine *schedd = dynamic_cast<ZvMachine *>(m);
    if (schedd == nullptr) {
        dprintfx(DBG_ALWAYS,
                 "%s Unable to send migrate startup failure transaction to host %s, machine "
                 "object not found.\n",
                 id.c_str(), host.c_str());
        if (m != nullptr) m->rel_ref(ORDER_FN);
        return;
    }
    MigrateUpdateData *data = new MigrateUpdateData;
    data->step_id = id;
    data->event_code = MigrateUpdateData::MIGRATE_END;
    data->update_origin = MigrateUpdateData::UPDATE_FROM_CM;
    data->migrate_ret_code = MigrateUpdateData::MIGRATE_FAILED;
    data->message = message;
    auto *tx = new MigrateUpdateOutboundTransaction(data, OutboundTransAction::DEFAULT_RETRY_LIMIT);
    tx->origin(ZV_XactCM);
    tx->destination(ZV_XactSchedd);
    // This reference keeps the transaction valid across the queueing call, whatever the queue does
    // with it, until the matching release.
    tx->get_ref(ORDER_FN);
    if (!schedd->queueSchedd(tx))
        dprintfx(DBG_ALWAYS, "%s: The migrate update of step %s could not be queued for %s.\n",
                 ORDER_FN, id.c_str(), host.c_str());
    tx->rel_ref(ORDER_FN);
    m->rel_ref(ORDER_FN);
}

}  // namespace

CmMigrateOrderInboundTransaction::~CmMigrateOrderInboundTransaction() {
    // Called from the destructor, this runs this class's own version, which is the one that knows
    // parms.
    dropRequest();
}

void CmMigrateOrderInboundTransaction::dropRequest() {
    // Clearing the pointer makes a second call harmless, so the request may be dropped early and
    // the destructor can still run.
    if (parms != nullptr) parms->rel_ref(ORDER_FN);
    parms = nullptr;
}

int CmMigrateOrderInboundTransaction::readRequest() {
    dprintfx(DBG_TRANSACTION, "@@@ MigrateOrder\n");
    parms = new MigrateParms(CmdParms::CMD_FROM_USER);
    parms->get_ref(ORDER_FN);
    // receiveData reports success as 0, while this method reports it as 1.
    return receiveData(*parms) == 0;
}

void CmMigrateOrderInboundTransaction::act() {
    // The requester must be known before the order may touch anything.
    if (!initialize_for_usercommand(parms)) return;
    // A copy of the id, used for the lookup and again for the refusal after the locks are gone.
    string id = parms->stepId;
    dprintfx(DBG_DETAIL, "Recieved migrate order for %s\n", id.c_str());
    cmStep *step = nullptr;
    // The step comes back with a reference, so each return below this point has to release it.
    ZV_GLOBAL_STEPPATH_FIND(step = cm::thecm->global_steppath.find_r(&id));
    if (step == nullptr) {
        string text;
        dprintfToBuf(text, 6, 11,
                     "%1$s: 7315-836 Request to checkpoint or migrate job step %2$s is ignored, "
                     "job step not found.\n",
                     dprintf_command(), id.c_str());
        dprintfx(DBG_ALWAYS, "%s\n", withoutFinalNewline(text.c_str()).c_str());
        return;
    }
    // Ownership is checked before any lock is taken, so a requester without the right never holds
    // up the queues.
    if (check_permission(CmdUser, step) == 0) {
        dprintfx(DBG_ALWAYS, "User %s cannot migrate step %s; the order is ignored.\n",
                 CmdUser.c_str(), step->id());
        step->rel_ref(ORDER_FN);
        return;
    }

    // The decision is made under the locks and carried out after them: these three variables hold
    // all that the switch below needs, so that no message is sent while the locks are held.
    Outcome outcome = Outcome::FILED;
    string refusal;
    string schedd_host;
    // Queues lock first, then the step's lock, the same order as applyToStep uses for updates;
    // taking them the other way round could deadlock the two.
    cm::thecm->lockQueues(ORDER_FN);
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    if (step->state() != STATE_RUNNING) {
        outcome = Outcome::NOT_RUNNING;
        dprintfToBuf(refusal, 6, 13,
                     "%1$s: 7315-838 Request to checkpoint or migrate job step %2$s is ignored "
                     "because the job step is not running, current state = %3$s.\n",
                     dprintf_command(), step->id(), Step::stateName(step->state()));
        // The host is copied while the step is locked, because the refusal is sent after the lock
        // is released.
        if (Job *job = step->job()) schedd_host = job->scheddHost();
    } else if (step->taskMigrationInProgress()) {
        // The migrating queue holds a step once, and the hosts on the step
        // are those the migration under way moves.
        outcome = Outcome::MIGRATING;
    } else {
        // The host lists stay on the step after this order is gone: findHostMachines reads them
        // when the migration's update arrives, to work out which machine replaces which.
        step->migrateFromHosts(parms->fromHostList);
        step->migrateToHosts(parms->toHostList);
        step->migrateReservationId(parms->reservationId.c_str());
        // The flag is what turns away a second order and what processMigrateEnd checks before it
        // does anything. It is set under the same lock as the hosts, so that no one sees one
        // without the other.
        step->taskMigrationInProgress(1);
        cm::thecm->enqueue_migrating_step(step);
    }
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    cm::thecm->unlockQueues(ORDER_FN);

    switch (outcome) {
        case Outcome::FILED:
            // Set before the thread is tapped, so that the woken pass finds the queue marked as
            // changed.
            cm::thecm->inbound_updated_queue = 1;
            cm::thecm->tapNegotiatorThread();
            break;
        case Outcome::MIGRATING:
            dprintfx(DBG_ALWAYS,
                     "%s: Step %s is migrating already; the migrate order from %s is ignored.\n",
                     ORDER_FN, step->id(), CmdUser.c_str());
            break;
        case Outcome::NOT_RUNNING:
            dprintfx(DBG_ALWAYS, "%s\n", withoutFinalNewline(refusal.c_str()).c_str());
            sendRefusal(id, refusal, schedd_host);
            break;
    }
    // The step's id is still read in the switch above, so the reference is given up last.
    step->rel_ref(ORDER_FN);
}

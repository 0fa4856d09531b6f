/*
 * Checks a wall-clock report against the step it names and turns an accepted one into an order to
 * the step's first machine. readRequest reads the id and the type; act does the check and the
 * marking under the step's lock, answers the sender, and last calls sendLimit. The reference from
 * the look-up keeps the step alive through all of act, beyond the release of its lock.
 */
#include "cm/daemon/CollectorCmdStepLimit.h"

#include <cerrno>

#include "cm/core/cm.h"
#include "cm/daemon/StepLimitOrder.h"
#include "cm/machine/cmMachine.h"
#include "cm/step/cmStep.h"
#include "common/StepLimitOutboundTransaction.h"
#include "lib/config/Machine.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/LockTrace.h"

bool StepLimitInboundTransaction::senderRuns(cmStep *step) {
    if (machine == nullptr) return false;
    // The walk is bounded by the node count and by the slots of the array, so the larger of the
    // two never leads past the other: with 4 nodes and 2 slots only entries 0 and 1 are read.
    // Empty slots are passed over.
    for (int i = 0; i < step->num_nodes && i < step->run_mach_slots; i++)
        if (step->run_mach[i] != nullptr &&
            Machine::nameCompare(step->run_mach[i]->name(), machine->name()) == 0)
            return true;
    return false;
}

void StepLimitInboundTransaction::sendLimit(cmMachine *first) {
    // The sender runs the step, so it has machines; the first one may have
    // gone from the record all the same.
    if (first == nullptr) {
        dprintfx(DBG_ALWAYS, "StepLimit: Step %s has no first machine; no limit order is sent.\n",
                 step_id.c_str());
        return;
    }
    // The line of a sent order names the hard queue, whichever the limit.
    int type = limit_type == StepLimitOutboundTransaction::HARD_LIMIT
                   ? StepLimitOutboundTransaction::HARD_LIMIT
                   : StepLimitOutboundTransaction::SOFT_LIMIT;
    // Only the exact hard value is sent as hard. A report with type 7, for example, goes out as
    // SOFT_LIMIT, in line with act, which marks the step soft-expired for every type but hard.
    if (!queueStepLimitOrder("WallClockHardQueue", first, step_id, type))
        dprintfx(DBG_ALWAYS, "StepLimit: the order for step %s could not be queued to %s.\n",
                 step_id.c_str(), first->name());
}

int StepLimitInboundTransaction::readRequest() {
    if (stream->route(step_id) <= 0)
        return unreadable(DBG_ALWAYS, "StepLimit: Cannot read Step id. errno = %d\n", errno);
    dprintfx(DBG_TRANSACTION, "@@@ StepLimit %s\n", step_id.c_str());
    if (stream->route(limit_type) <= 0)
        return unreadable(DBG_ALWAYS, "StepLimit: Cannot read limit_type. errno = %d\n", errno);
    return 1;
}

void StepLimitInboundTransaction::act() {
    msg_limit_type = StepLimitOutboundTransaction::kindText(limit_type);
    dprintfx(DBG_DETAIL,
             "StepLimit: received StepLimit transaction of type \"%s\" from startd for step %s.\n",
             msg_limit_type.c_str(), step_id.c_str());

    cmStep *step = cm::thecm->global_steppath.find_r(&step_id);
    if (step == nullptr)
        dprintfx(DBG_ALWAYS, "Step %s not found by StepLimit command.\n", step_id.c_str());
    bool accepted = false;
    cmMachine *first = nullptr;
    if (step != nullptr) {
        ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
        // Only an execution daemon that runs the step may have its limit
        // enforced.
        accepted = senderRuns(step);
        if (accepted) {
            if (limit_type != StepLimitOutboundTransaction::HARD_LIMIT)
                step->soft_wall_clock_limit_expired = 1;
            first = step->first_run_mach;
        }
        // The lock is given back before the answer and the order are sent, so the network does not
        // delay others that need the step.
        ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
        if (!accepted)
            dprintfx(DBG_ALWAYS, "StepLimit: %s does not run step %s; the report is refused.\n",
                     machine != nullptr ? machine->name() : "an unknown machine", step_id.c_str());
    }
    // An unknown step and a sender that does not run the step both get 0. The result of send_ack
    // is reduced to 1 or 0 for errorCode.
    errorCode = send_ack(accepted ? 1 : 0) > 0 ? 1 : 0;
    if (!errorCode) dprintfx(DBG_ALWAYS, "StepLimit: Can't send ack. errno = %d\n", errno);
    // This depends on the check alone: the order goes out even when the answer could not be sent.
    if (accepted) {
        dprintfx(DBG_ALWAYS, "Step %s exceeded the %s limit\n", step_id.c_str(),
                 msg_limit_type.c_str());
        sendLimit(first);
    }
    // act has no early return, so the reference from find_r is given back here whatever the
    // outcome.
    if (step != nullptr) step->rel_ref(__PRETTY_FUNCTION__);
}

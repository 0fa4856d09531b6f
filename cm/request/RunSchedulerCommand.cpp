/*
 * Checks a request for an immediate negotiation pass, answers it, and then posts the event that
 * wakes the negotiation. The requester's rights are tested before the configured interval, so
 * someone who is no administrator gets that refusal whatever the interval is.
 */
#include "cm/request/RunSchedulerCommand.h"

#include "cm/core/cm.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"

namespace {

const char *const DO_COMMAND = "virtual void RunSchedulerInboundTransaction::do_command()";

}  // namespace

int RunSchedulerInboundTransaction::readRequest() {
    record = std::make_unique<CmdParms>(CmdParms::CMD_FROM_USER);
    Element *e = record.get();
    if (!Element::route_decode(*stream, e))
        return unreadable(DBG_ALWAYS, "%s: The RunScheduler request record cannot be read.\n",
                          DO_COMMAND);
    dprintfx(DBG_TRANSACTION, "@@@ RunScheduler\n");
    return 1;
}

void RunSchedulerInboundTransaction::act() {
    // The record is moved out, so it lives only as long as this call.
    std::unique_ptr<CmdParms> p = std::move(record);
    // A refusal leaves the requester unverified, so the administrator test
    // below refuses too.
    if (!initialize_for_usercommand(p.get()))
        dprintfx(DBG_ALWAYS, "%s: Error found processing RunSchedulerCommand.\n", DO_COMMAND);
    cm *process = cm::thecm;
    int result = 0;
    if (!stream->isZorvaneAdministrator()) {
        dprintfx(DBG_ALWAYS, "%s: %s has no permissions to issue RunScheduler command\n",
                 DO_COMMAND, stream->userName());
        result = RUN_SCHEDULER_NOT_ADMINISTRATOR;
    } else {
        // The configuration lock is held just long enough to copy the interval, so it is not held
        // while logging or sending the reply.
        ZvNetProcess::lockConfigRead();
        int max_delay = process->MaxCMInterval;
        ZvNetProcess::unlockConfig();
        if (max_delay != 0) {
            dprintfx(DBG_ALWAYS,
                     "%s: Negotiator interval must be zero to issue RunScheduler command\n",
                     DO_COMMAND);
            result = RUN_SCHEDULER_INTERVAL_SET;
        }
    }
    // The reply goes out before the event is posted. A failed send is recorded in errorCode but
    // does not stop an accepted request from starting the negotiation.
    errorCode = send_ack(result) > 0;
    if (result != 0) return;
    dprintfx(DBG_SCHEDULE, "%s: Posting event to do negotiation.\n", DO_COMMAND);
    cm::requestNegotiation();
}

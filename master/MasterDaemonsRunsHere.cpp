/*
 * Builds the report from two ints given at creation and sends them as one record, stopping at the
 * first value that cannot be sent.
 */
#include "master/MasterDaemonsRunsHere.h"

#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/fwork/ZvStream.h"

SendCMDaemonsRunsHereOutboundTransaction::SendCMDaemonsRunsHereOutboundTransaction(int startd,
                                                                                   int schedd)
    : OutboundTransAction(SendDaemonsRunsHereCmd, SockStream),
      startd_runs(startd),
      schedd_runs(schedd) {
    origin(ZV_XactMaster);
    destination(ZV_XactCM);
}

void SendCMDaemonsRunsHereOutboundTransaction::do_command() {
    stream->encode();
    // route returns zero on failure, so errorCode is nonzero when all went well. After a failure
    // the record is left without its end.
    errorCode = stream->route(startd_runs);
    if (!errorCode) {
        dprintfx(DBG_ALWAYS, "Cannot send startd_runs_here to Negotiator\n");
        return;
    }
    // The peer reads by position, so this order must not change.
    errorCode = stream->route(schedd_runs);
    if (!errorCode) {
        dprintfx(DBG_ALWAYS, "Cannot send schedd_runs_here to Negotiator\n");
        return;
    }
    errorCode = stream->endofrecord(TRUE);
}

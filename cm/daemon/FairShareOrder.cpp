/*
 * Sends one fair-share order to a job-queue daemon and, for a save order, the restored table
 * behind it. Once enqueued has noted the peer's name, do_command writes the order, the table if
 * there is one and the record end, then waits for the daemon's answer. errorCode is the outcome of
 * the attempt, and 0 means it failed and may be resent. The table is merged into the central one
 * only after the daemon has answered 0, so a failed attempt leaves the central data as it was.
 */
#include "cm/daemon/FairShareOrder.h"

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/MachineQueue.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/ZV_Specification.h"

FairShareOrderOutboundTransaction::FairShareOrderOutboundTransaction(int order,
                                                                     FairShareHashtable *table)
    : OutboundTransAction(FairShareOrderCmd, SockStream),
      fair_share_order(order),
      restore_table(table) {
    origin(ZV_XactCM);
    destination(ZV_XactSchedd);
}

FairShareOrderOutboundTransaction::~FairShareOrderOutboundTransaction() {
    delete restore_table;
}

void FairShareOrderOutboundTransaction::enqueued(MachineQueue *q) {
    target = q->peerName();
}

void FairShareOrderOutboundTransaction::do_command() {
    const char *fn = __PRETTY_FUNCTION__;
    const char *host = target.c_str();
    const char *order_name = FairShare::fair_share_orders(fair_share_order);
    dprintfx(DBG_FAIRSHARE, "FAIRSHARE: %s: Send Fair Share order %s to Schedd %s.\n", fn,
             order_name, host);
    stream->encode();
    errorCode = stream->route(fair_share_order);
    if (!errorCode) {
        dprintfx(DBG_ALWAYS,
                 "FAIRSHARE_WARNING: %s: Failed to send fair_share_order %s to Schedd %s.\n", fn,
                 order_name, host);
        return;
    }
    const bool restore = fair_share_order == FairShare::FAIR_SHARE_SAVE;
    if (restore) {
        const char *table = restore_table != nullptr ? restore_table->name.c_str() : "";
        dprintfx(DBG_FAIRSHARE, "FAIRSHARE: %s: Sending %s to Schedd %s.\n", fn, table, host);
        // A save order without a table leaves rc at 0 and so ends as a failed attempt below. Past
        // that check a restore implies a non-null restore_table, which the later uses of it rely
        // on.
        int rc = restore_table != nullptr ? stream->route(restore_table->name) : 0;
        if (rc) {
            dprintfx(DBG_ROUTING, "%s: Routed %s (%ld) in %s\n", dprintf_command(), "table_name",
                     static_cast<long>(ZV_VarFairShareHashtableName), fn);
            rc = restore_table->routeFastPath(*stream, fn);
        } else {
            dprintfx(DBG_ALWAYS, 33, 2, "%1$s: Failed to route %2$s (%3$ld) in %4$s\n",
                     dprintf_command(), specification_name(ZV_VarFairShareHashtableName),
                     static_cast<long>(ZV_VarFairShareHashtableName), fn);
        }
        if (!rc) {
            // The daemon would take half a table: the attempt fails.
            errorCode = 0;
            dprintfx(DBG_ALWAYS,
                     "FAIRSHARE_WARNING: %s: Failed to send objects in %s to Schedd %s.\n", fn,
                     table, host);
            return;
        }
    }
    // Ends the record and sends it on; otherwise the daemon could still be waiting for the rest of
    // the order while this side waits for its answer.
    errorCode = stream->endofrecord(TRUE);
    if (!errorCode) {
        dprintfx(DBG_ALWAYS, "FAIRSHARE_WARNING: %s: Error routing endofrecord to %s.\n", fn, host);
        return;
    }
    int ack = -1;
    if (receive_ack(ack) <= 0) {
        errorCode = 0;
        dprintfx(DBG_ALWAYS, "FAIRSHARE_WARNING: %s: Error receiving ack from Schedd %s.\n", fn,
                 host);
        return;
    }
    // A refusal still counts as delivered: errorCode keeps the nonzero value from endofrecord, so
    // an answer of 1, say, skips the merge without failing the attempt.
    if (ack != 0) {
        if (restore)
            dprintfx(DBG_ALWAYS,
                     "FAIRSHARE_WARNING: %s: Schedd %s answered %d to order %s; the data in %s is "
                     "not merged.\n",
                     fn, host, ack, order_name, restore_table->name.c_str());
        return;
    }
    dprintfx(DBG_FAIRSHARE, "FAIRSHARE: %s: %s order received by Schedd %s.\n", fn, order_name,
             host);
    if (restore && cm::thecm != nullptr && cm::thecm->globalCMFairShareHashtable != nullptr)
        cm::thecm->globalCMFairShareHashtable->receiveNewData(target, restore_table,
                                                              "FairShareOrderOutboundTransaction");
}

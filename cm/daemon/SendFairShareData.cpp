/*
 * Takes in a fair-share table from a job-queue daemon, answers the daemon and merges the table
 * into the central one. readRequest builds the table and notes in received_whole whether name and
 * contents both arrived; it returns 1 even after a failure, leaving the outcome to that flag. act
 * depends on readRequest having run first, because it uses the table's name without a null check.
 * It sends its answer before it decides whether to merge.
 */
#include "cm/daemon/SendFairShareData.h"

#include "cm/core/cm.h"
#include "cm/fairshare/cmFairShare.h"
#include "lib/config/Machine.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/ZV_Specification.h"

namespace {
const char *const FN = "virtual void SendFairShareDataInboundTransaction::do_command()";
const char *const LABEL = "SendFairShareDataInboundTransaction";
}  // namespace

SendFairShareDataInboundTransaction::~SendFairShareDataInboundTransaction() {
    delete dataFromSchedd;
}

int SendFairShareDataInboundTransaction::readRequest() {
    schedd_machine_name = machine->name();
    dprintfx(DBG_ALWAYS | DBG_TRANSACTION, "@@@ sendFairShareData machine %s\n",
             schedd_machine_name.c_str());
    string table_name;
    const int named = stream->route(table_name);
    if (named) {
        dprintfx(DBG_ROUTING, "%s: Routed %s (%ld) in %s\n", dprintf_command(), "table_name",
                 static_cast<long>(ZV_VarFairShareHashtableName), FN);
    } else {
        dprintfx(DBG_ALWAYS | DBG_NOHEADER, 33, 2, "%1$s: Failed to route %2$s (%3$ld) in %4$s\n",
                 dprintf_command(), specification_name(ZV_VarFairShareHashtableName),
                 static_cast<long>(ZV_VarFairShareHashtableName), FN);
    }
    string full_name("CM::");
    full_name += table_name;
    // Created even when the name could not be read, since act takes the name for its log lines
    // from this object.
    dataFromSchedd = new FairShareHashtable(full_name.c_str());
    // The && skips the contents once the name has failed, so a broken stream is not read further.
    received_whole = named && dataFromSchedd->routeFastPath(*stream, LABEL);
    return 1;
}

void SendFairShareDataInboundTransaction::act() {
    const bool on = FairShare::isOn();
    int ack = on ? FairShare::fair_share_interval() : 0;
    const char *host = schedd_machine_name.c_str();
    const char *table = dataFromSchedd->name.c_str();
    if (!received_whole) {
        dprintfx(DBG_ALWAYS, "FAIRSHARE_WARNING: %s: Failed to receive data in %s from %s.\n", FN,
                 table, host);
        // Replaces whichever value was chosen above: an unreadable table is answered -1 whether
        // fair share is on or off.
        ack = -1;
    }
    dprintfx(DBG_FAIRSHARE, "FAIRSHARE: %s: Send ack=%d to %s\n", FN, ack, host);
    // Sent ahead of the merge, so the answer tells the daemon nothing about how the merge went.
    send_ack(ack);
    if (!on) {
        dprintfx(
            DBG_ALWAYS,
            "FAIRSHARE_WARNING: %s: Data in %s from %s is rejected as Fair Share Scheduling is "
            "not on.\n",
            FN, table, host);
        return;
    }
    // Part of a table would count the daemon's usage short.
    if (!received_whole) {
        dprintfx(DBG_ALWAYS,
                 "FAIRSHARE_WARNING: %s: Data in %s from %s is not merged as it was not received "
                 "whole.\n",
                 FN, table, host);
        return;
    }
    // The table stays owned by this transaction, whose destructor deletes it.
    cm::thecm->globalCMFairShareHashtable->receiveNewData(schedd_machine_name, dataFromSchedd,
                                                          LABEL);
}

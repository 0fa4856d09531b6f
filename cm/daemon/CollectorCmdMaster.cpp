/*
 * Exchanges two notices with the master daemon: an outbound one that is an empty record, and an
 * inbound one naming a host, which is passed to resdChange. run wraps the inbound transaction in a
 * read hold of the Configuration Lock; act swaps that hold for a write one and back, so that run's
 * final unlock matches.
 */
#include "cm/daemon/CollectorCmdMaster.h"

#include "cm/daemon/CollectorCmdRoles.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/CommandDriver.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZV_RouteDaemon.h"
#include "lib/fwork/ZvNetProcess.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/Thread.h"

CMnotifyTxOut::CMnotifyTxOut() : OutboundTransAction(CMnotifyCmd, SockStream) {
    origin(ZV_XactCM);
    destination(ZV_XactMaster);
}

void CMnotifyTxOut::set_thread_control() {
    Thread::loseControl();
}

void CMnotifyTxOut::do_command() {
    errorCode = stream->endofrecord(TRUE);
}

int RESDnotifyInboundTransaction::run(ZvStream &s, Machine *m, void *parm) {
    ZvNetProcess::lockConfigRead();
    int rc = CommandDriver<RESDnotifyInboundTransaction>::run(s, m, parm);
    ZvNetProcess::unlockConfig();
    return rc;
}

int RESDnotifyInboundTransaction::commandFilter() {
    if (isManagerMachine(machine)) return 0;
    return refuseForRole(machine, RESDnotifyCmd, "manager machine");
}

int RESDnotifyInboundTransaction::readRequest() {
    dprintfx(DBG_TRANSACTION, "@@@ RESDnotifyInboundTransaction\n");
    if (stream->route(name) > 0) return 1;
    return unreadable(DBG_ALWAYS, "RESD_NOTIFY: Can't receive RESD name from master.\n");
}

void RESDnotifyInboundTransaction::act() {
    dprintfx(DBG_ALWAYS, "RESDnotify resmgr %s\n", name.c_str());
    ZvNetProcess *process = ZvNetProcess::theZvNetProcess;
    // Returning here leaves the read hold in place for run to release.
    if (process == nullptr) return;
    // The read hold goes first, since a write request would wait for it. Another thread may get
    // the lock in the gap.
    ZvNetProcess::unlockConfig();
    ZvNetProcess::lockConfigWrite();
    process->resdChange(string(name));
    ZvNetProcess::unlockConfig();
    ZvNetProcess::lockConfigRead();
}

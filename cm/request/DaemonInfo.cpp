#include "cm/request/DaemonInfo.h"

#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"

DaemonInfoInboundTransaction::DaemonInfoInboundTransaction(ZvStream &s, Machine *m)
    : UserCommand(s, m) {}

DaemonInfoInboundTransaction::~DaemonInfoInboundTransaction() {}

int DaemonInfoInboundTransaction::readRequest() {
    dprintfx(DBG_TRANSACTION, "@@@ DaemonInfo\n");
    qu_parms = std::make_unique<QueryParms>(CmdParms::CMD_FROM_USER);
    Element *e = qu_parms.get();
    errorCode = Element::route_decode(*stream, e);
    if (!errorCode)
        return unreadable(DBG_ALWAYS, "DAEMON_INFO: Cannot receive command parameters.\n");
    return 1;
}

void DaemonInfoInboundTransaction::act() {
    // Nothing goes back: a refusal is a log line only.
    if (!initialize_for_usercommand(qu_parms.get()) || !isAdministrator(CmdUser)) {
        dprintfx(DBG_ALWAYS, "DAEMON_INFO: %s is not a Zorvane administrator.\n",
                 CmdUser.empty() ? "An unverified requester" : CmdUser.c_str());
        return;
    }
    if (!(qu_parms->flag & QUERY_PERF)) {
        dprintfx(DBG_ALWAYS, "DAEMON_INFO: Request for unknown data type.\n");
        return;
    }
    dprintfx(DBG_ALWAYS, "DAEMON_INFO: Got request for daemon info.\n");
    PreemptResourcesTracker::printAnalysis();
    JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();
    collection->locsemread();
    collection->print();
    collection->unlocksem();
    PreemptResourcesTracker::printGlobalStepPath();
    PreemptResourcesTracker::printInventory();
}

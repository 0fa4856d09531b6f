/*
 * Treats the start of a transaction as a sign of life from the sending machine and marks its
 * daemon up, after the base class has logged it.
 */
#include "cm/InboundScheddTransAction.h"

#include "cm/cmMachine.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/RouteWord.h"
#include "lib/fwork/ZvExcept.h"

void InboundScheddTransAction::log_trans_start() {
    InboundTransAction::log_trans_start();
    if (machine == nullptr) ZVEXCEPT("InboundScheddTransAction created with zvmachine NULL.");
    cmMachine *m = dynamic_cast<cmMachine *>(machine);
    if (m == nullptr || m->get_schedd_fenced()) return;
    int code = zv_route_code(routeFlag());
    // Both ends are included: 174 and 179 stop here, while 7, a new job list, goes on to
    // schedd_up.
    if (code >= RemoteJobRejectedCmd && code <= RemoteJobStartingCmd) return;
    m->schedd_up();
}

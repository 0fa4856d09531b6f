// The master's report of which daemons run on its machine.
#include "cm/daemon/DaemonsRunsHereTransaction.h"
#include "lib/config/ZvMachine.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"
#include "lib/thread/LockTrace.h"

int SendCMDaemonsRunsHereInboundTransaction::readRequest() {
    dprintfx(DBG_TRANSACTION, "@@@ SendDaemonsRunsHere\n");
    // What arrived is stored, also when the second value is missing.
    got_startd = stream->route(startd_runs_here) > 0;
    got_schedd = stream->route(schedd_runs_here) > 0;
    return 1;
}

void SendCMDaemonsRunsHereInboundTransaction::act() {
    if (!got_startd)
        dprintfx(DBG_ALWAYS, "Could not receive startd_runs_here from %s\n", machine->name());
    if (!got_schedd)
        dprintfx(DBG_ALWAYS, "Could not receive schedd_runs_here from %s\n", machine->name());
    errorCode = got_schedd ? 1 : 0;
    Machine *found = Machine::find_machine(machine->name());
    ZvMachine *m = dynamic_cast<ZvMachine *>(found);
    // Only a machine of the configuration in force.
    if (m == nullptr || !m->isCurrent()) {
        dprintfx(DBG_ALWAYS, "Cannot find machine %s to set startd/schedd runs here!\n",
                 machine->name());
        if (found != nullptr) found->rel_ref(nullptr);
        return;
    }
    // A value that did not arrive is not one the master sent: the stored
    // one stays.
    ZV_MACHINE_LOCK_WRITE(m->machineLock(), m->name());
    if (got_startd) m->set_startd_runs_here(startd_runs_here);
    if (got_schedd) m->set_schedd_runs_here(schedd_runs_here);
    ZV_MACHINE_LOCK_RELEASE(m->machineLock(), m->name());
    found->rel_ref(nullptr);
}

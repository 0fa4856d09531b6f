// A machine's daemons declared down by the central manager.
#include "cm/cmMachine.h"
#include "lib/fwork/Debug.h"

void cmMachine::schedd_down() {
    if ((machine_flags & SCHEDD_UP) == 0) return;
    dprintfx(DBG_ALWAYS, "Schedd on machine %s is down\n", name());
    machine_flags &= ~SCHEDD_CONNECTED;
    dprintfx(DBG_ALWAYS,
             "cmMachine::schedd_down: moving the steps of the job-queue daemon on %s is not built "
             "yet; they stay where they are.\n",
             name());
}

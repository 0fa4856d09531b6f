// The daemons' start and stop, until the supervision of the daemons is
// built: each refuses and says so.
#include "lib/fwork/Debug.h"
#include "master/Master.h"

void Master::moveDaemons() {
    dprintfx(DBG_ALWAYS, "Master::moveDaemons is not built yet; no daemon is started.\n");
}

void Master::terminateDaemons() {
    dprintfx(DBG_ALWAYS, "Master::terminateDaemons is not built yet; no daemon is stopped.\n");
}

void Master::setRestartTimerInterval(int ms) {
    dprintfx(DBG_ALWAYS,
             "Master::setRestartTimerInterval is not built yet; the restart interval %d ms is "
             "not set.\n",
             ms);
}

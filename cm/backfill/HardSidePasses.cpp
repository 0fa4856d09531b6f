// The cycle's passes that come with their own subsystems: each says once
// that it is not built yet and leaves its steps where they are.
#include "cm/backfill/Hard.h"
#include "lib/fwork/Debug.h"

void Hard::notBuiltOnce(const char *text) {
    {
        StdMutexLock hold(told_mtx);
        if (!told.insert(text).second) return;
    }
    dprintfx(DBG_ALWAYS, "%s\n", text);
}

bool Hard::do_dispatching_reservation(time_t & /*deadline*/) {
    notBuiltOnce(
        "Hard::do_dispatching_reservation: the reservation pass is not built yet; no step bound "
        "to a reservation is dispatched.");
    return false;
}

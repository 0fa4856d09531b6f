// Deferred reconfiguration between negotiation passes.
#include "cm/cm.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"

// The deferred re-read comes with reconfiguration; a request stays flagged
// for it.
bool cm::performPendingReconfig() {
    ZV_LOCK_READ(_reconfig_flag_lock, "_reconfig_flag_lock");
    bool requested = _reconfig_flag;
    ZV_LOCK_RELEASE(_reconfig_flag_lock, "_reconfig_flag_lock");
    if (requested)
        dprintfx(DBG_ALWAYS,
                 "cm::performPendingReconfig is not built yet; the requested reconfiguration "
                 "does not run.\n");
    return false;
}

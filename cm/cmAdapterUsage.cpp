/*
 * Answers an adapter check with 0 and a log line, without reading any of its arguments.
 */
#include "cm/cm.h"
#include "lib/fwork/Debug.h"

int cm::check_adapter_usage(cmStep *, Node *, Machine_Allocation *, ZvAdapter::_can_service_when,
                            int) {
    dprintfx(DBG_ALWAYS, "%s: the adapter check is not built yet; no adapter serves.\n",
             __PRETTY_FUNCTION__);
    return 0;
}

#include "master/RestartTimer.h"

#include "lib/fwork/Debug.h"

void RestartTimer::IntervalAction() {
    dprintfx(DBG_DETAIL, "Entering RestartTimer::IntervalAction \n");
    table.decrementRestartCounts();
}

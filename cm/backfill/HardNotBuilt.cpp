// The cycle's parts that come with their own subsystems say once that they
// are not built yet.
#include "cm/backfill/Hard.h"
#include "lib/fwork/Debug.h"

void Hard::notBuiltOnce(const char *text) {
    {
        StdMutexLock hold(told_mtx);
        if (!told.insert(text).second) return;
    }
    dprintfx(DBG_ALWAYS, "%s\n", text);
}

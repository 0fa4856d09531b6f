#include "cm/halvex/cmHxBlockManager.h"
#include "lib/fwork/Debug.h"

// Reading the blocks back needs the Halvex control system, which this
// manager does not reach yet.
void cmHxBlockManager::garbageCollector() {
    dprintfx(DBG_ALWAYS,
             "%s: the clean-up of free Halvex blocks is not built; no block was removed.\n",
             __PRETTY_FUNCTION__);
}

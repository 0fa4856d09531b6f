// Placeholder until adding, moving and removing virtual spaces is built:
// each refuses and says so.
#include "cm/backfill/Hard.h"
#include "lib/fwork/Debug.h"

namespace {
void notBuilt(const char *what) {
    dprintfx(DBG_ALWAYS, "%s is not built yet.\n", what);
}
}  // namespace

int Hard::addVirtualSpace(time_t) {
    notBuilt(__PRETTY_FUNCTION__);
    return -1;
}
int Hard::moveVirtualSpace(int, time_t) {
    notBuilt(__PRETTY_FUNCTION__);
    return -1;
}
bool Hard::removeVirtualSpace(int) {
    notBuilt(__PRETTY_FUNCTION__);
    return false;
}
bool Hard::isEmptyVirtualSpace(int) {
    notBuilt(__PRETTY_FUNCTION__);
    return false;
}
int Hard::computeLastInterferingVirtualSpace_coschedule(cmJob *) {
    notBuilt(__PRETTY_FUNCTION__);
    return 0;
}

// Placeholder until the reservation overlap walks are built.
#include "cm/backfill/Hard.h"
#include "lib/fwork/Debug.h"

namespace {
void notBuilt(const char *what) {
    dprintfx(DBG_ALWAYS, "%s is not built yet.\n", what);
}
}  // namespace

void Hard::checkReservationOverlap(time_t, time_t, string *, BitArray &) {
    notBuilt(__PRETTY_FUNCTION__);
}
bool Hard::checkReservationOverlapDownNode(time_t, time_t, string *, Vector<string> &) {
    notBuilt(__PRETTY_FUNCTION__);
    return true;
}
void Hard::checkHalvexReservationOverlap(time_t, time_t, string *, std::vector<cmReservation *> &) {
    notBuilt(__PRETTY_FUNCTION__);
}

// Placeholder until the coscheduled assignment, the check of assigned
// machines and the completion of usage data at job start are built.
#include "cm/backfill/Hard.h"
#include "lib/fwork/Debug.h"

namespace {
void notBuilt(const char *what) {
    dprintfx(DBG_ALWAYS, "%s is not built yet.\n", what);
}
}  // namespace

void Hard::virtual_assign_step(cmStep *, Accumulator *) {
    notBuilt(__PRETTY_FUNCTION__);
}
void Hard::virtual_unassign_step(cmStep *) {
    notBuilt(__PRETTY_FUNCTION__);
}
bool Hard::verify_assigned_resources(cmStep *) {
    notBuilt(__PRETTY_FUNCTION__);
    return false;
}
int Hard::completeUsageDataForJobStart(cmStep *) {
    notBuilt(__PRETTY_FUNCTION__);
    return -1;
}

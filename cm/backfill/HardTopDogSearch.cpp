// Placeholder until the top-dog start search is built: no step gets a
// future start.
#include "cm/backfill/Hard.h"
#include "lib/fwork/Debug.h"

namespace {
void notBuilt(const char *what) {
    dprintfx(DBG_ALWAYS, "%s is not built yet.\n", what);
}
}  // namespace

TopDog *Hard::compute_top_dog_start_time(cmStep *) {
    notBuilt(__PRETTY_FUNCTION__);
    return nullptr;
}
time_t Hard::compute_top_dog_search_interval(ClusterAvailabilityVSpace &) {
    notBuilt(__PRETTY_FUNCTION__);
    return 0;
}
void Hard::searchTopDogInterfereResources(ClusterAvailabilityVSpace &, std::vector<time_t> &,
                                          time_t, time_t) {
    notBuilt(__PRETTY_FUNCTION__);
}

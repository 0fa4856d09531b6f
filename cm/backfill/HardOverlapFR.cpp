// The floating-resource overlap test of the backfill scheduler, as far as
// the planning timeline is built: it cannot yet say that a request fits.
#include "cm/backfill/Hard.h"
#include "lib/fwork/Debug.h"

std::atomic<bool> Hard::overlapFRAnswer{true};

namespace {
std::mutex last_list_lock;
Hard::FRList last_list;  // guarded by last_list_lock
std::atomic<bool> told{false};
}  // namespace

bool Hard::checkOverlapFR(time_t, time_t, const char *, const FRList &list) {
    {
        std::lock_guard<std::mutex> hold(last_list_lock);
        last_list = list;
    }
    if (!told.exchange(true))
        dprintfx(DBG_ALWAYS,
                 "Hard::checkOverlapFR: the floating-resource timeline is not built yet; a step "
                 "requesting scheduled floating resources is taken to overlap.\n");
    return overlapFRAnswer.load();
}

Hard::FRList Hard::lastOverlapFRList() {
    std::lock_guard<std::mutex> hold(last_list_lock);
    return last_list;
}

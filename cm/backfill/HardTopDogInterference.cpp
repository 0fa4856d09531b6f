// The reservations in the way of a top dog: every reservation (or
// occurrence) that takes resources within a search window becomes a
// container of the availability space, and its set-up begin a time at which
// the search cuts its sub-intervals.
#include "cm/backfill/ClusterAvailabilitySpace.h"
#include "cm/backfill/Hard.h"
#include "cm/backfill/ResourceUpdatingContainer.h"
#include "cm/core/cm.h"
#include "cm/reservation/cmReservation.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/reservation/RecurringSchedule.h"
#include "lib/reservation/ReservationCodes.h"
#include "lib/thread/LockTrace.h"

namespace {

const char *const PATH_LOCK = "global_reservation_path.lock";

// Only the current occurrence has an object of its own; a later one begins
// setting up the cluster's set-up time before its start.
time_t clusterSetupTime() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    return cluster != nullptr ? cluster->get_reservation_setup_time() : 0;
}

bool interrupted(Reservation *r, int occurrence) {
    SimpleVector<int> &removed = r->getInterruptedOccurrences();
    for (int i = 0; i < removed.size(); i++)
        if (removed[i] == occurrence) return true;
    return false;
}

// The container of a reservation from begin to end, unless the space holds
// it at begin already (position 0 too). occurrence -1 logs the form of a
// reservation without occurrences.
void addContainer(const char *function, ClusterAvailabilityVSpace &cas, cmReservation *r,
                  int occurrence, time_t begin, time_t end) {
    const string id(r->getReservationID());
    const bool there = cas.findCMReservationContainer(begin, id) >= 0;
    const char *what = there ? "already" : "add";
    if (occurrence >= 0)
        dprintfx(DBG_SCHEDULE,
                 "%s::Reservation %s occurrence %d setup begin at %d end at %d %s into "
                 "ClusterAvailabilityVSpace.\n",
                 function, id.c_str(), occurrence, static_cast<int>(begin), static_cast<int>(end),
                 what);
    else
        dprintfx(DBG_SCHEDULE,
                 "%s::Reservation %s setup begin at %d end at %d %s into "
                 "ClusterAvailabilityVSpace.\n",
                 function, id.c_str(), static_cast<int>(begin), static_cast<int>(end), what);
    if (!there)
        cas.addResourceContainer(new ResourceUpdatingCMReservationContainer(end, begin, id));
}

void scanRecurring(const char *function, ClusterAvailabilityVSpace &cas, cmReservation *r,
                   std::vector<time_t> &times, time_t from, time_t to) {
    RecurringSchedule *schedule = r->getRecurringSchedule();
    Reservation *current = r->getFirstOccurrence();
    const int f0 = current != nullptr ? current->getOccurrenceID() : -1;
    int first = schedule->getFirstIncludeInterruptID(from, r->getReservationExpiration(),
                                                     r->getReservationDuration());
    // A current occurrence past waiting holds its resources already.
    if (f0 != -1 && first == f0 && current->getReservationStatus() != RESERVATION_WAITING)
        first = f0 + 1;
    const int last = schedule->getLastInterruptID(to, r->getReservationExpiration(),
                                                  r->getReservationSetupTime());
    if (first == -1 || last == -1 || first > last) return;
    for (int o = first; o <= last; o++) {
        if (interrupted(r, o)) continue;
        time_t begin;
        time_t end;
        if (o == f0) {
            begin = current->getReservationSetupBeginTime();
            end = current->getReservationEndTime();
        } else {
            const time_t start = schedule->timeAtIndex(o);
            begin = start - clusterSetupTime();
            end = start + r->getReservationDuration();
        }
        times.push_back(begin);
        addContainer(function, cas, r, o, begin, end);
    }
}

void scanSingle(const char *function, ClusterAvailabilityVSpace &cas, cmReservation *r,
                std::vector<time_t> &times, time_t from, time_t to) {
    if (r->isFlexibleReservation() && r->getReservationStartTime() == -1) {
        dprintfx(DBG_RESERVATION, "%s: Flexible Reservation %s with no start time. Skipping VS. \n",
                 function, r->getReservationID());
        return;
    }
    const reservation_state_code state = r->getReservationStatus();
    if (state == RESERVATION_SETUP || state == RESERVATION_ACTIVE) return;
    const time_t begin = r->getReservationSetupBeginTime();
    const time_t end = r->getReservationEndTime();
    if (to <= begin || from >= end) return;
    times.push_back(begin);
    addContainer(function, cas, r, -1, begin, end);
}

}  // namespace

void Hard::searchTopDogInterfereResources(ClusterAvailabilityVSpace &cas,
                                          std::vector<time_t> &times, time_t from, time_t to) {
    BTreeManager<cmReservation, string> &path = cm::thecm->global_reservation_path;
    ZV_LOCK_READ(path.lock, PATH_LOCK);
    BT_Path::Level level;
    for (cmReservation *r = path.first(level); r != nullptr; r = path.next(level)) {
        const reservation_state_code state = r->getReservationStatus();
        if (state == RESERVATION_ACTIVE_SHARED || state == RESERVATION_CANCEL ||
            state == RESERVATION_COMPLETE)
            continue;
        if (r->isRecurringReservation())
            scanRecurring(__PRETTY_FUNCTION__, cas, r, times, from, to);
        else
            scanSingle(__PRETTY_FUNCTION__, cas, r, times, from, to);
    }
    ZV_LOCK_RELEASE(path.lock, PATH_LOCK);
}

/*
 * Orders reservations for the indexes and queues, and answers whether a reservation occupies a
 * span of time. The time comparators share one template that picks a stamp and breaks ties by
 * identifier. The overlap tests dismiss a holder whose state holds nothing and then differ in the
 * span they use: actual start to actual end for machines, set-up begin to end for floating
 * resources and Halvex blocks. Only the floating-resource test walks the recurrence schedule for
 * later occurrences.
 */
#include "cm/reservation/cmReservation.h"

#include <cstdint>

#include "cm/machine/cmMachine.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/util/CString.h"

int reservation_id_compare(void *in_tree, void *id) {
    return strcmpx(static_cast<Reservation *>(in_tree)->getReservationID(),
                   static_cast<string *>(id)->c_str());
}

int reservation_compare(void *in_tree, void *other) {
    return strcmpx(static_cast<Reservation *>(in_tree)->getReservationID(),
                   static_cast<Reservation *>(other)->getReservationID());
}

namespace {

// Keys are int seconds, as the queues read their stamps.
int by_time_then_id(Reservation *a, Reservation *b, time_t ta, time_t tb) {
    int ka = static_cast<int>(static_cast<int32_t>(ta));
    int kb = static_cast<int>(static_cast<int32_t>(tb));
    // Compared, not subtracted: the difference of two int stamps of opposite sign can overflow.
    if (ka != kb) return ka < kb ? -1 : 1;
    int c = strcmpx(a->getReservationID(), b->getReservationID());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The key is a template argument, so each instance has the plain two-pointer signature of the
// other comparators. The stamp is read afresh at each comparison; changing it while the
// reservation sits in a tree ordered by it would leave the entry out of place.
template <time_t (*Key)(Reservation *)>
int by(void *in_tree, void *other) {
    Reservation *a = static_cast<Reservation *>(in_tree);
    Reservation *b = static_cast<Reservation *>(other);
    return by_time_then_id(a, b, Key(a), Key(b));
}

time_t setup_begin(Reservation *r) {
    return r->getReservationSetupBeginTime();
}
time_t start_of(Reservation *r) {
    return r->getReservationStartTime();
}
time_t end_of(Reservation *r) {
    return r->getReservationEndTime();
}
time_t actual_end(Reservation *r) {
    return r->getActualReservationEndTime();
}

}  // namespace

int reservation_setup_time_compare(void *in_tree, void *other) {
    return by<setup_begin>(in_tree, other);
}

int reservation_start_time_compare(void *in_tree, void *other) {
    return by<start_of>(in_tree, other);
}

int reservation_end_time_compare(void *in_tree, void *other) {
    return by<end_of>(in_tree, other);
}

int reservation_remove_time_compare(void *in_tree, void *other) {
    return by<actual_end>(in_tree, other);
}

namespace {

// Every other state, waiting and set-up included, counts as holding.
bool holdsNothing(const Reservation *r) {
    reservation_state_code state = r->getReservationStatus();
    return state == RESERVATION_ACTIVE_SHARED || state == RESERVATION_CANCEL ||
           state == RESERVATION_COMPLETE;
}

// A null name asks for any machine.
bool namesMachine(Reservation *r, const char *machine_name) {
    if (machine_name == nullptr) return true;
    // An empty list matches no name, whereas a null name was accepted before the list is read.
    const Vector<string> &names = r->getReservationMachines();
    for (int i = 0; i < names.size(); i++)
        if (strcmpx(names[i].c_str(), machine_name) == 0) return true;
    return false;
}

bool holdsIn(Reservation *r, time_t s_time, time_t e_time, const char *machine_name) {
    if (holdsNothing(r)) return false;
    // For a reservation from 100 to 200, the windows 50 to 100 and 200 to 300 miss, while 199 to
    // 200 hits.
    if (s_time >= r->getActualReservationEndTime() || e_time <= r->getActualReservationStartTime())
        return false;
    return namesMachine(r, machine_name);
}

// The window [s_time, e_time] and the span [from, to] share a moment past
// their ends: touching ends do not meet.
bool meets(time_t s_time, time_t e_time, time_t from, time_t to) {
    // A window of no length still meets a span it lies inside: 150 to 150 against 100 to 200.
    return e_time > from && s_time < to;
}

// Without a cluster the set-up time is 0, so later occurrences are taken to begin at their start.
int setupSeconds() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    return cluster != nullptr ? cluster->get_reservation_setup_time() : 0;
}

}  // namespace

bool cmReservation::checkOverlapTime(time_t s_time, time_t e_time, const char *machine_name,
                                     BitArray &ovlp_machine, cmStep *) {
    bool overlaps = false;
    if (holdsIn(this, s_time, e_time, machine_name)) {
        ovlp_machine |= reservation_bitmap;
        overlaps = true;
    }
    // Tested even when the reservation itself overlapped, because the caller gets the machine bits
    // of both. Bits already in ovlp_machine stay set.
    cmReservation *occurrence = dynamic_cast<cmReservation *>(getFirstOccurrence());
    if (occurrence != nullptr && holdsIn(occurrence, s_time, e_time, machine_name)) {
        ovlp_machine |= occurrence->reservation_bitmap;
        overlaps = true;
    }
    return overlaps;
}

bool cmReservation::checkOverlapTimeFR(time_t s_time, time_t e_time) {
    if (holdsNothing(this)) return false;
    Reservation *current = getCurrentOccurrence();
    if (meets(s_time, e_time, current->getReservationSetupBeginTime(),
              current->getReservationEndTime()))
        return true;
    RecurringSchedule *rule = getRecurringSchedule();
    if (rule == nullptr) return false;
    const time_t current_start = current->getReservationStartTime();
    const time_t expiration = getReservationExpiration();
    const int setup = setupSeconds();
    for (int o = 0; o < rule->count(); o++) {
        const time_t t = rule->timeAtIndex(o);
        // Stopping instead of skipping relies on the schedule's times rising with the index. An
        // expiration of -1 means none, and a start exactly at the expiration still counts.
        if (expiration != -1 && t > expiration) break;
        // The current occurrence was tested above with its own stamps. The schedule index doubles
        // as the occurrence number in the removed list.
        if (t <= current_start || isRemovedOccurrence(o)) continue;
        // With a start of 1000, a set-up of 60 and a duration of 300 the span is 940 to 1300: a
        // window of 900 to 950 meets it, one from 1300 on does not.
        if (meets(s_time, e_time, t - setup, t + getReservationDuration())) return true;
    }
    return false;
}

// Reads the stamps of this reservation only and, unlike checkOverlapTimeFR, does not walk the
// schedule.
int cmReservation::checkHalvexOverlapTime(time_t s_time, time_t e_time, const char *machine_name,
                                          cmStep *) {
    if (holdsNothing(this) || getReservationHxBlock() == nullptr) return 0;
    if (!meets(s_time, e_time, getReservationSetupBeginTime(), getReservationEndTime())) return 0;
    return namesMachine(this, machine_name) ? 1 : 0;
}

bool cmReservation::isRemovedOccurrence(int occurrence) {
    SimpleVector<int> &removed = getInterruptedOccurrences();
    for (int i = 0; i < removed.size(); i++)
        if (removed[i] == occurrence) return true;
    return false;
}

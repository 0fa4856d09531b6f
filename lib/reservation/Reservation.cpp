/*
 * Changes a reservation's fields under its write lock and counts the references on it and on what
 * it holds. Most setters pass their change to LOCKED_CHANGE, which runs it between the traced lock
 * and the release. Those that alter what an overlap test reads then move a stamp shared by the
 * whole process, so cached answers can be checked without a lock. setFirstOccurrence moves the
 * stamp too but takes no lock, so its callers must serialise it.
 */
#include "lib/reservation/Reservation.h"

#include <atomic>

#include "lib/fwork/Debug.h"
#include "lib/reservation/HxBlockRefs.h"
#include "lib/thread/LockTrace.h"

namespace {

constexpr RefTrace RES_REFS("RES");

// One counter for all reservations: a change to any of them moves it for every reader.
std::atomic<uint64_t> overlap_stamp{0};

}  // namespace

// The release is a plain statement after change(), so a change has to return normally for the lock
// to be given back.
template <class Change>
void Reservation::lockedChange(const char *function, int line, Change change) {
    LockTrace::reservationWrite(reservation_lock, function, line, reservation_id.c_str());
    change();
    LockTrace::reservationRelease(reservation_lock, function, line, reservation_id.c_str());
}

// A macro, so that the function name and line are those of the setter and not of lockedChange. The
// argument may hold several statements; capturing by reference works because the lambda runs
// before the call returns.
#define LOCKED_CHANGE(...) lockedChange(__PRETTY_FUNCTION__, __LINE__, [&] { __VA_ARGS__; })

uint64_t Reservation::overlapStamp() {
    return overlap_stamp.load(std::memory_order_acquire);
}

// Called once the new value is in place: a thread that loads the moved stamp with acquire order
// also sees the change made before it.
void Reservation::overlapChanged() {
    overlap_stamp.fetch_add(1, std::memory_order_acq_rel);
}

// The state decides the end time. A flexible reservation with start 1000, duration 600 and
// expiration 5000 ends at 5000 while waiting, and at 1600 in any other state.
void Reservation::setReservationStatus(reservation_state_code state) {
    LOCKED_CHANGE(status = state);
    overlapChanged();
}

// Leaves the stamp alone: getReservationEndTime reads status, not this flag.
void Reservation::setResStateFlag(reservation_state_code state) {
    LOCKED_CHANGE(res_state_flag = state);
}

void Reservation::setActualReservationStartTime(time_t t) {
    LOCKED_CHANGE(actual_start_time = t);
    overlapChanged();
}

void Reservation::setActualReservationEndTime(time_t t) {
    LOCKED_CHANGE(actual_end_time = t);
    overlapChanged();
}

void Reservation::incrementReservationUpdateCount() {
    LOCKED_CHANGE(update_count++);
}

void Reservation::setReservationModificationTime(time_t t) {
    // One lock hold covers both, so a locked reader never sees the new time with the old count. An
    // update recorded here must not also go through incrementReservationUpdateCount, or it counts
    // twice.
    LOCKED_CHANGE(update_count++; modification_time = t);
}

void Reservation::reservationLastModifiedBy(const string &user) {
    LOCKED_CHANGE(last_modified_by = user);
}

void Reservation::setOccurrenceID(int n) {
    LOCKED_CHANGE(occurrence_id = n);
}

void Reservation::setModeShared(int on) {
    // Any nonzero value sets the bit and 0 clears it; the other mode bits stay as they were.
    LOCKED_CHANGE(mode = on ? mode | RESERVATION_SHARED : mode & ~RESERVATION_SHARED);
}

void Reservation::setModeRemoveOnIdle(int on) {
    LOCKED_CHANGE(mode =
                      on ? mode | RESERVATION_REMOVE_ON_IDLE : mode & ~RESERVATION_REMOVE_ON_IDLE);
}

void Reservation::setReservationDuration(int seconds) {
    LOCKED_CHANGE(duration = seconds);
    overlapChanged();
}

void Reservation::setReservationExpiration(time_t t) {
    LOCKED_CHANGE(expiration = t);
    overlapChanged();
}

void Reservation::setNotificationProgram(const string &program) {
    LOCKED_CHANGE(notification_program = program);
}

void Reservation::setNotificationProgramArgs(const string &args) {
    LOCKED_CHANGE(notification_program_args = args);
}

void Reservation::setContainerJobStepId(const string &id) {
    LOCKED_CHANGE(container_job_step_id = id);
}

void Reservation::setReservationFlexibleUserNumNodes(int n) {
    LOCKED_CHANGE(flexible_num_nodes = n);
}

void Reservation::setReservationFlexibleUserHostList(const Vector<string> &hosts) {
    LOCKED_CHANGE(flexible_host_list = hosts);
}

void Reservation::setReservationFlexibleUserJCF(const string &file) {
    LOCKED_CHANGE(flexible_jcf = file);
}

void Reservation::setReservationFlexibleUserHostFile(const string &file) {
    LOCKED_CHANGE(flexible_host_file = file);
}

void Reservation::setReservationFlexibleUserFloatingResList(const string &list) {
    LOCKED_CHANGE(flexible_floating_res_list = list);
}

void Reservation::setReservationFlexibleUserSelectionMethod(ZV_reservation_data method) {
    LOCKED_CHANGE(flexible_selection_method = method);
}

// The new block is referenced before the old one is released, so that
// handing in the block already held never lets its count reach 0.
// (Inside a lambda __PRETTY_FUNCTION__ names the lambda: the labels are
// taken outside.)
void Reservation::setReservationHxBlock(HxBlock *block) {
    const char *label = __PRETTY_FUNCTION__;
    LOCKED_CHANGE(if (block != nullptr) hx_block_get_ref(block, label);
                  if (hx_block != nullptr) hx_block_rel_ref(hx_block, label); hx_block = block);
}

// Time and block go in under one lock hold, so locked readers find the lists paired. The overload
// for nodes adds to a different list, so pairing by index holds only while a reservation sticks to
// one of the two forms.
void Reservation::addAlternate(time_t t, HxBlock *block) {
    const char *label = __PRETTY_FUNCTION__;
    LOCKED_CHANGE(alternate_times.insert(t); if (block != nullptr) hx_block_get_ref(block, label);
                  alternate_hx_blocks.insert(block));
}

void Reservation::addAlternate(time_t t, const Vector<string> &nodes) {
    LOCKED_CHANGE(alternate_times.insert(t); alternate_nodes.insert(nodes));
}

void Reservation::addResource(const string &name, int amount) {
    dprintfx(DBG_RESERVATION, "%s: Add resource %s value %i \n", __PRETTY_FUNCTION__, name.c_str(),
             amount);
    LOCKED_CHANGE(resources.addResource(name, amount));
}

void Reservation::setHistoryPendingOccurrence(int occurrence) {
    // Replaces rather than adds: with 2 and 3 pending, passing 5 leaves just 5, and passing -1
    // leaves none.
    LOCKED_CHANGE(history_pending_occurrences.clear();
                  if (occurrence != -1) history_pending_occurrences.insert(occurrence));
}

// As setReservationHxBlock: reference first, then release.
void Reservation::setFirstOccurrence(Reservation *occurrence) {
    if (occurrence != nullptr) occurrence->get_ref(__PRETTY_FUNCTION__);
    // This can delete the old occurrence while the field still points to it, so readers must be
    // kept out until the assignment below.
    if (first_occurrence != nullptr) first_occurrence->rel_ref(__PRETTY_FUNCTION__);
    first_occurrence = occurrence;
    overlapChanged();
}

int Reservation::get_ref(const char *label) {
    return RES_REFS.up(reservation_id.c_str(), label,
                       [&] { return ref_count_change(ref_count, 1); });
}

int Reservation::rel_ref(const char *label) {
    return RES_REFS.down(reservation_id.c_str(), label, [&] {
        // The count is kept in a local because no member may be touched after the delete. A caller
        // that gets 0 back must drop its pointer.
        int n = ref_count_change(ref_count, -1);
        if (n == 0) delete this;
        return n;
    });
}

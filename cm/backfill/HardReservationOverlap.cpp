// What other advance reservations hold during a time window: machines,
// down nodes, Halvex blocks.
#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/reservation/cmReservation.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/BitArray.h"

namespace {

const char *const PATH_LOCK = "global_reservation_path.lock";

// The reservation being made or changed, and those that hold nothing any
// more, are passed over.
bool passedOver(cmReservation *r, string *leave_out) {
    if (leave_out != nullptr && reservation_id_compare(r, leave_out) == 0) return true;
    reservation_state_code state = r->getReservationStatus();
    return state == RESERVATION_CANCEL || state == RESERVATION_COMPLETE;
}

// visit(r) for every reservation of the index in its order that is not
// passed over, under the index's read lock, until visit answers true; true
// when it did.
template <class Visit>
bool eachReservation(string *leave_out, Visit visit) {
    BTreeManager<cmReservation, string> &path = cm::thecm->global_reservation_path;
    ZV_LOCK_READ(path.lock, PATH_LOCK);
    bool stopped = false;
    BTreeManager<cmReservation, string>::Level level;
    for (cmReservation *r = path.first(level); r != nullptr && !stopped; r = path.next(level))
        if (!passedOver(r, leave_out)) stopped = visit(r);
    ZV_LOCK_RELEASE(path.lock, PATH_LOCK);
    return stopped;
}

}  // namespace

void Hard::checkReservationOverlap(time_t start, time_t end, string *reservation_id,
                                   BitArray &machines) {
    machines.reset(0);
    eachReservation(reservation_id, [&](cmReservation *r) {
        BitArray held;
        r->checkOverlapTime(start, end, nullptr, held, nullptr);
        if (!held.none()) machines |= held;
        return false;
    });
}

bool Hard::checkReservationOverlapDownNode(time_t start, time_t end, string *reservation_id,
                                           Vector<string> &machines) {
    dprintfx(DBG_RESERVATION, "%s:Enter: Size of down node list = %d \n", __PRETTY_FUNCTION__,
             machines.size());
    if (machines.size() == 0) return false;
    return eachReservation(reservation_id, [&](cmReservation *r) {
        for (int i = 0; i < machines.size(); i++) {
            BitArray held;
            if (!r->checkOverlapTime(start, end, machines[i].c_str(), held, nullptr)) continue;
            dprintfx(DBG_ALWAYS,
                     "checkReservationOverlapDownNode: the machine %s has been reserved by other "
                     "reservation\n",
                     machines[i].c_str());
            return true;
        }
        return false;
    });
}

void Hard::checkHalvexReservationOverlap(time_t start, time_t end, string *reservation_id,
                                         std::vector<cmReservation *> &out) {
    out.clear();
    eachReservation(reservation_id, [&](cmReservation *r) {
        if (r->checkHalvexOverlapTime(start, end, nullptr, nullptr) != 0) {
            dprintfx(DBG_RESERVATION, "RES: Reservation %s overlaps with current step\n",
                     r->getReservationID());
            out.push_back(r);
        }
        return false;
    });
}

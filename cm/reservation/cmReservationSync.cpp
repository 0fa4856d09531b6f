/*
 * Runs one exchange of reservations with a job-queue daemon over a stream. Incoming reservations
 * are collected until an integer element ends them, the record is read to its end, the list goes
 * through process_reservations, and what that leaves is sent back, followed by an integer marker.
 * The order is fixed: receive, skip the record, reply. A reservation in the list carries one
 * reference under SYNC_LABEL, and a failure on the way in drops the whole list, so a partial set
 * is not processed.
 */
#include "cm/reservation/cmReservationSync.h"

#include <strings.h>

#include <string_view>

#include "lib/config/Machine.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"
#include "lib/job/JobIds.h"
#include "lib/reservation/Reservation.h"
#include "lib/sdo/Element.h"
#include "lib/sdo/ZV_Type.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/Vector.h"

namespace {

constexpr const char *SYNC_LABEL = "int syncReservations(ZvStream&, string&)";

// Gives back an element as its kind wants: a context by its references.
void release(Element *el) {
    if (auto *context = dynamic_cast<Context *>(el)) {
        // No reference has been taken on the element so far, so one is taken and given back to let
        // the count, not deallocate, settle the context's end.
        context->get_ref(SYNC_LABEL);
        context->rel_ref(SYNC_LABEL);
    } else {
        el->deallocate();
    }
}

// The host names the same machine as the sender; a host the configuration
// does not name is no one's.
bool sameMachine(const char *host, const char *sender) {
    Machine *a = Machine::find_machine(host, 0);
    Machine *b = Machine::find_machine(sender, 0);
    // Machines are compared, not spellings, so two names of one machine match. The null test
    // matters: two unknown hosts would both give null and otherwise count as equal.
    return a != nullptr ? a == b : false;
}

}  // namespace

ReservationExchange::ReservationExchange(const string &schedd_name) : schedd_name(schedd_name) {}

ReservationExchange::~ReservationExchange() {
    dropReceived();
}

// Clearing the list after giving the references back makes a second call harmless, which the
// destructor relies on after an explicit drop.
void ReservationExchange::dropReceived() {
    for (Reservation *res : res_list) res->rel_ref(SYNC_LABEL);
    res_list.clear();
}

// Both tests concern one reservation: a refusal makes receive drop it and read on, without ending
// the exchange.
bool ReservationExchange::admissible(Reservation *res) {
    const char *id = res->getReservationID();
    if (!isJobId(std::string_view(id))) {
        dprintfx(DBG_ALWAYS,
                 "RES_SYNC: Refused a reservation from schedd on %s: its identifier \"%s\" "
                 "breaks the identifier rule.\n",
                 schedd_name.c_str(), id);
        return false;
    }
    if (!sameMachine(res->scheddHost(), schedd_name.c_str())) {
        dprintfx(DBG_ALWAYS,
                 "RES_SYNC: Refused reservation %s from schedd on %s: it belongs to schedd host "
                 "\"%s\".\n",
                 id, schedd_name.c_str(), res->scheddHost());
        return false;
    }
    return true;
}

// Returns 1 only when an integer element arrives, whatever its value. The other ways out break to
// the common end, which drops all that was collected and returns 0.
int ReservationExchange::receive(NetStream &s) {
    dprintfx(DBG_RESERVATION | DBG_SCHEDULE,
             "RES_SYNC: Receiving reservations from schedd on %s.\n", schedd_name.c_str());
    s.decode();
    for (;;) {
        Element *el = nullptr;
        if (!Element::route_decode(s, el)) break;
        const int type = el->sub_type();
        if (type == ZV_IntegerType) {
            release(el);
            dprintfx(DBG_RESERVATION, "RES_SYNC: Received end of reservations from schedd.\n");
            return 1;
        }
        auto *res = type == ZV_ReservationType ? dynamic_cast<Reservation *>(el) : nullptr;
        if (res == nullptr) {
            dprintfx(DBG_ALWAYS, "RES_SYNC: Received unexpected data type (%d:%s) from schedd.\n",
                     type, type_to_string(type));
            release(el);
            break;
        }
        // Taken before the checks, so that a refusal below can dispose of the reservation simply
        // by giving this reference back.
        res->get_ref(SYNC_LABEL);
        dprintfx(DBG_RESERVATION, "RES_SYNC: Received reservation %s from schedd.\n",
                 res->getReservationID());
        if (!admissible(res)) {
            res->rel_ref(SYNC_LABEL);
            continue;
        }
        // Tested before the push, so the list holds at most ZV_MAX_ROUTE_COUNT entries. One more
        // admissible reservation fails the whole exchange; refused ones do not count towards the
        // limit.
        if (res_list.size() >= static_cast<size_t>(ZV_MAX_ROUTE_COUNT)) {
            dprintfx(DBG_ALWAYS,
                     "RES_SYNC: Refusing more than %d reservations from schedd on %s.\n",
                     ZV_MAX_ROUTE_COUNT, schedd_name.c_str());
            res->rel_ref(SYNC_LABEL);
            break;
        }
        res_list.push_back(res);
        // Counted apart from the list, because the list is already empty when the closing trace
        // reports the number.
        received++;
    }
    dprintfx(DBG_ALWAYS, "RES_SYNC: Error receiving reservations from schedd on %s.\n",
             schedd_name.c_str());
    dropReceived();
    return 0;
}

void ReservationExchange::recordCutOff() {
    dprintfx(DBG_ALWAYS, "RES_SYNC: Error receiving endofrecord from schedd on %s.\n",
             schedd_name.c_str());
    dropReceived();
}

int ReservationExchange::reply(NetStream &s) {
    // Done before the stream is turned to encoding, since it may change which reservations are
    // left to send.
    process_reservations(res_list, schedd_name);
    s.encode();
    int sent = 0;
    bool failed = false;
    for (Reservation *res : res_list) {
        if (!failed) {
            // The read lock keeps the reservation steady while it is encoded, and is released
            // whether or not the send worked.
            ZV_RES_LOCK_READ(res->reservationLock(), res->getReservationID());
            dprintfx(DBG_RESERVATION, "RES_SYNC: Sending reservation %s to schedd.\n",
                     res->getReservationID());
            sent++;
            failed = !Element::route(s, res);
            ZV_RES_LOCK_RELEASE(res->reservationLock(), res->getReservationID());
        }
    }
    // Drops the references on success and failure alike, including those of reservations skipped
    // after a failed send.
    dropReceived();
    if (failed) {
        dprintfx(DBG_ALWAYS, "RES_SYNC: Error sending reservations to schedd on %s.\n",
                 schedd_name.c_str());
        return 0;
    }
    // Ends the reply with an integer element, the same kind of marker that receive takes as the
    // end of the daemon's list.
    Element *end = Element::allocate_int(-1);
    dprintfx(DBG_RESERVATION, "RES_SYNC: Sending end of reservations marker.\n");
    const int rc = Element::route(s, end);
    end->deallocate();
    if (!rc) {
        dprintfx(DBG_ALWAYS,
                 "RES_SYNC: Error sending end of reservations marker to schedd on %s.\n",
                 schedd_name.c_str());
        return 0;
    }
    dprintfx(DBG_RESERVATION | DBG_SCHEDULE,
             "RES_SYNC: Received %d reservations from schedd on %s, sent %d.\n", received,
             schedd_name.c_str(), sent);
    return 1;
}

// Returns 1 only if all three stages succeed. The exchange is local, so its destructor drops
// whatever an early return leaves behind.
int syncReservations(ZvStream &stream, string &schedd_name) {
    ReservationExchange exchange(schedd_name);
    if (!exchange.receive(stream)) return 0;
    // Reconciled only once the daemon's record has been read to its end.
    if (!stream.skiprecord()) {
        exchange.recordCutOff();
        return 0;
    }
    return exchange.reply(stream);
}

// Takes over the references in the list: it gives each back and clears the list, so that the
// caller's dropReceived does not release them a second time.
void process_reservations(std::vector<Reservation *> &res_list, string &schedd_name) {
    for (Reservation *res : res_list) {
        dprintfx(DBG_ALWAYS,
                 "RES_SYNC: reconciling Reservation %s from schedd on %s is not built yet; it is "
                 "not entered and nothing is sent back for it.\n",
                 res->getReservationID(), schedd_name.c_str());
        res->rel_ref(SYNC_LABEL);
    }
    res_list.clear();
}

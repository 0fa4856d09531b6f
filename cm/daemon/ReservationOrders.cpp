/*
 * Sends three kinds of order in one pattern: encode the fields, close the record, then read an
 * acknowledgement, leaving errorCode at 1 or 0 by whether that read succeeded. A failed step logs
 * what failed and returns, so nothing later runs on a broken record. None of the orders calls
 * readAck, so the base's refused flag stays false and reInit answers RETRY. The two that concern a
 * whole reservation or its removal keep a counted reference from constructor to destructor and
 * read the object under its own lock.
 */
#include "cm/daemon/ReservationOrders.h"

#include "cm/reservation/cmReservation.h"
#include "lib/fwork/AllCommands.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvStream.h"
#include "lib/sdo/Element.h"
#include "lib/thread/LockTrace.h"

// Both identifiers are copied into members, so the order does not depend on the caller's strings
// while it waits to be sent.
JobBindOutboundTransaction::JobBindOutboundTransaction(const string &step_id, const string &res_id,
                                                       int method)
    : ScheddOrder(JobBindCmd, SockStream),
      stepid(step_id),
      reservation_id(res_id),
      method(method) {}

// The fields go out in a fixed order, step, reservation, method, and each is checked on its own so
// that the log names the one that failed.
void JobBindOutboundTransaction::do_command() {
    dprintfx(DBG_RESERVATION,
             "RES: JobBindOutboundTransaction::do_command: step %s: Update Schedd with "
             "reservation_id=%s.\n",
             stepid.c_str(), reservation_id.c_str());
    stream->encode();
    errorCode = stream->route(stepid);
    if (!errorCode) {
        dprintfx(DBG_ALWAYS,
                 "RES: JobBindOutboundTransaction::do_command: Error routing stepid.\n");
        return;
    }
    errorCode = stream->route(reservation_id);
    if (!errorCode) {
        dprintfx(DBG_ALWAYS,
                 "RES: JobBindOutboundTransaction::do_command: Error routing reservation_id.\n");
        return;
    }
    errorCode = stream->route(method);
    if (!errorCode) {
        dprintfx(DBG_ALWAYS,
                 "RES: JobBindOutboundTransaction::do_command: Error routing step "
                 "reservation_binding_method.\n");
        return;
    }
    errorCode = stream->endofrecord(TRUE);
    if (!errorCode) {
        dprintfx(DBG_ALWAYS,
                 "RES: JobBindOutboundTransaction::do_command: Error routing endofrecord.\n");
        return;
    }
    int ack = -1;
    // The comparison reduces the result of receive_ack to 1 or 0. The value in ack is not tested:
    // an answer of 0 completes the order just as 1 does, and ack appears only in the error line.
    errorCode = receive_ack(ack) > 0;
    if (!errorCode)
        dprintfx(DBG_ALWAYS,
                 "RES: JobBindOutboundTransaction::do_command: Error receiving ack from Schedd. "
                 "ack=%d.\n",
                 ack);
}

// The reference taken here is given back in the destructor; both test for null, so the two calls
// stay paired.
ChangeReservationOutboundTransaction::ChangeReservationOutboundTransaction(cmReservation *res)
    : ScheddOrder(ChangeReservationCmd, SockStream), cm_res(res) {
    if (cm_res != nullptr)
        cm_res->get_ref(
            "ChangeReservationOutboundTransaction::ChangeReservationOutboundTransaction("
            "cmReservation*)");
}

ChangeReservationOutboundTransaction::~ChangeReservationOutboundTransaction() {
    if (cm_res != nullptr)
        cm_res->rel_ref(
            "virtual "
            "ChangeReservationOutboundTransaction::~ChangeReservationOutboundTransaction()");
}

void ChangeReservationOutboundTransaction::do_command() {
    stream->encode();
    // The read lock spans the whole encoding, so a writer that takes this lock cannot change the
    // reservation between two of its fields.
    ZV_RES_LOCK_READ(cm_res->reservationLock(), cm_res->getReservationID());
    dprintfx(DBG_RESERVATION,
             "RES: ChangeReservationOutboundTransaction::do_command: send the entire object of "
             "reservation %s to Schedd.\n",
             cm_res->getReservationID());
    // The result is kept in errorCode and tested only after the release below, so a failed route
    // does not leave the lock held.
    errorCode = Element::route(*stream, cm_res);
    ZV_RES_LOCK_RELEASE(cm_res->reservationLock(), cm_res->getReservationID());
    if (!errorCode) {
        dprintfx(DBG_ALWAYS,
                 "RES: ChangeReservationOutboundTransaction::do_command failed to send the "
                 "Reservation object to Schedd.\n");
        return;
    }
    errorCode = stream->endofrecord(TRUE);
    if (!errorCode) {
        dprintfx(DBG_ALWAYS,
                 "RES: ChangeReservationOutboundTransaction::do_command: Error routing data.\n");
        return;
    }
    int ack = -1;
    errorCode = receive_ack(ack) > 0;
    if (!errorCode)
        dprintfx(DBG_ALWAYS,
                 "RES: ChangeReservationOutboundTransaction::do_command: Error receiving ack from "
                 "Schedd. ack=%d.\n",
                 ack);
}

RemoveReservationOutboundTransaction::RemoveReservationOutboundTransaction(Reservation *res)
    : ScheddOrder(RemoveReservationCmd, SockStream), _res(res) {
    if (_res != nullptr)
        _res->get_ref(
            "RemoveReservationOutboundTransaction::RemoveReservationOutboundTransaction("
            "Reservation*)");
}

RemoveReservationOutboundTransaction::~RemoveReservationOutboundTransaction() {
    if (_res != nullptr)
        _res->rel_ref(
            "virtual "
            "RemoveReservationOutboundTransaction::~RemoveReservationOutboundTransaction()");
}

void RemoveReservationOutboundTransaction::do_command() {
    const char *fn = "virtual void RemoveReservationOutboundTransaction::do_command()";
    stream->encode();
    ZV_RES_LOCK_READ(_res->reservationLock(), _res->getReservationID());
    dprintfx(DBG_RESERVATION, "RES: %s: send reservation_id %s to Schedd.\n", fn,
             _res->getReservationID());
    // The identifier, end time and type are read under the same hold of the lock, so the daemon
    // gets values that belong together.
    string id(_res->getReservationID());
    // The time goes as one XDR int.
    int end_time = static_cast<int>(_res->getActualReservationEndTime());
    int type = _res->getReservationType();
    const char *failed = nullptr;
    // Each condition stores its result in errorCode and the chain stops at the first 0. If the end
    // time fails, for example, failed names it, the type and the occurrences are not written, and
    // control still reaches the single release below.
    if (!(errorCode = stream->route(id)))
        failed = "the reservation_id";
    else if (!(errorCode = stream->route(end_time)))
        failed = "the actual end time";
    else if (!(errorCode = stream->route(type)))
        failed = "the reservation type";
    else if (!(errorCode = _res->getHistoryPendingOccurrences().route(*stream)))
        failed = "the reservation HistoryPendingOccurrences";
    // Let go once, whichever field failed.
    ZV_RES_LOCK_RELEASE(_res->reservationLock(), _res->getReservationID());
    // failed is null only when all four routes succeeded, so this test also covers errorCode.
    if (failed != nullptr) {
        dprintfx(DBG_ALWAYS, "RES: %s: failed to send %s to Schedd.\n", fn, failed);
        return;
    }
    errorCode = stream->endofrecord(TRUE);
    if (!errorCode) {
        dprintfx(DBG_ALWAYS, "RES: %s: Error routing endofrecord.\n", fn);
        return;
    }
    int ack = -1;
    errorCode = receive_ack(ack) > 0;
    if (!errorCode) dprintfx(DBG_ALWAYS, "RES: %s: Error receiving ack from Schedd.\n", fn);
}

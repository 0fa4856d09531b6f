// The orders that keep a job-queue daemon's copy of its reservations
// current: a step's binding (126), the whole reservation (124) and its
// removal (125). Each goes on the job-queue daemon queue of the owner's
// machine; any acknowledgement completes it, and one that did not get
// through is resent within the send queue's limit. The wire forms are in
// docs/wire-protocol.md.
#pragma once

#include "cm/daemon/ScheddOrder.h"
#include "lib/fwork/TransAction.h"
#include "lib/util/String.h"

class cmReservation;
class Reservation;

class JobBindOutboundTransaction : public ScheddOrder<OutboundTransAction> {
public:
    // method: the step's ZV_reservation_mode binding method.
    JobBindOutboundTransaction(const string &step_id, const string &res_id, int method);

    void set_thread_control() override { Thread::loseControl(); }
    void do_command() override;

    const string &stepId() const { return stepid; }
    const string &reservationId() const { return reservation_id; }
    int bindingMethod() const { return method; }

private:
    string stepid;
    string reservation_id;
    int method;
};

class ChangeReservationOutboundTransaction : public ScheddOrder<OutboundTransAction> {
public:
    // Holds a reference on res (null: none) until it is destroyed, so a
    // reservation that leaves the indexes meanwhile is still sent whole.
    explicit ChangeReservationOutboundTransaction(cmReservation *res);
    ~ChangeReservationOutboundTransaction() override;

    void set_thread_control() override { Thread::loseControl(); }
    // Takes the reservation's lock for read while it is written and lets it
    // go before the end of record: none is held while the daemon answers.
    void do_command() override;

    cmReservation *reservation() const { return cm_res; }

private:
    cmReservation *cm_res;  // referenced
};

class RemoveReservationOutboundTransaction : public ScheddOrder<OutboundTransAction> {
public:
    // Holds a reference on res (null: none) until it is destroyed.
    explicit RemoveReservationOutboundTransaction(Reservation *res);
    ~RemoveReservationOutboundTransaction() override;

    void set_thread_control() override { Thread::loseControl(); }
    // The reservation's lock is held for read while its fields are written,
    // and let go once on every path before the end of record.
    void do_command() override;

    Reservation *reservation() const { return _res; }

private:
    Reservation *_res;  // referenced
};

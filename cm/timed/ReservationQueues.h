// The four queues that carry an advance reservation through its states:
// set-up at its set-up begin time, start at its start time, end at its end
// time, and removal a remove-completed interval after its actual end. Each
// orders by its own stamp, ties by identifier (cm/reservation/cmReservation.h).
//
// Locks: each process takes the queues lock (write) and a counted reference
// on the reservation; the reservation's own lock is taken only inside its
// setters. A stage goes on only when the reservation's stamp is still due
// under the queues lock: one re-timed meanwhile stays queued for its new
// time. Bodies: cm/timed/ReservationQueues.cpp, cm/timed/ReservationRemoveQueue.cpp.
#pragma once

#include "cm/queue/ScanSteps.h"
#include "lib/thread/TimeDelayQueue.h"
#include "lib/util/SimpleVector.h"

class cmReservation;
class cmStep;

// A waiting reservation at its set-up begin time becomes RESERVATION_SETUP
// and goes on the start queue.
class ReservationSetupQueue : public TimeDelayQueue {
public:
    explicit ReservationSetupQueue(BT_compare cmp) : TimeDelayQueue(cmp) {}
    ~ReservationSetupQueue() override;
    void set_timestamp(Context *) override {}
    int get_timestamp(Context *obj) override;
    int process(Context *obj) override;
};

// At its start time the reservation becomes active (update count, actual
// start time, the change order to its job-queue daemon), goes on the end
// queue and into active_reservation_path, and a negotiation pass is asked
// for. One already active with an actual start time (a flexible
// reservation whose container step started it) is not activated again.
class ReservationStartQueue : public TimeDelayQueue {
public:
    explicit ReservationStartQueue(BT_compare cmp) : TimeDelayQueue(cmp) {}
    ~ReservationStartQueue() override;
    void set_timestamp(Context *) override {}
    int get_timestamp(Context *obj) override;
    int process(Context *obj) override;
};

// At its end time the reservation completes, leaves active_reservation_path,
// its job-queue daemon is sent the removal order, a recurring one moves to
// its next occurrence, and it goes on the removal queue.
class ReservationEndQueue : public TimeDelayQueue {
public:
    explicit ReservationEndQueue(BT_compare cmp) : TimeDelayQueue(cmp) {}
    ~ReservationEndQueue() override;
    void set_timestamp(Context *) override {}
    int get_timestamp(Context *obj) override;
    int process(Context *obj) override;
};

// Queueing tears the reservation down at once (set_timestamp): actual end
// time now, its container step and running bound steps removed, its other
// steps unbound, off the scheduler's reservation_FR_list, its floating
// resources given back, its machines released. A recurring reservation
// (not a copy) with history-pending occurrences is not torn down. At the
// remove time process takes it out of global_reservation_path.
class ReservationRemoveQueue : public TimeDelayQueue, public ScanSteps {
public:
    explicit ReservationRemoveQueue(BT_compare cmp) : TimeDelayQueue(cmp) {}
    ~ReservationRemoveQueue() override;
    // Expects the queues lock held for write (the tear-down moves steps
    // between the step queues), which cm::enqueue_reservation_removal
    // checks for its callers; the virtual's signature cannot name it.
    void set_timestamp(Context *obj) override;
    int get_timestamp(Context *obj) override;
    int process(Context *obj) override;

    // Collects the reservation's container step and bound steps still to
    // remove and removes them through ScanSteps::remove_step. Expects the
    // queues lock held.
    void removeReservationJobs(cmReservation *res);
    // 1 while the step is not completed or removed.
    int check_step(cmStep *step) override;
    // Removes the step on behalf of "Reservation"; a step of a distributed
    // job is handed to the scale-across forwarding.
    void process_step(cmStep *step) override;

private:
    // Looks the named step up; a step to remove goes on the list with the
    // look-up's reference, any other gives it back.
    void collect(SimpleVector<cmStep *> &list, const char *id, bool container, bool flexible);
};

// The central manager's advance reservation.
#pragma once

#include <cstdint>
#include <ctime>

#include "cm/core/cm.h"
#include "lib/reservation/Reservation.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/util/BTreeManager.h"
#include "lib/util/BitArray.h"

class Node;
class cmMachine;
class cmStep;

// The step orderings of the bound-step queues (cm/step/cmStep.h).
int step_compare(void *in_tree, void *other);
int step_prio_compare(void *in_tree, void *other);
BT_Key step_prio_key(void *step);

// Order of a reservation's machines: index number, then name; 0 only for the
// same entry.
int machine_index_compare(void *in_tree, void *other);

class cmReservation : public Reservation {
public:
    cmReservation() {}
    explicit cmReservation(const string &id) : Reservation(id) {}
    // Gives back the machines and the bound steps still held.
    ~cmReservation() override;

    // True when this reservation, or its first occurrence, holds the
    // machine named machine_name (getReservationMachines; null: any of its
    // machines) at some time in [s_time, e_time); a reservation in state 3
    // to 5 (shared, cancelled, complete) holds none. Each holder that
    // overlaps ORs its machine bits into ovlp_machine. cm_step is for the
    // occurrence and binding rules of the full reservation code; this form
    // does not read it.
    virtual bool checkOverlapTime(time_t s_time, time_t e_time, const char *machine_name,
                                  BitArray &ovlp_machine, cmStep *cm_step);
    // Whether [s_time, e_time] meets the current occurrence's span from its
    // set-up begin to its end, or that of a later occurrence of the
    // recurrence (removed ones and those past the expiration excepted), each
    // beginning RESERVATION_SETUP_TIME before its start. False in state 3 to
    // 5. The floating resources' test: a reservation takes them at set-up.
    bool checkOverlapTimeFR(time_t s_time, time_t e_time);
    // Non-zero when the reservation holds a Halvex block and [s_time,
    // e_time] meets its span from set-up begin to end (with machine_name:
    // and it holds that machine). False in state 3 to 5. cm_step is not
    // read by this form.
    int checkHalvexOverlapTime(time_t s_time, time_t e_time, const char *machine_name,
                               cmStep *cm_step);
    // Whether occurrence number o was taken out of the recurrence.
    bool isRemovedOccurrence(int occurrence);

    // Gives back what the step consumed of the reservation's resources,
    // keyed by its identifier: a second release finds nothing. The amount.
    // Expects the queues lock held.
    uint64_t releaseResources(cmStep *step);

    // ---- floating resources of a placement (cm/reservation/cmReservationResolve.cpp) ----
    // Whether the reservation holds enough of every floating resource the
    // node asks for (each must be one of the reservation's): 1 with every
    // amount set aside, 0 with none. when, mpl_id and type are the caller's;
    // the test is against the present. Expects the queues lock held.
    int resolveResources(Node *node, int when, int mpl_id, int type);
    // Gives back what resolveResources set aside.
    void undoResolveResources();
    // resolveResources at mpl 0 for ALLRES: 0 when the node fits (its amounts
    // set aside), -1 when it does not (nothing set aside).
    int resolveResourcesAllMpls(Node *node, int when);
    // How many tasks of the node the reservation's floating resources allow
    // (tasksAllowedOf over the node's floating requests; NOW what is free
    // beside what is in use and resolved, IDEAL the totals, other points the
    // present). 0 when the reservation lacks a floating resource the node or
    // its step asks for, or has too little for the step's own request;
    // 2147483647 when neither asks for one. Expects the queues lock held.
    int resolveHowManyResources(Node *node, int when, int mpl_id, int type);
    // Sets the floating requests at mpl 0 of the node's step, the node and
    // its tasks that are marked not scheduled by, and whose resource the
    // reservation holds, back to unknown.
    void setResourcesToScheduling(Node *node);

    // ---- lifecycle (cm/reservation/cmReservationLifecycle.cpp) ----
    // Sets the state under the reservation's write lock; the shared state
    // becomes the state flag too. The set-up work and the owner's counters
    // of the final states are not built yet: each is refused in the log.
    void setReservationStatus(reservation_state_code state);
    // Unbinds every step of the bound-step list, which it empties: a
    // waiting step is taken out of the step queues (dequeue_step, with its
    // reservation side) and filed again unbound, a running step stays where
    // it runs; each sends its job-queue daemon the binding (126). Expects
    // the queues lock held and no step or reservation lock.
    void unbind_all_steps() REQUIRES(cm::thecm->Queues);
    // The notification program is its owner's: none runs in the central
    // manager, and one that is set is logged as not run.
    void runNotificationProgram(int notify_state);

    // ---- machines and floating resources (cm/reservation/cmReservationMachines.cpp) ----
    // Each takes the reservation's lock for write around its change and no
    // machine lock. The machines' own lists of their reservations are not
    // kept here.
    //
    // Names the machine in the reserved machines (once) and holds it in
    // resnodespath, with its bit in reservation_bitmap; a machine held
    // already is logged and held once.
    void addMachine(cmMachine *machine) EXCLUDES(reservation_lock);
    // Gives back every machine held: each known by a reserved name leaves
    // with its name, then any other held machine; names of machines the
    // directory does not know stay.
    void removeAzaZedovovs() EXCLUDES(reservation_lock);
    // Gives a flexible reservation the floating resources its container step
    // asks for, as far as the cluster has them free: each is taken from the
    // cluster and becomes a resource of the reservation. Expects the queues
    // lock held.
    void setFlexibleReservationFloatingResource(cmStep *step);

    // Bit n set when the reservation holds the machine numbered n; changes
    // under the reservation's lock, each followed by overlapChanged.
    BitArray reservation_bitmap;
    // The machines held, by index number, each with a reference; the index's
    // own lock guards it, changes are made under the reservation's lock.
    BTreeManager<cmMachine, cmMachine> resnodespath{machine_index_compare};
    // The bound steps that wait, in priority order, and those that run, by
    // identifier; each holds a reference on its steps, changed under the
    // queues lock and the index's own lock. A recurring reservation keeps
    // them on the whole reservation, not on its occurrences.
    BTreeManager<cmStep, cmStep> reswaitpath{step_prio_compare, step_prio_key};
    BTreeManager<cmStep, cmStep> resrunningstepspath{step_compare};

private:
    // Takes the machine out of the reserved names and out of resnodespath;
    // nothing when its name is not reserved.
    void removeMachine(cmMachine *machine) EXCLUDES(reservation_lock);
};

// ---- the reservation queues and index (cm/reservation/cmReservationLifecycle.cpp) ----
// Callers hold the queues lock.
// Enters the reservation into global_reservation_path and puts it (a
// recurring one: its first occurrence) on the set-up, start or end queue by
// its state, an active one into active_reservation_path as well; true when
// its mode was reset (never, in this form).
bool enqueue_reservation(cmReservation *res, bool recovery) REQUIRES(cm::thecm->Queues);
// Moves the recurring reservation whose occurrence is resid (the
// reservation's own identifier names its current occurrence) to its next
// occurrence, which goes on the set-up queue; one past its expiration, or
// past the end of its schedule, completes and goes on the removal queue.
// requeue makes the same occurrence again.
void processRecurringReservation(const string &resid, bool requeue) REQUIRES(cm::thecm->Queues);
// The last step of a reservation's life: out of global_reservation_path, or,
// with history-pending occurrences, only that list cleared. Nothing for an
// occurrence copy.
void removeReservationFromQueue(Reservation *res) REQUIRES(cm::thecm->Queues);
// Queues the reservation on reservationremovequeue, whose queueing tears
// it down; 1 when it was queued, 0 when it was already.
int enqueue_reservation_removal(cmReservation *res) REQUIRES(cm::thecm->Queues);

// ---- orders to the owning job-queue daemon (cm/reservation/cmReservationSend.cpp) ----
// Each queues its order (124, 125, 126) on the job-queue daemon queue of the
// owner's machine (the reservation's scheddHost; for 126 the step's job-queue
// machine); a host that names no machine gets nothing, with a log line. None
// needs a lock held. Callers set what the removal carries (actual end time,
// type, pending occurrences) before they call.
void sendReservationData(cmReservation *res);
void sendReservationRemoveOrder(Reservation *res);
void sendJobBindInfo(cmStep *step);

// Orderings of the reservation indexes and queues: the reservation in the
// tree first. reservation_id_compare takes the searched identifier (a
// string) second. The time orderings compare int seconds, each the stamp of
// its queue, and fall back on the identifier: set-up begin time, start time,
// end time (Reservation::getReservationEndTime) and actual end time (the
// removal queue's).
int reservation_id_compare(void *in_tree, void *id);
// Two reservations by identifier (a machine's reservation_path).
int reservation_compare(void *in_tree, void *other);
int reservation_setup_time_compare(void *in_tree, void *other);
int reservation_start_time_compare(void *in_tree, void *other);
int reservation_end_time_compare(void *in_tree, void *other);
int reservation_remove_time_compare(void *in_tree, void *other);

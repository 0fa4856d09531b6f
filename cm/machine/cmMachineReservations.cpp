// A machine's reservations: the tree of those that hold it, whether a step's
// time window meets one of them, and whether a reservation may take the
// machine now or at set-up.
#include <atomic>

#include "cm/core/cm.h"
#include "cm/machine/ReservationsHeldAnywhere.h"
#include "cm/machine/cmMachine.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/MachineCheckGeneration.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/reservation/RecurringSchedule.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/CString.h"

namespace {

// Mask for the messages about a reservation entering or leaving the tree; the other messages here
// pass DBG_RESERVATION alone.
const uint64_t RES_TREE = DBG_RESERVATION | DBG_QUEUECOUNT;

// Total of the machines' reservations_held counts, so that any() can answer without visiting a
// machine. Two machines holding 2 and 1 reservations make it 3.
std::atomic<long> sum{0};

// A machine's count moved by n, and the sum with it: up first, down last,
// so that a reader finding the sum 0 finds each count 0.
void moveHeld(std::atomic<int> &held, int n) {
    // For n = 1 the sum goes from 0 to 1 before the machine's count does; for n = -1 the count
    // drops first. Between the two steps the sum can be one too high but not too low, which costs
    // a reader a needless look and no missed reservation.
    if (n > 0) reservations_held_anywhere::moved(n);
    held.fetch_add(n, std::memory_order_release);
    if (n < 0) reservations_held_anywhere::moved(n);
}

// Ids are reduced with cut_occurrence_id before they are compared, so that two occurrences of one
// recurring reservation count as the same.
string baseId(const string &id) {
    string base;
    cut_occurrence_id(id.c_str(), base);
    return base;
}

// Both sides are cut, so either argument may be a full occurrence id or a base id.
bool sameReservation(const string &a, const string &b) {
    return strcmpx(baseId(a).c_str(), baseId(b).c_str()) == 0;
}

}  // namespace

void reservations_held_anywhere::moved(int n) {
    sum.fetch_add(n, std::memory_order_acq_rel);
}

// The acquire read pairs with the release half of the update in moved(), so a caller that sees a
// new sum also sees what was written before it.
bool reservations_held_anywhere::any() {
    return sum.load(std::memory_order_acquire) != 0;
}

// The caller owns the returned vector and must delete it. It holds copies of the ids in tree
// order, not references to the reservations, and is empty rather than null when the tree is empty.
Vector<string> *cmMachine::build_reservation_list() {
    // Taken before count() is read, so that the size and the walk describe the same tree.
    reservation_path.lock.pr();
    Vector<string> *ids = new Vector<string>(reservation_path.count(), 5);
    BT_Path::Level level;
    for (cmReservation *r = reservation_path.first(level); r != nullptr;
         r = reservation_path.next(level))
        ids->insert(string(r->getReservationID()));
    reservation_path.lock.v();
    return ids;
}

// Adding a reservation that is already in the tree changes nothing but the log. On success the
// tree, the machine's count and the machine-check generation move together under the machine's
// lock.
void cmMachine::addReservation(cmReservation *cm_res) {
    if (cm_res == nullptr) {
        dprintfx(DBG_RESERVATION, "RES: cmMachine::addReservation: machine %s: cm_res==NULL\n",
                 name());
        return;
    }
    // Held from the search to the enqueue; otherwise two threads adding the same reservation could
    // both find it absent.
    ZV_MACHINE_LOCK_WRITE(machineLock(), name());
    cmReservation *found = reservation_path.find(cm_res);
    if (found != nullptr) {
        dprintfx(RES_TREE,
                 "RES: ATTENTION: cmMachine::addReservation: reservation %s was already enqueued "
                 "to reservation_path of machine %s(%s).\n",
                 cm_res->getReservationID(), name(), "FAILED");
        // find() returned the entry with a reference, which is given back here because the
        // duplicate is not used further.
        found->rel_ref("void cmMachine::addReservation(cmReservation*)");
    } else {
        int ok = reservation_path.enqueue(cm_res, nullptr);
        if (ok) {
            // The count follows successful enqueues alone. overlapsTimeRegion leaves without
            // looking at the tree when the machine is said to hold nothing, so a count that lagged
            // behind the tree would hide a reservation.
            moveHeld(reservations_held, 1);
            machine_check::reservationsChanged();
        }
        dprintfx(RES_TREE,
                 "RES: cmMachine::addReservation: reservation %s has been enqueued to "
                 "reservation_path of machine %s(%s).\n",
                 cm_res->getReservationID(), name(), ok ? "OK" : "FAILED");
    }
    ZV_MACHINE_LOCK_RELEASE(machineLock(), name());
}

// Takes the reservation out and enqueues it again, so that its place in the tree is worked out
// afresh. One that was not in the tree is simply added.
void cmMachine::requeueReservation(cmReservation *cm_res) {
    if (cm_res == nullptr) {
        dprintfx(DBG_RESERVATION, "RES: cmMachine::requeueReservation: machine %s: cm_res==NULL\n",
                 name());
        return;
    }
    ZV_MACHINE_LOCK_WRITE(machineLock(), name());
    cmReservation *found = reservation_path.find(cm_res);
    if (found != nullptr) {
        // Each half adjusts the count by its own result. Starting from 3, a normal requeue goes to
        // 2 and back to 3, while a reservation that was absent goes straight to 4.
        if (reservation_path.dequeue(found)) moveHeld(reservations_held, -1);
        dprintfx(RES_TREE,
                 "RES: cmMachine::requeueReservation: reservation %s has been dequeued from "
                 "reservation_path of machine %s.\n",
                 cm_res->getReservationID(), name());
    }
    if (reservation_path.enqueue(cm_res, nullptr)) moveHeld(reservations_held, 1);
    // Dequeued or not, the tree moved (a requeue follows a change of times).
    machine_check::reservationsChanged();
    dprintfx(RES_TREE,
             "RES: cmMachine::requeueReservation: reservation %s has been enqueued to "
             "reservation_path of machine %s.\n",
             cm_res->getReservationID(), name());
    // The reference from find() is kept until the reservation is back in the tree and logged, so
    // that dequeueing cannot take away the last one in between.
    if (found != nullptr) found->rel_ref("void cmMachine::requeueReservation(cmReservation*)");
    ZV_MACHINE_LOCK_RELEASE(machineLock(), name());
}

// The caller has an id and no object, so the tree is walked for a match instead of being searched
// with find(). The string is only read here and stays the caller's.
void cmMachine::removeReservation(string *res_id) {
    if (res_id == nullptr) {
        dprintfx(DBG_RESERVATION, "RES: cmMachine::removeReservation: machine %s: cm_res==NULL\n",
                 name());
        return;
    }
    ZV_MACHINE_LOCK_WRITE(machineLock(), name());
    cmReservation *match = nullptr;
    reservation_path.lock.pr();
    BT_Path::Level level;
    for (cmReservation *r = reservation_path.first(level); r != nullptr;
         r = reservation_path.next(level)) {
        if (reservation_id_compare(r, res_id) == 0) {
            match = r;
            // Taken while the tree's lock is still held, so that the match outlives the walk. It
            // is given back after the dequeue and its message.
            match->get_ref(nullptr);
            break;
        }
    }
    // The tree's lock ends before dequeue() is called, as at the other enqueue and dequeue calls
    // here. The machine's lock is still held and keeps addReservation, requeueReservation and
    // other removals out of the gap.
    reservation_path.lock.v();
    if (match != nullptr) {
        int ok = reservation_path.dequeue(match);
        if (ok) {
            moveHeld(reservations_held, -1);
            machine_check::reservationsChanged();
        }
        dprintfx(RES_TREE,
                 "RES: cmMachine::removeReservation: reservation %s has been dequeued from "
                 "reservation_path of machine %s(%s).\n",
                 res_id->c_str(), name(), ok ? "OK" : "FAILED");
        match->rel_ref(nullptr);
    } else {
        dprintfx(RES_TREE,
                 "RES: ATTENTION: cmMachine::removeReservation: reservation %s is not enqueued to "
                 "reservation_path of machine %s.\n",
                 res_id->c_str(), name());
    }
    ZV_MACHINE_LOCK_RELEASE(machineLock(), name());
}

// The answer is a yes or no, not a number of steps: the walk ends with 1 at the first bound step.
// Every way out has to release the machine's lock itself.
int cmMachine::runningBoundSteps(const string &reservation_id) {
    ZV_MACHINE_LOCK_WRITE(machineLock(), name());
    BT_Path::Level level;
    cmStep *step = runningstepspath.locate_first(level);
    if (step == nullptr) {
        dprintfx(DBG_RESERVATION,
                 "RES: cmMachine::runningBoundSteps: machine %s: There are no running steps on "
                 "this machine.\n",
                 name());
        ZV_MACHINE_LOCK_RELEASE(machineLock(), name());
        return 0;
    }
    for (; step != nullptr; step = runningstepspath.locate_next(level)) {
        // Compared by base id, so a step bound to another occurrence of the same recurring
        // reservation also counts.
        if (sameReservation(step->reservationId(), reservation_id)) {
            dprintfx(DBG_RESERVATION,
                     "RES: cmMachine::runningBoundSteps: Step %s bound to %s is running on "
                     "machine %s.\n",
                     step->id(), reservation_id.c_str(), name());
            ZV_MACHINE_LOCK_RELEASE(machineLock(), name());
            return 1;
        }
    }
    dprintfx(DBG_RESERVATION,
             "RES: cmMachine::runningBoundSteps: No steps bound to %s is running on machine %s.\n",
             reservation_id.c_str(), name());
    ZV_MACHINE_LOCK_RELEASE(machineLock(), name());
    return 0;
}

// The result says whether some reservation meets the window, while ovlp_machine gathers the
// machines concerned. The array is not cleared here, so bits set before the call remain, and with
// no reservation held it is left untouched.
bool cmMachine::overlapsTimeRegion(time_t s_time, time_t e_time, BitArray &ovlp_machine,
                                   cmStep *cm_step) {
    // Most machines hold none: their test is one read, no lock nor scratch.
    if (!holdsReservations()) return false;
    bool overlaps = false;
    // A step bound firmly to a reservation must not be kept out by that same reservation. A null
    // step, another binding method or an empty id switches the exception off.
    bool firm = cm_step != nullptr &&
                cm_step->getReservationBindingMethod() == RESERVATION_BIND_FIRM &&
                cm_step->reservationId().length() > 0;
    reservation_path.lock.pr();
    BT_Path::Level level;
    for (cmReservation *r = reservation_path.first(level); r != nullptr;
         r = reservation_path.next(level)) {
        if (firm && sameReservation(string(r->getReservationID()), cm_step->reservationId()))
            continue;
        // Each overlapping holder ORs its machines straight in: the union
        // is that of the holders' bits, whatever the order.
        if (r->checkOverlapTime(s_time, e_time, name(), ovlp_machine, cm_step)) {
            dprintfx(DBG_RESERVATION, "Machine:%s overlap with reservation %s.\n", name(),
                     r->getReservationID());
            // The walk goes on after the first overlap, because stopping would leave the bits of
            // later reservations out of ovlp_machine.
            overlaps = true;
        }
    }
    reservation_path.lock.v();
    return overlaps;
}

// Takes no lock; availableForReservation calls it with the machine's lock held. The result is also
// left in latest_end_time, and 0 means that no step counted.
time_t cmMachine::runningStepsEndtime(StepSubset subset, cmReservation *cm_res) {
    latest_end_time = 0;
    string res_id;
    if (cm_res != nullptr) res_id = baseId(string(cm_res->getReservationID()));
    BT_Path::Level level;
    cmStep *step = runningstepspath.locate_first(level);
    if (step == nullptr) {
        dprintfx(DBG_RESERVATION,
                 "RES: cmMachine::runningStepsEndtime: machine %s: There are no running steps "
                 "on this machine.\n",
                 name());
        return 0;
    }
    if (cm_res != nullptr)
        dprintfx(DBG_RESERVATION,
                 "RES: cmMachine::runningStepsEndtime: skip checking steps already bound to "
                 "reservation %s\n",
                 res_id.c_str());
    // Preemptable steps may be passed over when there is no reservation or it is still waiting.
    // For a reservation in another status they count even if NONPREEMPTABLE_STEPS was asked for.
    bool skip_preemptable =
        cm_res == nullptr || cm_res->getReservationStatus() == RESERVATION_WAITING;
    for (; step != nullptr; step = runningstepspath.locate_next(level)) {
        if (cm_res != nullptr &&
            strcmpx(baseId(step->reservationId()).c_str(), res_id.c_str()) == 0) {
            dprintfx(DBG_RESERVATION,
                     "RES: cmMachine::runningStepsEndtime: skip checking step %s which is bound "
                     "to this reservation %s.\n",
                     step->id(), res_id.c_str());
            continue;
        }
        if (subset == NONPREEMPTABLE_STEPS && step->isPreemptable() != 0 && skip_preemptable) {
            dprintfx(DBG_RESERVATION,
                     "RES: cmMachine::runningStepsEndtime: skip checking step %s which is "
                     "preemptable.\n",
                     step->id());
            continue;
        }
        // With a preemptable step ending at 250 and a nonpreemptable one at 100, ALL_STEPS gives
        // 250, and NONPREEMPTABLE_STEPS gives 100 where skipping is allowed.
        time_t end = step->get_expected_end_time();
        if (end > latest_end_time) latest_end_time = end;
    }
    dprintfx(DBG_RESERVATION,
             "RES: cmMachine::runningStepsEndtime: machine %s: subset = %d latest_end_time = %d\n",
             name(), static_cast<int>(subset), static_cast<int>(latest_end_time));
    return latest_end_time;
}

// The answer grades the machine by its running steps: free for all, free for an administrator, or
// overlapping. Reservations in the tree are not consulted here; overlapsTimeRegion covers those.
RESPrio cmMachine::availableForReservation(int begin_time, int, cmReservation *existing_res,
                                           RESPrio who_can_reserve) {
    if (existing_res != nullptr)
        dprintfx(DBG_RESERVATION, "RES: cmMachine::availableForReservation: existing_res=%s\n",
                 existing_res->getReservationID());
    // A write lock, because RESprio, already_reserved and, through runningStepsEndtime,
    // latest_end_time are all written.
    ZV_MACHINE_LOCK_WRITE(machineLock(), name());
    RESprio = CAN_NOT_RESERVE;
    already_reserved = 0;
    if (!reservationPermitted()) {
        dprintfx(DBG_RESERVATION,
                 "RES: cmMachine::availableForReservation: machine %s: "
                 "reservation_permitted=False\n",
                 name());
    } else {
        if (existing_res != nullptr && existing_res->reservation_bitmap.isSet(index_number)) {
            dprintfx(DBG_RESERVATION,
                     "RES: %s: machine %s is already reserved by reservation %s.\n",
                     __PRETTY_FUNCTION__, name(), existing_res->getReservationID());
            // Recorded beside the answer and not instead of it: the running steps are still
            // checked for a machine the reservation already has.
            already_reserved = 1;
        }
        ZvCluster *cluster = ZvConfig::this_cluster;
        // A step may end exactly at the start. With begin_time 1000, a latest end of 1000 passes
        // and 1001 goes on to the administrator's test.
        if (runningStepsEndtime(ALL_STEPS, existing_res) <= begin_time) {
            RESprio = ALL_CAN_RESERVE;
        } else if (who_can_reserve == ADMIN_CAN_RESERVE && cluster != nullptr &&
                   strcasecmpx(cluster->get_reservation_priority().c_str(), "high") == 0 &&
                   runningStepsEndtime(NONPREEMPTABLE_STEPS, existing_res) <= begin_time) {
            // Reached when an administrator asks, the cluster's priority is "high" in any letter
            // case, and only preemptable steps run past the start. With begin_time 1000, a
            // preemptable end of 1500 and a nonpreemptable end of 900 lead here.
            RESprio = ADMIN_CAN_RESERVE;
            dprintfx(DBG_RESERVATION,
                     "RES: cmMachine::availableForReservation: machine %s: machine can be "
                     "reserved by ZV admin only.\n",
                     name());
        } else {
            RESprio = OVERLAP_JOB;
            dprintfx(DBG_RESERVATION,
                     "RES: cmMachine::availableForReservation: machine %s: the time period "
                     "overlaps with running steps.\n",
                     name());
        }
    }
    // Copied before the lock is released, since the next caller overwrites RESprio.
    RESPrio answer = RESprio;
    ZV_MACHINE_LOCK_RELEASE(machineLock(), name());
    return answer;
}

// Checks run from the startd's configuration through its state to the running steps, and the first
// startd problem ends them. No lock is taken here, although the running-steps tree is walked.
RESAvailability cmMachine::prepareForReservationUse() {
    const char *fn = __PRETTY_FUNCTION__;
    const string &state = get_startd_state();
    // Tested ahead of the state word, so a startd not configured to run answers RES_STARTD_DOWN
    // whatever state is recorded.
    if (get_startd_running() == 0) {
        dprintfx(DBG_RESERVATION, "RES: %s: Startd is not configured to run on machine %s.\n", fn,
                 name());
        return RES_STARTD_DOWN;
    }
    struct StateAnswer {
        const char *state;
        const char *line;
        RESAvailability answer;
    };
    // Each message takes the function name and then the machine name, in the order the loop passes
    // them. A state without a row falls through to the check of the steps.
    static const StateAnswer STATES[] = {
        {"Down", "RES: %s: Startd is down on machine %s.\n", RES_STARTD_DOWN},
        {"Suspend", "RES: %s: Startd is in suspend state on machine %s.\n", RES_STARTD_SUSPEND},
        {"Flush", "RES: %s: Startd is flushed on machine %s.\n", RES_STARTD_FLUSH},
        // The startd's own state word; "Draining" and "Drained" are a
        // tool's display forms and never reported.
        {"Drain", "RES: %s: Startd is draining or drained on machine %s.\n", RES_STARTD_DRAIN},
    };
    for (const StateAnswer &s : STATES) {
        if (strcmpx(state.c_str(), s.state) == 0) {
            dprintfx(DBG_RESERVATION, s.line, fn, name());
            return s.answer;
        }
    }
    RESAvailability answer = RES_MACH_AVAILABLE;
    BT_Path::Level level;
    for (cmStep *step = runningstepspath.locate_first(level); step != nullptr;
         step = runningstepspath.locate_next(level)) {
        // getReservation() hands out a reference that must be given back; all that matters is
        // whether one exists. A step bound to any reservation is passed over, since no particular
        // reservation is named to this method.
        cmReservation *bound = step->getReservation();
        if (bound != nullptr) {
            bound->rel_ref("RESAvailability cmMachine::prepareForReservationUse()");
            continue;
        }
        if (step->isPreemptable() != 0) continue;
        dprintfx(DBG_RESERVATION, "RES: %s: Machine %s is running nonpreemptable step %s.\n", fn,
                 name(), step->id());
        // The loop continues, so that every nonpreemptable unbound step is logged and not just the
        // first.
        answer = RES_NONPREEMPTABLE_STEP;
    }
    if (answer == RES_MACH_AVAILABLE)
        dprintfx(DBG_RESERVATION, "RES: %s: Machine %s is available for use by a reservation.\n",
                 fn, name());
    return answer;
}

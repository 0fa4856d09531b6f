// How a step relates to advance reservations: the reservation it is bound
// to, its current occurrence, the one whose floating resources it draws on,
// and whether the step would run into a reservation.
#include <climits>
#include <cstdint>

#include "cm/core/cm.h"
#include "cm/halvex/cmHxBlock.h"
#include "cm/machine/cmMachine.h"
#include "cm/reservation/cmReservation.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/reservation/RecurringSchedule.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/CString.h"

namespace {

constexpr const char *PATH_LOCK = "global_reservation_path.lock";

// The values of a recurring reservation live in its first occurrence unless
// the object carries its own.
Reservation *current_values(Reservation *res) {
    // The result is borrowed: no reference is taken, so it is good only while res is held. A
    // recurring reservation without a first occurrence falls back to res itself.
    if (res->isRecurringReservation() && !res->getCopyMod() && res->getFirstOccurrence() != nullptr)
        return res->getFirstOccurrence();
    return res;
}

// Reservations in these states do not stand in a step's way. Both callers pass the status of
// current_values, so a recurring reservation is judged by its first occurrence.
bool ignored_state(reservation_state_code s) {
    return s == RESERVATION_ACTIVE_SHARED || s == RESERVATION_CANCEL || s == RESERVATION_COMPLETE;
}

// The step's end for the tests, saturated.
int step_end(int expected_end, int add_time) {
    // Added in 64 bits, because the int sum could overflow: 2147483000 + 1000 exceeds INT_MAX and
    // becomes INT_MAX. A negative sum is also taken as INT_MAX, that is, as a step without a known
    // end.
    int64_t sum = static_cast<int64_t>(expected_end) + add_time;
    return sum < 0 || sum > INT_MAX ? INT_MAX : static_cast<int>(sum);
}

// Compares by name, so the two lists need not come from the same machine objects. An empty list on
// either side shares nothing.
bool share_machine(const Vector<string> &mine, const Vector<string> &theirs) {
    for (int i = 0; i < mine.size(); i++)
        for (int j = 0; j < theirs.size(); j++)
            if (strcmpx(mine[i].c_str(), theirs[j].c_str()) == 0) return true;
    return false;
}

bool blocks_overlap(cmHxBlock *mine, HxBlock *theirs) {
    return mine != nullptr && theirs != nullptr && mine->overlapWith(*theirs);
}

// The occurrences of a recurring reservation that may meet a step.
struct OccurrenceRange {
    // Both bounds are inclusive, and -1 means that none was found. cur and cur_start describe the
    // current occurrence, whose start is taken from the reservation and not from the rule.
    int first = -1;
    int upper = -1;
    int cur = -1;
    time_t cur_start = 0;
    bool empty() const { return first == -1 || upper == -1 || upper < first; }
};

// The rule supplies the bounds, but whether the current occurrence is reached by the step's end is
// decided by its own set-up time, which may differ from the rule's.
OccurrenceRange occurrence_range(Reservation *res, int end) {
    OccurrenceRange r;
    RecurringSchedule *rule = res->getRecurringSchedule();
    Reservation *cur = current_values(res);
    r.cur = cur->getOccurrenceID();
    r.cur_start = cur->getReservationStartTime();
    time_t cur_setup = cur->getReservationSetupBeginTime();
    r.first = rule->getFirstIncludeInterruptID(time(nullptr), res->getReservationExpiration(),
                                               res->getReservationDuration());
    int last = rule->getLastInterruptID(end, res->getReservationExpiration(),
                                        res->getReservationSetupTime());
    // upper is still -1 here, so the range reads as empty.
    if (last == -1) return r;
    // With current occurrence 5 and last 5, upper is 5 if its set-up begins before the end, else
    // 4. With last 4 and that set-up before the end, upper is raised to 5. In other cases the
    // rule's answer stands.
    if (last == r.cur)
        r.upper = cur_setup < end ? last : r.cur - 1;
    else if (last + 1 == r.cur && cur_setup < end)
        r.upper = last + 1;
    else
        r.upper = last;
    return r;
}

bool interrupted(Reservation *res, int i) {
    SimpleVector<int> &ids = res->getInterruptedOccurrences();
    for (int k = 0; k < ids.size(); k++)
        if (ids[k] == i) return true;
    return false;
}

// STOP differs from NONE only in a walk over several reservations: overlapWithReservation goes on
// after NONE and ends after STOP. For overlapWith both mean no overlap.
enum class Verdict { NONE, OVERLAP, STOP };

}  // namespace

// The occurrences of res from the range's first to its upper bound, against
// the step's machines and block. own_occurrence is the step's occurrence
// number when res is the step's own reservation, else INT_MAX. Alternates
// without a block on either side stop the whole test.
static Verdict examine_occurrences(cmStep *step, Reservation *res, const OccurrenceRange &r,
                                   const Vector<string> &machines, int own_occurrence,
                                   const char *caller, bool hx_form_for_own_block) {
    RecurringSchedule *rule = res->getRecurringSchedule();
    SimpleVector<time_t> &alt_times = res->getAlternateResourceTimes();
    SimpleVector<Vector<string>> &alt_nodes = res->getAlternateNodes();
    SimpleVector<HxBlock *> &alt_blocks = res->getAlternateHxBlocks();
    cmHxBlock *mine = step->hxBlock();
    for (int i = r.first; i <= r.upper; i++) {
        // For the step's own reservation only earlier occurrences can conflict. A step bound to
        // occurrence 3, with a range of 1 to 5, is tested against 1 and 2. INT_MAX lifts this
        // limit for other reservations.
        if (interrupted(res, i) || i >= own_occurrence) continue;
        time_t start = i == r.cur ? r.cur_start : rule->timeAtIndex(i);
        int k = -1;
        // Alternates are matched by exact start time, so start must be the actual time for the
        // current occurrence. The first match wins, and its index k serves the node and block
        // lists alike.
        for (int a = 0; a < alt_times.size(); a++)
            if (alt_times[a] == start) {
                k = a;
                break;
            }
        bool overlap = false;
        bool over_hx = false;
        if (k >= 0) {
            // An alternate replaces the reservation's regular resources: once k is found, the
            // regular machines and block are not looked at, even if k lies beyond both lists.
            // Nodes are preferred; a block is used only where the node list is too short.
            if (k < alt_nodes.size()) {
                overlap = share_machine(machines, alt_nodes[k]);
            } else if (k < alt_blocks.size()) {
                if (mine == nullptr || alt_blocks[k] == nullptr) return Verdict::STOP;
                overlap = over_hx = mine->overlapWith(*alt_blocks[k]);
            }
        } else if (share_machine(machines, res->getReservationMachines())) {
            overlap = true;
        } else if (blocks_overlap(mine, res->getReservationHxBlock())) {
            overlap = true;
            // Only the wording of the message depends on this. overlapWith asks for the HX form
            // and overlapWithReservation does not.
            over_hx = hx_form_for_own_block;
        }
        if (!overlap) continue;
        if (over_hx)
            dprintfx(DBG_RESERVATION,
                     "RES: %s: step %s overlaps with reservation %s occurrence id %d over HX "
                     "resources.\n",
                     caller, step->id(), res->getReservationID(), i);
        else
            dprintfx(DBG_RESERVATION,
                     "RES: %s: step %s overlaps with reservation %s occurrence id %d.\n", caller,
                     step->id(), res->getReservationID(), i);
        // One overlap settles the answer, so later occurrences are neither tested nor logged.
        return Verdict::OVERLAP;
    }
    return Verdict::NONE;
}

// A reservation that does not recur, once its set-up has begun by the end.
static bool meets_single(cmStep *step, Reservation *res, const Vector<string> &machines,
                         const char *caller) {
    // Compares resources only; both callers have already tested the time. Machines come first, so
    // a step that shares machines and a block is logged without the HX wording.
    if (share_machine(machines, res->getReservationMachines())) {
        dprintfx(DBG_RESERVATION, "RES: %s: step %s overlaps with reservation %s.\n", caller,
                 step->id(), res->getReservationID());
        return true;
    }
    if (blocks_overlap(step->hxBlock(), res->getReservationHxBlock())) {
        dprintfx(DBG_RESERVATION,
                 "RES: %s: step %s overlaps with reservation %s over HX resources.\n", caller,
                 step->id(), res->getReservationID());
        return true;
    }
    return false;
}

// Finds the reservation by the step's identifier, or null if the step is unbound or the identifier
// is not in the path. A result carries a reference that the caller must release; it keeps the
// reservation alive after the path's lock is given up.
cmReservation *cmStep::getReservation() {
    if (reservationId().length() == 0) return nullptr;
    BTreeManager<cmReservation, string> &path = cm::thecm->global_reservation_path;
    string key(reservationId());
    BTreeManager<cmReservation, string>::Level level;
    ZV_LOCK_READ(path.lock, PATH_LOCK);
    cmReservation *res = path.do_find(level, &key);
    ZV_LOCK_RELEASE(path.lock, PATH_LOCK);
    return res;
}

// The first occurrence in place of a recurring reservation, the reference
// moving with it.
static cmReservation *first_occurrence_of(cmReservation *res) {
    cmReservation *occurrence = dynamic_cast<cmReservation *>(res->getFirstOccurrence());
    if (occurrence == nullptr)
        ZVEXCEPT("Reservation %s no first ocurrence.", res->getReservationID());
    // Taken before the recurring reservation is released, since that release could otherwise take
    // the occurrence with it.
    occurrence->get_ref(__PRETTY_FUNCTION__);
    res->rel_ref(__PRETTY_FUNCTION__);
    return occurrence;
}

// Whether it returns the reservation or its first occurrence, the caller holds exactly one
// reference to release.
cmReservation *cmStep::getCurrentReservation() {
    cmReservation *res = getReservation();
    if (res == nullptr || !res->isRecurringReservation()) return res;
    return first_occurrence_of(res);
}

// Null means that the step draws on no reservation's floating resources, whether unbound, not
// found, softly bound but on cluster resources, or bound to one without resources. The number in
// each "Leave" message tells these exits apart. Every null return after the lookup has released
// the reference first.
cmReservation *cmStep::getCurrentReservationWithFR() {
    const char *me = __PRETTY_FUNCTION__;
    dprintfx(DBG_RESERVATION, "%s: Enter\n", me);
    if (reservationId().length() == 0) {
        dprintfx(DBG_RESERVATION, "%s: Job is not bound to a reservation \n", me);
        dprintfx(DBG_RESERVATION, "%s: Leave %i\n", me, 1);
        return nullptr;
    }
    cmReservation *res = getReservation();
    if (res == nullptr) {
        dprintfx(DBG_RESERVATION, "%s: Leave %i\n", me, 2);
        return nullptr;
    }
    if (res->isRecurringReservation()) res = first_occurrence_of(res);
    // A flexible reservation skips the soft-binding test and is judged by its resource count
    // alone.
    if (!res->isFlexibleReservation()) {
        time_t started = dispatched();
        if (started > 0)
            dprintfx(DBG_RESERVATION, "%s: %d - job start time == %d\n", me, __LINE__,
                     static_cast<int>(started));
        else
            dprintfx(DBG_RESERVATION, "%s: %d - job start time <= 0 \n", me, __LINE__);
        bool soft = getReservationBindingMethod() == RESERVATION_BIND_SOFT;
        // A softly bound step is on cluster resources while the reservation waits, or if it was
        // dispatched before the start: 1500 against a start of 2000 gives null, 2500 does not. A
        // time of 0 means not dispatched and must not count as early, hence the first test.
        bool cluster_resources = res->getReservationStatus() == RESERVATION_WAITING ||
                                 (started > 0 && started < res->getReservationStartTime());
        if (soft && cluster_resources) {
            res->rel_ref(me);
            dprintfx(DBG_RESERVATION,
                     "%s: A soft bind job to a reservation - Cluster resources. Leave %i\n", me, 3);
            return nullptr;
        }
    }
    if (res->resourceCount() <= 0) {
        res->rel_ref(me);
        dprintfx(DBG_RESERVATION, "%s: Leave %i\n", me, 4);
        return nullptr;
    }
    dprintfx(DBG_RESERVATION, "%s: Leave %i\n", me, 5);
    return res;
}

// Tests one reservation, which the caller must keep alive, against the machines of the step's
// nodes. add_time stretches the step's expected end.
bool cmStep::overlapWith(cmReservation *res, int add_time) {
    const char *me = __PRETTY_FUNCTION__;
    string step_base, res_base;
    // Splits the identifier into base and occurrence number, with -1 when it names no occurrence.
    // The bases are compared below, so that any occurrence is recognised as belonging to the same
    // reservation.
    int step_occurrence = cut_occurrence_id(reservationId().c_str(), step_base);
    cut_occurrence_id(res->getReservationID(), res_base);
    if (num_nodes > 0)
        dprintfx(DBG_RESERVATION, "RES: %s: step %s has %d machines. add_time=%d.\n", me, id(),
                 num_nodes, add_time);
    if (stepVars().hxSize() > 0)
        dprintfx(DBG_RESERVATION, "RES: %s: step %s has %d HX c-nodes. add_time=%d.\n", me, id(),
                 stepVars().hxSize(), add_time);
    Reservation *cur = current_values(res);
    if (ignored_state(cur->getReservationStatus())) {
        dprintfx(DBG_RESERVATION,
                 "RES: Ignore overlap with reservation %s which is in the %s state.\n",
                 res->getReservationID(), reservation_state(cur->getReservationStatus()));
        return false;
    }
    int end = step_end(expected_end_time, add_time);
    Vector<string> machines;
    UiList<Node>::cursor_t nc = nullptr;
    for (Node *n = getFirstNode(nc); n != nullptr; n = getNextNode(nc)) {
        Node::machine_cursor_t mc = nullptr;
        for (Machine *m = n->getFirstMachine(mc); m != nullptr; m = n->getNextMachine(mc))
            machines.insert(string(m->name()));
    }
    bool same = strcmpx(step_base.c_str(), res_base.c_str()) == 0;

    if (!res->isRecurringReservation()) {
        if (same) {
            dprintfx(DBG_RESERVATION,
                     "RES: Ignore overlap with reservation %s to which step %s belongs.\n",
                     res->getReservationID(), id());
            return false;
        }
        int setup_begin = static_cast<int>(res->getReservationSetupBeginTime());
        // A set-up that begins exactly at the step's end is still tested here: with an end of
        // 1000, 1000 goes on to the resources and 1001 does not.
        if (setup_begin <= end) return meets_single(this, res, machines, me);
        dprintfx(DBG_RESERVATION,
                 "RES: reservation %s start time = %d, greater than step end time %d\n",
                 res->getReservationID(), setup_begin, end);
        return false;
    }
    // A step bound to the recurring reservation as a whole does not conflict with any of its
    // occurrences.
    if (same && step_occurrence == -1) return false;
    OccurrenceRange r = occurrence_range(res, end);
    if (r.empty()) return false;
    // If res itself names an occurrence, that number must lie within the range; -1 means it names
    // none and the range alone decides.
    int named = res->getOccurrenceID();
    if (named != -1 && (named < r.first || named > r.upper)) return false;
    return examine_occurrences(this, res, r, machines, same ? step_occurrence : INT_MAX, me,
                               true) == Verdict::OVERLAP;
}

// Walks all known reservations and stops at the first overlap. Steps that are not running give
// false at once, since their machines are not yet in use.
bool cmStep::overlapWithReservation(int add_time) {
    const char *me = __PRETTY_FUNCTION__;
    if (!isRunningLike()) return false;
    if (num_nodes > 0)
        dprintfx(DBG_RESERVATION, "RES: %s: step %s is running on %d machines. add_time=%d.\n", me,
                 id(), num_nodes, add_time);
    if (stepVars().hxSize() > 0)
        dprintfx(DBG_RESERVATION, "RES: %s: step %s is running on %d HX c-nodes. add_time=%d.\n",
                 me, id(), stepVars().hxSize(), add_time);
    int end = step_end(expected_end_time, add_time);
    Vector<string> machines;
    // Reads the run_mach array, not the node list that overlapWith uses. The index is kept below
    // both the node count and the allocated slots, and empty slots are passed over.
    for (int i = 0; i < num_nodes && i < run_mach_slots && run_mach != nullptr; i++)
        if (run_mach[i] != nullptr) machines.insert(string(run_mach[i]->name()));
    string step_base;
    int step_occurrence = cut_occurrence_id(reservationId().c_str(), step_base);

    BTreeManager<cmReservation, string> &path = cm::thecm->global_reservation_path;
    BTreeManager<cmReservation, string>::Level level;
    bool answer = false;
    // Held over the whole walk, because level marks a position in the tree that a change would
    // invalidate. Each way out of the loop must therefore reach the release below; a return inside
    // it would leave the lock held.
    ZV_LOCK_READ(path.lock, PATH_LOCK);
    for (cmReservation *res = path.first(level); res != nullptr && !answer;
         res = path.next(level)) {
        Reservation *cur = current_values(res);
        if (ignored_state(cur->getReservationStatus())) {
            dprintfx(DBG_RESERVATION, "RES: Skip reservation %s which is in the %s state.\n",
                     res->getReservationID(), reservation_state(cur->getReservationStatus()));
            continue;
        }
        string res_base;
        cut_occurrence_id(res->getReservationID(), res_base);
        bool same = strcmpx(step_base.c_str(), res_base.c_str()) == 0;
        if (!res->isRecurringReservation()) {
            if (same) {
                dprintfx(DBG_RESERVATION, "RES: Skip reservation %s to which step %s belongs.\n",
                         res->getReservationID(), id());
                continue;
            }
            int setup_begin = static_cast<int>(res->getReservationSetupBeginTime());
            // Only a set-up that begins strictly before the step's end is looked at; one that
            // begins at the end does not count.
            if (setup_begin < end) {
                dprintfx(DBG_RESERVATION, "RES: reservation %s start time %d.\n",
                         res->getReservationID(), setup_begin);
                answer = meets_single(this, res, machines, me);
            }
            continue;
        }
        if (same && step_occurrence == -1) continue;
        OccurrenceRange r = occurrence_range(res, end);
        if (r.empty()) continue;
        Verdict v = examine_occurrences(this, res, r, machines, same ? step_occurrence : INT_MAX,
                                        me, false);
        // Ends the walk with answer still false, so the remaining reservations are not examined.
        if (v == Verdict::STOP) break;
        answer = v == Verdict::OVERLAP;
    }
    ZV_LOCK_RELEASE(path.lock, PATH_LOCK);
    return answer;
}

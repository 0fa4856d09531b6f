// Whether the cluster's floating resources can serve requests during a time
// window, beside the reservations, running steps and preemptors that use
// them: what is free now plus what finished holders give back first, else
// what is free on the timeline.
#include <cstdint>
#include <utility>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/reservation/cmReservation.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"

namespace {

// Judges whether the cluster can serve a list of floating-resource requests during a time window;
// it reserves nothing. checkOverlapFR first sums amounts by resource name from three scheduler
// lists: what waiting reservations will take and ended ones return, what ending steps return, and
// what preemptors will take. Each request is then weighed by itself against these sums and the
// cluster's own counts, in servedBeside if a waiting reservation that meets the window names the
// same resource, otherwise in servedAlone. Both try what is free now plus the returns first and
// the timeline second.
constexpr uint64_t BOTH = DBG_RESERVATION | DBG_CONSUMABLE;

// Amounts by resource name, in the order first named.
typedef std::vector<std::pair<string, int64_t>> Amounts;

// The pointer leads into the vector, so adding a new name to the same list can invalidate it.
// addTo uses it at once, and checkOverlapFR asks for one only after the lists are complete.
int64_t *entryOf(Amounts &list, const string &name) {
    for (auto &e : list)
        if (strcmpx(e.first.c_str(), name.c_str()) == 0) return &e.second;
    return nullptr;
}

// An absent name counts as 0 and so drops out of the sums. Where absent and 0 must be told apart,
// entryOf is the one to call.
int64_t amountOf(Amounts &list, const string &name) {
    int64_t *e = entryOf(list, name);
    return e != nullptr ? *e : 0;
}

// Adds n to the name's entry, or creates it; true when it was there.
bool addTo(Amounts &list, const string &name, int64_t n) {
    // An amount of 0 still creates an entry. That matters for the overlap list, where the presence
    // of a name, not its amount, sends a request to servedBeside.
    if (int64_t *e = entryOf(list, name)) {
        *e += n;
        return true;
    }
    list.emplace_back(name, n);
    return false;
}

// The %lld format needs exactly long long, while int64_t is plain long on some platforms.
long long ll(int64_t v) {
    return static_cast<long long>(v);
}

// What the reservations of reservation_FR_list mean for the window: the
// waiting ones that meet it will take their amounts (overlap), the set-up
// or active ones that end by its start will have given theirs back.
void reservationAmounts(Scheduler *s, time_t start, time_t end, const char *leave_out,
                        Amounts &overlap, Amounts &returned, const char *me) {
    if (s == nullptr) return;
    ZV_LOCK_READ(s->reservation_FR_list_lock, "reservation_FR_list");
    dprintfx(DBG_RESERVATION, "%s: Reservation_FR_list size=%i\n", me,
             s->reservation_FR_list.size());
    // The comparison takes the address of a string, so a null leave_out is given an empty one
    // here; the null test in the loop keeps that one from being compared.
    string leave_out_id(leave_out != nullptr ? leave_out : "");
    UiList<cmReservation>::cursor_t c = nullptr;
    for (cmReservation *r = s->reservation_FR_list.next(c); r != nullptr;
         r = s->reservation_FR_list.next(c)) {
        dprintfx(DBG_RESERVATION, "%s: Checking this reservation with reservation_FR_list %s \n",
                 me, r->getReservationID());
        if (leave_out != nullptr && reservation_id_compare(r, &leave_out_id) == 0) continue;
        const reservation_state_code state = r->getReservationStatus();
        if (state == RESERVATION_CANCEL || state == RESERVATION_COMPLETE) continue;
        Reservation *current = r->getCurrentOccurrence();
        ZvResourceList &resources = r->getResourceList();
        // The reservation's own status decided above whether it counts at all; the current
        // occurrence's status decides whether it still has to take its resources.
        const bool waiting = current->getReservationStatus() == RESERVATION_WAITING;
        // Four cases follow. Without overlap, a waiting reservation is ignored and one past
        // waiting returns its amounts if it ends in time. With overlap, a waiting one adds its
        // claim and one past waiting adds nothing.
        if (!r->checkOverlapTimeFR(start, end)) {
            dprintfx(DBG_RESERVATION, "No overlap with reservation(%s).....(%i)\n",
                     r->getReservationID(), __LINE__);
            if (waiting) continue;
            const time_t ends = current->getReservationEndTime();
            dprintfx(DBG_RESERVATION,
                     "Currently reservation is in setup or active state. rs(%i) s(%i).Line(%i)\n",
                     static_cast<int>(ends), static_cast<int>(start), __LINE__);
            // An end equal to the start still counts as given back: for a window from 1000,
            // reservations ending at 900 or 1000 are returned, one ending at 1200 is not.
            if (ends > start) continue;
            for (int i = 0; i < resources.resourceCount(); i++) {
                ZvResource *res = resources.resourceAt(i);
                const string name(res->name());
                dprintfx(DBG_RESERVATION, "%s: Reservation resource=%s[%lld] (Line:%i)\n", me,
                         res->name(), ll(res->initial), __LINE__);
                // The sum is made inside the condition and the branches only log, as at the other
                // addTo calls here. Taking the if away together with its messages would lose the
                // amounts.
                if (addTo(returned, name, res->initial))
                    dprintfx(DBG_RESERVATION, "%s: New reservation return resources value for %s\n",
                             me, res->name());
                else
                    dprintfx(DBG_RESERVATION,
                             "%s: Created new reservation return resources for %s\n", me,
                             res->name());
            }
            continue;
        }
        dprintfx(BOTH, "%s: *TIME OVERLAPPED* with existing reservation.\n", me);
        // One that holds its resources already is part of the used amounts.
        if (!waiting) continue;
        for (int i = 0; i < resources.resourceCount(); i++) {
            ZvResource *res = resources.resourceAt(i);
            const string name(res->name());
            dprintfx(DBG_RESERVATION, "%s: Reservation resource=%s[%lld]\n", me, res->name(),
                     ll(res->initial));
            // Claims add up across reservations: two waiting ones that want 3 and 2 of the same
            // resource leave one entry of 5.
            if (addTo(overlap, name, res->initial))
                dprintfx(DBG_RESERVATION,
                         "%s: New reservation resource value: ovlp_FR_list=%s[%lld]\n", me,
                         res->name(), ll(amountOf(overlap, name)));
            else
                dprintfx(DBG_RESERVATION, "%s: Created new reservation ovlp_FR_list=%s[%lld]\n", me,
                         res->name(), ll(amountOf(overlap, name)));
        }
    }
    ZV_LOCK_RELEASE(s->reservation_FR_list_lock, "reservation_FR_list");
}

// What the running steps that end by the window's start give back.
void stepReturns(Scheduler *s, time_t start, time_t end, const Hard::FRList &requests,
                 Amounts &returned, const char *me) {
    if (s == nullptr) return;
    ZV_LOCK_READ(s->step_FR_list_lock, "step_FR_list");
    dprintfx(BOTH, "Current step_FR_list size=%i\n", s->step_FR_list.size());
    UiList<cmStep>::cursor_t c = nullptr;
    for (cmStep *step = s->step_FR_list.next(c); step != nullptr; step = s->step_FR_list.next(c)) {
        const time_t dispatched = step->dispatched();
        const time_t expected_end = step->get_expected_end_time();
        dprintfx(DBG_RESERVATION,
                 "%s: stepid(%s) s->dispatched(%i) s->get_expected_end_time(%i); start_time(%i) "
                 "end_time(%i)\n",
                 me, step->id(), static_cast<int>(dispatched), static_cast<int>(expected_end),
                 static_cast<int>(start), static_cast<int>(end));
        // Touching ends do not overlap. For a window from 1000, a running step expected to end at
        // 1000 gives its amounts back, while one expected to end at 1001 meets the window and
        // gives nothing.
        if (start < expected_end && dispatched < end) {
            dprintfx(BOTH, "*TIME OVERLAPPED* Existing job step %s overlaps with new step.\n",
                     step->id());
            continue;
        }
        dprintfx(DBG_RESERVATION, "Existing job step %s will end before new one starts.\n",
                 step->id());
        // Only the requested names are looked up, unlike for reservations, whose whole resource
        // lists are added. A step holding none of a resource adds 0, which later reads the same as
        // no entry.
        for (const auto &req : requests) {
            const int64_t held = static_cast<int64_t>(step->getStepFR(req.first.c_str()));
            if (addTo(returned, req.first, held))
                dprintfx(DBG_RESERVATION,
                         "New value: Job step job_return_resources_list=%s[%lld]\n",
                         req.first.c_str(), ll(amountOf(returned, req.first)));
            else
                dprintfx(DBG_RESERVATION,
                         "Created new job step job_return_resources_list=%s[%lld]\n",
                         req.first.c_str(), ll(held));
        }
    }
    ZV_LOCK_RELEASE(s->step_FR_list_lock, "step_FR_list");
}

// What the steps waiting for their preemptions will take when they start.
void preemptorUses(Scheduler *s, const Hard::FRList &requests, Amounts &uses) {
    if (s == nullptr) return;
    ZV_LOCK_READ(s->preemptor_step_FR_list_lock, "preemptor_step_FR_list");
    dprintfx(BOTH, "Current preemptor_step_FR_list size=%i\n", s->preemptor_step_FR_list.size());
    UiList<cmStep>::cursor_t c = nullptr;
    // There is no time test here: each step on this list counts against the requests, whatever the
    // window.
    for (cmStep *step = s->preemptor_step_FR_list.next(c); step != nullptr;
         step = s->preemptor_step_FR_list.next(c)) {
        for (const auto &req : requests) {
            const int64_t n = static_cast<int64_t>(step->getIdleStepFR(req.first.c_str()));
            if (addTo(uses, req.first, n))
                dprintfx(DBG_RESERVATION,
                         "New value: Job step preemptor_job_usedVirtual_resources_list=%s[%lld]\n",
                         req.first.c_str(), ll(amountOf(uses, req.first)));
            else
                dprintfx(DBG_RESERVATION,
                         "Created new job step "
                         "preemptor_job_usedVirtual_resources_list=%s[%lld]\n",
                         req.first.c_str(), ll(n));
        }
    }
    ZV_LOCK_RELEASE(s->preemptor_step_FR_list_lock, "preemptor_step_FR_list");
}

// The figures of one request: its amount n; the resource's total, what is
// free now (real) and on the timeline (virtual), the virtual use and the
// top dogs' use; what finished reservations (R) and steps (J) give back and
// what the preemptors (P) will take. Signed: the tests may go below 0.
struct Figures {
    // usedV and topdog appear only in the debug lines; the verdicts rest on the other figures. The
    // signed type is needed: availR 1 less a P of 3 gives -2, which as an unsigned value would
    // wrap to a huge amount and pass as enough.
    int64_t n, T, availR, availV, usedV, topdog, R, J, P;
};

// A request that waiting reservations meeting the window (O) compete for:
// served from what is free now with the returns, else from the timeline.
bool servedBeside(const char *me, const Figures &f, int64_t O) {
    const int64_t n = f.n, T = f.T, availR = f.availR, availV = f.availV, usedV = f.usedV;
    const int64_t topdog = f.topdog, R = f.R, J = f.J, P = f.P;
    dprintfx(DBG_RESERVATION,
             "%s: New FR and ovlp FR matched.  CFR(%lld) - OFR(%lld) >= newFR(%lld) "
             "(line:%d  \n",
             me, ll(T), ll(O), ll(n), __LINE__);
    // Waiting reservations that together claim more than the total refuse the request before the
    // free amounts are looked at. Equality passes: with T 10 and O 10 the tests below decide.
    if (T - O < 0) {
        dprintfx(DBG_RESERVATION,
                 "%s: Not enough total cluster floating resources, negative "
                 "value.(Line:%i)\n",
                 me, __LINE__);
        return false;
    }
    // Free now, plus what reservations and steps give back before the window, less what waiting
    // reservations and preemptors will take. With availR 3, R 2, J 1, O 2 and P 0, X is 4: a
    // request for 4 is served here, one for 5 goes on to the timeline test.
    const int64_t X = availR + R + J - O - P;
    dprintfx(DBG_RESERVATION,
             "AvailR(%lld)+reservReturnValue(%lld)+job_return_value(%lld)-ovlpFRlist(%lld)-"
             "preemptor_job_usedVirtual_value(%lld) =(%lld) LINE:%d\n",
             ll(availR), ll(R), ll(J), ll(O), ll(P), ll(X), __LINE__);
    if (X >= 0 && n <= X) {
        dprintfx(DBG_RESERVATION,
                 "%s: Enough REAL %lld (lresource_requested->initial(%lld), "
                 "ovlp_FR_list(%lld), availV(%lld), usedV(%lld), topdog(%lld), "
                 "job_return_value(%lld) reservation_return_value(%lld) availR(%lld)) "
                 "Line:%d\n",
                 me, ll(n), ll(T), ll(O), ll(availV), ll(usedV), ll(topdog), ll(J), ll(R),
                 ll(availR), __LINE__);
        return true;
    }
    // The second chance corrects the timeline's free amount by R and O only; J and P take no part.
    // With availV 5, R 2 and O 4, Y is 3, which serves a request for 3 and refuses one for 4.
    const int64_t Y = availV + R - O;
    dprintfx(DBG_RESERVATION,
             "AvailV(%lld)+reservReturnValue(%lld)-ovlpFRlist(%lld)=(%lld) ; "
             "usedVirtual(%lld) LINE:%d\n",
             ll(availV), ll(R), ll(O), ll(Y), ll(usedV), __LINE__);
    // A negative Y and a Y merely smaller than n both refuse the request; the two branches differ
    // only in what they log.
    if (Y < 0) {
        dprintfx(DBG_RESERVATION, "%s: Not enough floating resources, negative value.(Line:%i)\n",
                 me, __LINE__);
        dprintfx(DBG_RESERVATION,
                 "%s: Not enough %lld (lresource_requested->initial(%lld), "
                 "ovlp_FR_list(%lld), availV(%lld), usedV(%lld), topdog(%lld), "
                 "job_return_value(%lld) reservation_return_value(%lld) availR(%lld) "
                 "preemptor_job_usedVirtual_value(%lld)) Line:%d\n",
                 me, ll(n), ll(T), ll(O), ll(availV), ll(usedV), ll(topdog), ll(J), ll(R),
                 ll(availR), ll(P), __LINE__);
        return false;
    }
    if (Y < n) {
        dprintfx(DBG_RESERVATION, "%s: Not enough floating resources. (Line:%i)\n", me, __LINE__);
        dprintfx(DBG_RESERVATION,
                 "%s: Not Enough %lld virtually (lresource_requested->initial(%lld), "
                 "ovlp_FR_list(%lld), availV(%lld), usedV(%lld), topdog(%lld), "
                 "job_return_value(%lld) reservation_return_value(%lld) "
                 "ovlp_FR_list(%lld) preemptor_job_usedVirtual_value(%lld)) Line:%d\n",
                 me, ll(n), ll(T), ll(O), ll(availV), ll(usedV), ll(topdog), ll(J), ll(R), ll(O),
                 ll(P), __LINE__);
        return false;
    }
    dprintfx(DBG_RESERVATION,
             "%s: Enough %lld virtually (lresource_requested->initial(%lld), "
             "ovlp_FR_list(%lld), availV(%lld), usedV(%lld), topdog(%lld), "
             "job_return_value(%lld) reservation_return_value(%lld) "
             "preemptor_job_usedVirtual_value(%lld))) Line:%d\n",
             me, ll(n), ll(T), ll(O), ll(availV), ll(usedV), ll(topdog), ll(J), ll(R), ll(P),
             __LINE__);
    return true;
}

// A request no waiting reservation competes for; the real test needs at
// least one free.
bool servedAlone(const char *me, const Figures &f) {
    const int64_t n = f.n, T = f.T, availR = f.availR, availV = f.availV, usedV = f.usedV;
    const int64_t topdog = f.topdog, R = f.R, J = f.J, P = f.P;
    dprintfx(DBG_RESERVATION, "%s: CFR(%lld) >= newFR(%lld) Line(%d)\n", me, ll(T), ll(n),
             __LINE__);
    dprintfx(DBG_RESERVATION, "initial-FR(%lld) LINE:%d\n", ll(T - n), __LINE__);
    // With no O to subtract, the request itself is held against the total. Asking for all 8 of 8
    // goes on, while asking for 9 fails here, however much is due to be returned.
    if (T - n < 0) {
        dprintfx(DBG_RESERVATION,
                 "%s: Not enough total cluster floating resources, negative value.(Line:%i)\n", me,
                 __LINE__);
        return false;
    }
    const int64_t X = availR + R + J - P;
    dprintfx(DBG_RESERVATION,
             "availReal(%lld)+reservRetVal(%lld)+jobRetVal(%lld)-preemptor_job_usedVirtual_"
             "value(%lld)=(%lld) <lresource_requested->usedVirtual(%lld)> LINE:%d\n",
             ll(availR), ll(R), ll(J), ll(P), ll(X), ll(usedV), __LINE__);
    // Unlike in servedBeside, X must reach 1. A request for 0 with nothing free is therefore not
    // settled here but by the timeline, where a Y of 0 serves it.
    if (X >= 1 && n <= X) {
        dprintfx(DBG_RESERVATION,
                 "%s: Enough REAL %lld  (lresource_requested->initial(%lld), availV(%lld), "
                 "usedV(%lld), topdog(%lld), job_return_value(%lld) "
                 "reservation_return_value(%lld) availR(%lld) "
                 "preemptor_job_usedVirtual_value(%lld)) Line:%d\n",
                 me, ll(n), ll(T), ll(availV), ll(usedV), ll(topdog), ll(J), ll(R), ll(availR),
                 ll(P), __LINE__);
        return true;
    }
    // The timeline can still serve what the real test refused. With n 4, availR 1, R 1, J 1 and P
    // 0, X is 3 and too small; with availV 3, Y is 4 and the request is served.
    const int64_t Y = availV + R;
    dprintfx(DBG_RESERVATION, "availV(%lld)+reservRetVal(%lld)-usedV(%lld)=(%lld) LINE:%d\n",
             ll(availV), ll(R), ll(usedV), ll(Y), __LINE__);
    if (Y < 0) {
        dprintfx(DBG_RESERVATION, "%s: Not enough floating resources, negative value.(Line:%i)\n",
                 me, __LINE__);
        dprintfx(DBG_RESERVATION,
                 "%s: Not enough REAL %lld  (lresource_requested->initial(%lld), availV(%lld), "
                 "usedV(%lld), topdog(%lld), job_return_value(%lld) "
                 "reservation_return_value(%lld) availR(%lld) "
                 "preemptor_job_usedVirtual_value(%lld)) Line:%d\n",
                 me, ll(n), ll(T), ll(availV), ll(usedV), ll(topdog), ll(J), ll(R), ll(availR),
                 ll(P), __LINE__);
        return false;
    }
    if (n <= Y) {
        dprintfx(DBG_RESERVATION,
                 "%s: Enough %lld virtually (lresource_requested->initial(%lld), "
                 "availV(%lld), usedV(%lld), topdog(%lld), job_return_value(%lld) "
                 "reservation_return_value(%lld) preemptor_job_usedVirtual_value(%lld)) "
                 "Line:%d\n",
                 me, ll(n), ll(T), ll(availV), ll(usedV), ll(topdog), ll(J), ll(R), ll(P),
                 __LINE__);
        return true;
    }
    dprintfx(DBG_RESERVATION, "%s: Not enough floating resources. (Line:%i)\n", me, __LINE__);
    dprintfx(DBG_RESERVATION,
             "%s: Not Enough %lld virtually (lresource_requested->initial(%lld), availV(%lld), "
             "usedV(%lld), topdog(%lld), job_return_value(%lld) reservation_return_value(%lld) "
             "preemptor_job_usedVirtual_value(%lld)) Line:%d\n",
             me, ll(n), ll(T), ll(availV), ll(usedV), ll(topdog), ll(J), ll(R), ll(P), __LINE__);
    return false;
}

}  // namespace

// True means a conflict: some request cannot be served. False means that each one can, taken by
// itself, as the amount of one request is not subtracted for the next. A reservation_id keeps that
// reservation's own claims and returns out of the sums; null leaves none out.
bool Hard::checkOverlapFR(time_t start, time_t end, const char *reservation_id,
                          const FRList &list) {
    const char *me = __PRETTY_FUNCTION__;
    dprintfx(BOTH, "%s:Enter: Size of new floating resource list = %i \n", me,
             static_cast<int>(list.size()));
    dprintfx(BOTH,
             "%s: Checking new start_time(%i) end_time(%i) against reservation or step FR lists \n",
             me, static_cast<int>(start), static_cast<int>(end));
    // An empty request list is no conflict, and this is settled before any list lock is taken.
    if (list.empty()) return false;
    // Without a scheduler the helpers return at once and the four sums stay empty, so the verdict
    // rests on the cluster's counts alone.
    Scheduler *s = cm::thecm != nullptr ? cm::thecm->the_scheduler : nullptr;

    Amounts overlap, reservation_return, job_return, preemptor;
    // The sums are gathered once and serve all requests. Each helper takes and releases its own
    // list's lock, so this method never holds two of them together and holds none while it judges.
    reservationAmounts(s, start, end, reservation_id, overlap, reservation_return, me);
    dprintfx(DBG_RESERVATION, "%s: After checking reservation_FR_list, ovlp_FR_list = %i \n", me,
             static_cast<int>(overlap.size()));
    dprintfx(DBG_RESERVATION, "%s: reservation_return_resources_list = %i \n", me,
             static_cast<int>(reservation_return.size()));
    stepReturns(s, start, end, list, job_return, me);
    preemptorUses(s, list, preemptor);
    dprintfx(DBG_RESERVATION, "Final FR ovlp_FR_list = %i \n", static_cast<int>(overlap.size()));
    dprintfx(DBG_RESERVATION, "Final FR job_return_resources_list = %i \n",
             static_cast<int>(job_return.size()));
    dprintfx(DBG_RESERVATION, "Final FR preemptor_job_usedVirtual_resources_list = %i \n",
             static_cast<int>(preemptor.size()));

    ZvCluster *cluster = ZvConfig::this_cluster;
    for (const auto &req : list) {
        const string &name = req.first;
        ZvResource *res = cluster != nullptr ? cluster->getResource(name, 0) : nullptr;
        // A resource the cluster does not know, or a missing cluster, counts as a request that
        // cannot be served.
        if (res == nullptr) {
            dprintfx(DBG_RESERVATION, "%s: CAN NOT find new resource %s in cluster \n", me,
                     name.c_str());
            return true;
        }
        dprintfx(DBG_RESERVATION, "Found new resource %s in cluster \n", name.c_str());
        // f starts without values, so each field has to be set before the verdict; a field added
        // to Figures needs its line here as well.
        Figures f;
        f.n = static_cast<int64_t>(req.second);
        f.R = amountOf(reservation_return, name);
        f.J = amountOf(job_return, name);
        f.P = amountOf(preemptor, name);
        dprintfx(DBG_RESERVATION, "Total reservation_return_value =%lld\n", ll(f.R));
        dprintfx(DBG_RESERVATION, "Total job_return_value =%lld\n", ll(f.J));
        dprintfx(DBG_RESERVATION, "Total preemptor_job_usedVirtual_value =%lld\n", ll(f.P));
        f.T = res->initial;
        f.availR = static_cast<int64_t>(res->availableReal());
        f.availV = static_cast<int64_t>(res->availableVirtual());
        f.usedV = static_cast<int64_t>(res->usedVirtual());
        f.topdog = static_cast<int64_t>(res->usage().top_dog_uses);
        const int64_t *ovlp = entryOf(overlap, name);
        // The first request that cannot be served decides the result, and the ones after it are
        // not examined.
        if (!(ovlp != nullptr ? servedBeside(me, f, *ovlp) : servedAlone(me, f))) return true;
    }
    return false;
}

/*
 * Moves one floating-resource request at a time between a cluster's pool and a reservation's
 * holding. The constructor fixes the direction and both parties; the call operator then looks the
 * request's name up on both sides, logs the state, shifts the amount and logs again. Taking raises
 * the pool's requirement and consumption and records the amount as the reservation's initial;
 * giving back releases the unused part on both sides.
 */
#include "cm/reservation/ReservationResources.h"

#include "cm/reservation/cmReservation.h"
#include "lib/config/ZvCluster.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/job/ZvResourceReq.h"

namespace {

constexpr auto CATEGORIES = DBG_RESERVATION | DBG_CONSUMABLE;

void show(const char *func, const char *when, const char *whose, ZvResource *r,
          const char *used_label) {
    dprintfx(CATEGORIES, "%s: %s %s resource %s has initial %lld, availreal %lld , %s %lld\n", func,
             when, whose, r->name(), static_cast<long long>(r->initial),
             static_cast<long long>(r->availableReal()), used_label,
             static_cast<long long>(r->get_used()));
}

}  // namespace

ReservationResources::ReservationResources(const char *func, int flag, ZvCluster *cluster,
                                           cmReservation *res)
    : _func(func), _flag(flag), _cluster(cluster), _cmres(res) {
    // operator() uses both pointers without testing them again, so a missing one is reported here,
    // the cluster first when both are null.
    if (_cluster == nullptr || _cmres == nullptr)
        ZVEXCEPT("ReservationResources for %s without its %s.", func,
                 _cluster == nullptr ? "cluster" : "reservation");
}

bool ReservationResources::operator()(ZvResourceReq *req) {
    const char *func = _func.c_str();
    dprintfx(CATEGORIES, "%s: resource name=%s\n", func, req->name().c_str());
    // Comes before the state test, so a request that is skipped also leaves with mpl 0, the index
    // both lookups use.
    req->set_mpl_id(0);
    if (req->state() == ZvResourceReq::notSchedulingBy) return true;
    ZvResource *held = _cmres->getResource(req->name(), 0);
    ZvResource *pool = _cluster->getResource(req->name(), 0);
    if (held == nullptr || pool == nullptr) {
        // With no cluster resource of this name behind it, the reservation's holding is emptied.
        if (held != nullptr) held->initial = 0;
        dprintfx(CATEGORIES, "%s: Reservation resource set to 0\n", func);
        return true;
    }
    show(func, "Orig", "cluster", pool, "used");
    show(func, "Orig", "reservation", held, "used");
    // Only the increase bit is tested: a flag without it takes the branch that gives back.
    if ((_flag & INCREASE_RESOURCE) != 0) {
        // Read once, before the pool changes. With 6 available, a request for 10 consumes 6 and
        // sets initial to 6; a request for 4 gets its 4.
        uint64_t avail = pool->availableReal();
        if (req->amount() > avail) {
            pool->increaseRequirementsOnResources(avail);
            pool->consume(avail);
            held->initial = static_cast<int64_t>(avail);
            dprintfx(CATEGORIES, "%s: Consume all available cluster resources %llu\n", func,
                     static_cast<unsigned long long>(avail));
        } else {
            pool->increaseRequirementsOnResources(req->amount());
            held->initial = static_cast<int64_t>(req->amount());
            pool->consume(req->amount());
            dprintfx(CATEGORIES, "%s: Consume all requested cluster resources %llu\n", func,
                     static_cast<unsigned long long>(req->amount()));
        }
    } else {
        // What is held and not handed out; a reservation that shows more in
        // use than it holds gives nothing back.
        uint64_t total = held->initial > 0 ? static_cast<uint64_t>(held->initial) : 0;
        uint64_t used = held->get_used();
        // With 10 held and 3 in use n is 7; with 3 held and 5 in use it is 0, where the unsigned
        // subtraction would wrap.
        uint64_t n = used < total ? total - used : 0;
        held->release(n);
        pool->decreaseRequirementsOnResources(n);
        pool->release(n);
        dprintfx(CATEGORIES, "%s: Release reservation resources of %i back to cluster.\n", func,
                 static_cast<int>(n));
    }
    show(func, "Final", "cluster", pool, "usedReal");
    show(func, "Final", "reservation", held, "usedReal");
    return true;
}

/*
 * Charges one requirement to a single resource, or takes the charge back. The holder's walk calls
 * the functor once per requirement, and each call searches machine, reservation and cluster in
 * turn, a later place only while the earlier ones gave nothing. The fields set at construction
 * steer the search and are not changed here, so one functor can serve a whole walk.
 */
#include "cm/preempt/StepResources.h"

#include "lib/config/ZvCluster.h"
#include "lib/config/ZvMachine.h"
#include "lib/config/ZvResource.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/job/ZvResourceReq.h"
#include "lib/reservation/Reservation.h"

uint64_t StepResources::saturatedNeed(uint64_t count, uint64_t amount) {
    uint64_t need = 0;
    // The builtin reports overflow by returning true: 4 times 2^62 would wrap to 0, so UINT64_MAX
    // is returned instead.
    return __builtin_mul_overflow(count, amount, &need) ? UINT64_MAX : need;
}

void StepResources::requireReservation(const Reservation *cmres) {
    if (cmres != nullptr) return;
    zvexcept_set("cm/PreemptResourcesTracker", __LINE__, 1);
    zvexcept("_cmres != __null");
}

bool StepResources::operator()(ZvResourceReq *rr) {
    static const char *const FN = __PRETTY_FUNCTION__;
    // Items of one node share its requirements, whose first level their
    // creator made: then the level is only read.
    if (rr->mpl_id() != 0) rr->set_mpl_id(0);
    // Left before any look-up, so nothing is charged; true lets the walk go on to the next
    // requirement.
    if (rr->state() == ZvResourceReq::notSchedulingBy) {
        dprintfx(DBG_CONSUMABLE, "StepResources NotschedulingBy rr->name(%s) rr->required(%llu)\n",
                 rr->name().c_str(), static_cast<unsigned long long>(rr->amount()));
        return true;
    }
    ZvResource *resource = nullptr;
    if ((_flag & (TASK_RESOURCE | NODE_RESOURCE)) != 0 && _machine != nullptr)
        resource = _machine->getResourceList().getResource(rr->name(), 0);
    dprintfx(DBG_CONSUMABLE, "%s: rr->name(%s)\n", FN, rr->name().c_str());
    // The reservation is demanded only here, so a null _cmres does no harm while the machine
    // supplies the resource.
    if (resource == nullptr && (_flag & RESERVATION_RESOURCE) != 0) {
        requireReservation(_cmres);
        resource = _cmres->getResource(rr->name(), 0);
    }
    // TASK_RESOURCE alone opens both the machine and the cluster; NODE_RESOURCE alone never gets
    // this far.
    if (resource == nullptr && (_flag & (TASK_RESOURCE | CLUSTER_RESOURCE)) != 0) {
        // The reservation's own copy is the one consumed.
        if (_cmres != nullptr && _cmres->getResource(rr->name(), 0) != nullptr) {
            dprintfx(DBG_RESERVATION | DBG_CONSUMABLE,
                     "%s: Cluster object with resource %s already in reservation.  Skip ....\n", FN,
                     rr->name().c_str());
            return true;
        }
        if (_cluster != nullptr) resource = _cluster->getResource(rr->name(), 0);
    }
    // Stays 0 when no resource is found or the one found is spared, and the last log line then
    // shows 0.
    uint64_t need = 0;
    // A suspended step keeps what is not preemptable.
    if (resource != nullptr && (_must_change || resource->isResourceType(ZvCluster::PREEMPTABLE))) {
        // With 3 initiators and an amount of 500, need is 1500 in either direction.
        need = saturatedNeed(static_cast<uint64_t>(_totalInitiators), rr->amount());
        if (_isIncrease) {
            dprintfx(DBG_RESERVATION,
                     "%s: calling increaseRequirementsOnResources for %s tasks_need=%llu \n", FN,
                     rr->name().c_str(), static_cast<unsigned long long>(need));
            resource->increaseRequirementsOnResources(need);
        } else {
            dprintfx(DBG_RESERVATION,
                     "%s: calling decreaseRequirementsOnResources for %s tasks_need=%llu \n", FN,
                     rr->name().c_str(), static_cast<unsigned long long>(need));
            resource->decreaseRequirementsOnResources(need);
        }
    }
    dprintfx(DBG_CONSUMABLE, "%s: rr->required(%llu) totalinit(%i)\n", FN,
             static_cast<unsigned long long>(need), _totalInitiators);
    return true;
}

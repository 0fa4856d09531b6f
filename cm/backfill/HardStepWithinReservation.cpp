// Whether a step bound firmly to its reservation ends in time.
#include <climits>
#include <cstdint>

#include "cm/backfill/Hard.h"
#include "cm/reservation/cmReservation.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/reservation/ReservationCodes.h"

// Only a firmly bound step can fail here: mode 1, no current reservation, or a cluster that lets
// reservations be exceeded passes it before its end time is tested.
bool Hard::stepWCLLessThanReservationDuration(cmStep *step, int mode) {
    if (mode == 1) return true;
    cmReservation *res = step->getCurrentReservation();
    if (res == nullptr) return true;
    const bool firm = (step->getReservationBindingMethod() & RESERVATION_BIND_FIRM) != 0;
    const int64_t end = firm ? static_cast<int64_t>(res->getReservationEndTime()) : INT32_MAX;
    ZvCluster *cluster = ZvConfig::this_cluster;
    const bool may_exceed = cluster != nullptr && cluster->reservationCanBeExceeded();
    // Without a cluster object, exceeding counts as not allowed, so a firm step then depends on
    // willEndBy alone.
    if (may_exceed || !firm || step->willEndBy(end)) {
        // Each return after the null check drops the reference on res, so a new exit must do so
        // too.
        res->rel_ref(__PRETTY_FUNCTION__);
        return true;
    }
    const char *reason = "Step end time is beyond its reservation's end time.\n";
    dprintfx(DBG_SCHEDULE, "RES: Step %s: %s", step->id(), reason);
    SchedulingReasons::addReason(reason);
    res->rel_ref(__PRETTY_FUNCTION__);
    return false;
}

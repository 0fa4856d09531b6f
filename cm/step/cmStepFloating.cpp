// A step's floating resources: the amounts it needs idle and holds, whether
// it asks for any the cluster schedules by, and whether those collide in a
// time window with what reservations and other steps hold.
#include <strings.h>

#include <cstring>

#include "cm/backfill/Hard.h"
#include "cm/reservation/cmReservation.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"

namespace {

// Works out which floating resources a step asks for, how much, and whether that demand collides
// with others in a time window. Requirements can sit on the step or on its tasks; outside
// getStepFR one representative task stands for the rest. overlapsTimeRegionFR ties the parts
// together: check_step_has_FR decides whether there is anything to test, scheduledFloatingRequests
// builds the list of names and amounts, and Hard::checkOverlapFR judges it. The two amount queries
// stand apart from that path and take any resource name.
const uint64_t FR_TRACE = DBG_RESERVATION | DBG_CONSUMABLE;

// The first requirement whose name matches, ignoring case, wins; a later duplicate is not reached.
// Null means the step does not name the resource, which callers must keep apart from a requirement
// of amount zero.
ZvResourceReq *stepReq(cmStep &step, const char *resource) {
    UiList<ZvResourceReq>::cursor_t c;
    for (ZvResourceReq *r = step.getFirstResourceReq(c); r != nullptr;
         r = step.getNextResourceReq(c)) {
        if (strcasecmp(r->name().c_str(), resource) != 0) continue;
        r->set_mpl_id(0);
        return r;
    }
    return nullptr;
}

ZvResourceReq *taskReq(Task &task, const char *resource) {
    UiList<ZvResourceReq>::cursor_t c;
    for (ZvResourceReq *r = task.getFirstResourceReq(c); r != nullptr;
         r = task.getNextResourceReq(c)) {
        if (strcasecmp(r->name().c_str(), resource) != 0) continue;
        r->set_mpl_id(0);
        return r;
    }
    return nullptr;
}

// Only PARALLEL steps use a non-master task; every other mode uses the master task. Callers test
// the result for null before using it.
Task *representativeTask(cmStep &step) {
    return step.mode() == Step::PARALLEL ? step.getAnyNonMasterTask() : step.masterTask();
}

int representativeCount(cmStep &step) {
    return step.mode() == Step::SERIAL ? step.initiatorCount() : step.maxTaskInstanceCount();
}

// Without a cluster configuration nothing counts as scheduled, so check_step_has_FR answers false
// and the request list stays empty.
bool scheduledFloating(ZvResourceReq *r, ZvCluster *cluster) {
    return r->isFloatingResource() && cluster != nullptr && cluster->scheduleBy(r->name().c_str());
}

}  // namespace

// A requirement on the step replaces those on the tasks, even when its amount is zero. Otherwise
// the representative task's amount is multiplied by the instance count: 4 instances at 3 each give
// 12. A missing task, one with no instances, or a resource nobody names gives 0.
uint64_t cmStep::getIdleStepFR(const char *resource) {
    uint64_t result = 0;
    ZvResourceReq *own = resourceReqCount() > 0 ? stepReq(*this, resource) : nullptr;
    if (own != nullptr) {
        result = own->amount();
    } else if (Task *task = representativeTask(*this); task != nullptr && task->instances() >= 1) {
        if (ZvResourceReq *r = taskReq(*task, resource))
            result = static_cast<uint64_t>(representativeCount(*this)) * r->amount();
    }
    dprintfx(FR_TRACE, "%s: Leave %i \n", __PRETTY_FUNCTION__, static_cast<int>(result));
    return result;
}

// Follows the same precedence as getIdleStepFR, but without a step requirement the tasks of every
// node are walked and summed instead of one being scaled up. Two task entries asking for 3 and 5
// give 8.
uint64_t cmStep::getStepFR(const char *resource) {
    const char *me = __PRETTY_FUNCTION__;
    dprintfx(FR_TRACE, "%s: Enter \n", me);
    uint64_t result = 0;
    ZvResourceReq *own = nullptr;
    if (resourceReqCount() > 0) {
        dprintfx(FR_TRACE, "%s: There are %i step_resource objects.\n", me, resourceReqCount());
        own = stepReq(*this, resource);
    }
    if (own != nullptr) {
        result = own->amount();
    } else {
        dprintfx(FR_TRACE, "%s: Checking for task resources.\n", me);
        UiList<Node>::cursor_t nc;
        for (Node *n = getFirstNode(nc); n != nullptr; n = getNextNode(nc)) {
            UiList<Task>::cursor_t tc;
            for (Task *t = n->getFirstTask(tc); t != nullptr; t = n->getNextTask(tc)) {
                if (t->instances() < 1) continue;
                if (ZvResourceReq *r = taskReq(*t, resource)) result += r->amount();
            }
        }
    }
    dprintfx(FR_TRACE, "%s: Leave %i \n", me, static_cast<int>(result));
    return result;
}

bool cmStep::check_step_has_FR() {
    const char *me = __PRETTY_FUNCTION__;
    dprintfx(DBG_RESERVATION, "In %s\n", me);
    ZvCluster *cluster = ZvConfig::this_cluster;
    UiList<ZvResourceReq>::cursor_t c;
    for (ZvResourceReq *r = getFirstResourceReq(c); r != nullptr; r = getNextResourceReq(c)) {
        if (r->amount() == 0 || !scheduledFloating(r, cluster)) continue;
        dprintfx(DBG_RESERVATION, "cmStep has scheduledBy floating resources for step\n");
        dprintfx(DBG_RESERVATION, "%s: Leave found=%i;Line=%i\n", me, 1, __LINE__);
        return true;
    }
    Task *task = representativeTask(*this);
    if (mode() == Step::PARALLEL)
        dprintfx(DBG_RESERVATION, "%s:Job step %s NON master task \n", me, id());
    else
        dprintfx(DBG_RESERVATION, "%s:Job step %s master task \n", me, id());
    if (task != nullptr) {
        UiList<ZvResourceReq>::cursor_t tc;
        for (ZvResourceReq *r = task->getFirstResourceReq(tc); r != nullptr;
             r = task->getNextResourceReq(tc)) {
            if (r->amount() == 0 || !scheduledFloating(r, cluster)) continue;
            dprintfx(DBG_RESERVATION, "cmStep has scheduledBy floating resources for task\n");
            dprintfx(DBG_RESERVATION, "%s: Leave found=%i;Line=%i\n", me, 1, __LINE__);
            return true;
        }
    }
    dprintfx(DBG_RESERVATION, "%s: Leave found=%i;Line=%i\n", me, 0, __LINE__);
    return false;
}

// Lists step and task requirements side by side rather than letting one replace the other, so a
// resource named on both levels appears twice. Zero amounts are kept too.
std::vector<std::pair<string, uint64_t>> cmStep::scheduledFloatingRequests() {
    ZvCluster *cluster = ZvConfig::this_cluster;
    std::vector<std::pair<string, uint64_t>> list;
    UiList<ZvResourceReq>::cursor_t c;
    for (ZvResourceReq *r = getFirstResourceReq(c); r != nullptr; r = getNextResourceReq(c))
        if (scheduledFloating(r, cluster)) list.emplace_back(r->name(), r->amount());
    if (Task *task = representativeTask(*this)) {
        uint64_t count = static_cast<uint64_t>(representativeCount(*this));
        UiList<ZvResourceReq>::cursor_t tc;
        for (ZvResourceReq *r = task->getFirstResourceReq(tc); r != nullptr;
             r = task->getNextResourceReq(tc)) {
            if (!scheduledFloating(r, cluster)) continue;
            r->set_mpl_id(0);
            list.emplace_back(r->name(), count * r->amount());
        }
    }
    return list;
}

bool cmStep::overlapsTimeRegionFR(time_t start, time_t end) {
    const char *me = __PRETTY_FUNCTION__;
    dprintfx(DBG_RESERVATION, "%s:Enter\n", me);
    // A reservation returned here carries a reference that this call must give back. Whenever it
    // is non-null the early return below is taken, and the release happens there.
    cmReservation *res = getCurrentReservationWithFR();
    bool has = check_step_has_FR();
    // A step that already has a reservation with floating resources is reported as free of overlap
    // without a look at the time window.
    if (!has || res != nullptr) {
        if (res != nullptr) res->rel_ref(me);
        dprintfx(DBG_RESERVATION, "%s: Step %s has no overlap in floating resources.\n", me, id());
        return false;
    }
    dprintfx(DBG_RESERVATION, "%s:Job step %s has floating resources\n", me, id());
    const Hard::FRList list = scheduledFloatingRequests();
    if (list.empty()) return false;
    bool overlap = Hard::checkOverlapFR(start, end, nullptr, list);
    if (overlap)
        dprintfx(DBG_RESERVATION,
                 "%s: The step %s has floating resources that overlap with a reservation or "
                 "step.\n",
                 me, id());
    dprintfx(DBG_RESERVATION, "%s:Leave\n", me);
    return overlap;
}

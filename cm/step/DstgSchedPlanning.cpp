// Planning a staging-related step's window on the backfill timeline, its
// start, and what job queries show of it.
#include <ctime>

#include "cm/backfill/Hard.h"
#include "cm/place/Accumulator.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/sched/SchedWindow.h"
#include "cm/sched/SchedWindowAllocation.h"
#include "cm/step/DstgSchedHelper.h"
#include "cm/step/DstgShared.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/util/VirtualSpaces.h"

namespace {

int asInt(time_t t) {
    return static_cast<int>(t);
}

time_t present() {
    return virtual_spaces().getTimeAtVirtualSpace(0);
}

// Null when the scheduler in use is not a Hard; both callers test for that before using it.
Hard *backfill() {
    return dynamic_cast<Hard *>(cm::thecm->the_scheduler);
}

// The window keeps its length when its start moves.
void moveWindow(SchedWindow *w, time_t start) {
    // The end moves first because the shift is measured from the old start: a window of 100 to 160
    // moved to 130 gains 30 and ends at 190. With the start set first the shift would be 0.
    w->_expectedEndTime += start - w->_expectedStartTime;
    w->_expectedStartTime = start;
}

// The caller holds the collection's lock, beyond the analysis.
void handToCollection(cmStep *step) NO_THREAD_SAFETY_ANALYSIS {
    JobStartPreemptCollection::theInstance()->addStartingCMStep(step);
}

}  // namespace

// Asks when the inbound staging step will have ended. A step that is itself inbound, or has no
// inbound step, waits for nothing and gets the present. scheduleDstgStep may still move the result
// later.
time_t DstgSchedHelper::getEarliestStartTime(cmStep *step) {
    const time_t now = present();
    time_t result = now;
    cmStep *in = getDstgInStep(step);
    if (step->stepVars().dstginStep() || in == nullptr) {
        result = now;
    } else if (SchedWindow *w = in->getSchedWindow()) {
        // The planned start counts only while the window is still listed and lies ahead. With now
        // 1000 and a listed window at 1200, the answer is the inbound step's end reckoned from
        // 1200; with one at 900, it is now if that step has completed, else its end reckoned from
        // now.
        if (findSchedWindowInList(in) >= 0 && w->_expectedStartTime > now)
            result = in->expectedEndTime(w->_expectedStartTime);
        else if (in->state() == STATE_COMPLETED)
            result = now;
        else
            result = in->expectedEndTime(now);
    } else {
        return in->expectedEndTime(now);
    }
    dprintfx(DBG_DETAIL, "DSTG: (%s)Earliest Start Time=%d\n", step->id(), asInt(result));
    return result;
}

// Finds or makes the step's window, fits its start to its neighbours, then turns it into an
// allocation charged to the timeline. Null means nothing was charged. The charge takes machine
// locks, so the caller must hold none.
SchedWindowAllocation *DstgSchedHelper::scheduleDstgStep(cmStep *step) {
    dprintfx(DBG_SCHEDULE, "DSTG: Attempting to schedule %s\n", step->id());
    const time_t wanted = getEarliestStartTime(step);
    SchedWindow *w = findSchedWindowInList(step) >= 0 ? step->getSchedWindow() : nullptr;
    if (w != nullptr) {
        if (SchedWindowAllocation *old = findSchedWindowAllocationInResourceList(step)) {
            dprintfx(DBG_DETAIL,
                     "DSTG: Recomputing SchedWindowAllocation for %s. WindowStartTime=%d New "
                     "time=%d\n",
                     step->id(), asInt(w->_expectedStartTime), asInt(wanted));
            delete old;
        } else {
            dprintfx(DBG_DETAIL,
                     "DSTG: Creating SchedWindowAllocation from existing SchedWindow for %s. "
                     "Previous start time %d; New Start time %d\n",
                     step->id(), asInt(w->_expectedStartTime), asInt(wanted));
        }
    } else {
        dprintfx(DBG_DETAIL, "DSTG: Creating SchedWindow for %s with start time=%d.\n", step->id(),
                 asInt(wanted));
        w = new SchedWindow(step, wanted);
        if (!insertSchedWindowInList(w, step)) {
            dprintfx(DBG_DETAIL,
                     "DSTG: ERROR!! Insert found schedWindow(%p) already in the list.\n",
                     static_cast<void *>(w));
            w->get_ref("scheduleDstgStep");
            w->rel_ref("scheduleDstgStep");
            return nullptr;
        }
    }
    auto *made = new SchedWindowAllocation(w);

    // A window close before or after one already planned joins it or keeps
    // the minimum interval from it.
    ZvCluster *cluster = ZvConfig::this_cluster;
    // Without a cluster the interval is 0, and then neither test in the loop can hold, so the
    // wanted time stands.
    const time_t interval = cluster != nullptr ? cluster->get_dstg_min_scheduling_interval() : 0;
    dprintfx(DBG_DETAIL, "DSTG: dstg_min_scheduling_interval = %d\n", asInt(interval));
    bool aligned = false;
    SimpleVector<ResourceAllocation *> &list = cm::thecm->resource_allocation_list;
    for (int i = 0; i < list.size() && !aligned; i++) {
        auto *other = dynamic_cast<SchedWindowAllocation *>(list[i]);
        if (other == nullptr) continue;
        const time_t s = other->getStartTime();
        dprintfx(DBG_DETAIL, "DSTG: Found existing SchedWindowAllocation at = %d\n", asInt(s));
        // Both tests are strict and both moves go later than the wanted time. With wanted 1000 and
        // interval 60, a window at 970 pushes this one to 1030, one at 1040 is joined at 1040, and
        // those at 940, 1000 or 1060 change nothing. The first window to meet a test ends the
        // search.
        if (wanted - interval < s && s < wanted) {
            moveWindow(w, s + interval);
            dprintfx(DBG_SCHEDULE,
                     "DSTG: (%s) Requested start time: %d; Modified by minInterval to: %d\n",
                     w->_name.c_str(), asInt(wanted), asInt(s + interval));
            aligned = true;
        } else if (wanted < s && s < wanted + interval) {
            moveWindow(w, s);
            dprintfx(DBG_SCHEDULE,
                     "DSTG: (%s) Requested start time: %d; Moved to existing window at: %d\n",
                     w->_name.c_str(), asInt(wanted), asInt(s));
            aligned = true;
        }
    }
    // A reused window may still carry the start of an earlier attempt, so it is set even when no
    // neighbour interfered.
    if (!aligned) {
        moveWindow(w, wanted);
        dprintfx(DBG_SCHEDULE, "DSTG: Start time for new SchedWindowAllocation: %d\n",
                 asInt(wanted));
    }

    // On failure the allocation goes, but the window is not taken off the list here, and the query
    // report is still refreshed.
    if (!made->computeNewStartTime()) {
        delete made;
        setQueryReport(step);
        return nullptr;
    }
    made->recordUsage();
    // The charge begins at the allocation's virtual space, so it comes after the start has been
    // computed.
    chargeWindowAllocation(made, step);
    setQueryReport(step);
    return made;
}

// Commits the step to the placement in acc. The collection's lock is not taken here, so the caller
// must already hold it. Under a scheduler other than Hard only the virtual assignment is skipped.
void DstgSchedHelper::startDstgStep(cmStep *step, Accumulator *acc) {
    dprintfx(DBG_SCHEDULE, "DSTG: Attempting to start %s\n", step->id());
    if (Hard *hard = backfill()) hard->virtual_assign_step(step, acc);
    step->setAccForJobStart(acc);
    handToCollection(step);
    removeSchedWindowForStep(step);
}

void DstgSchedHelper::setQueryReport(cmStep *step) {
    Hard *hard = backfill();
    if (hard == nullptr) return;
    cmStep *app = getDstgAppStep(step);
    if (app == nullptr) {
        hard->setQueryMessage(
            step, "No data-staging dependent application step was found in this job.\n", true);
        hard->setQueryMessage(step,
                              "This step cannot be scheduled. Cancel and check for error in job "
                              "command file before re-submission.\n",
                              false);
        return;
    }
    SchedWindow *w = step->getSchedWindow();
    // While the step has no window of its own, the application step's window supplies the
    // considered and start times.
    if (w == nullptr) w = app->getSchedWindow();
    if (w != nullptr) {
        time_t at = w->_consideredAt;
        hard->setConsideredAt(step, at);
    }
    string first;
    if (step->stepVars().dstginStep()) {
        dprintfToBuf(first,
                     "This step is an inbound data staging step. It can only be scheduled after "
                     "(%s) can be scheduled.\n",
                     app->id());
    } else if (isDstgApplicationStep(step)) {
        cmStep *in = getDstgInStep(step);
        dprintfToBuf(first,
                     "This application step is dependent on completion of the inbound data "
                     "staging step %s.\n",
                     in != nullptr ? in->id() : "");
    }
    hard->setQueryMessage(step, first, true);
    if (w == nullptr) return;
    char when[32];
    const time_t start = w->_expectedStartTime;
    string second;
    dprintfToBuf(second, "This step has been scheduled to start at %s.\n", ctime_r(&start, when));
    hard->setQueryMessage(step, second, false);
}

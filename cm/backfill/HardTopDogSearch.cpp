// A step's earliest future start. The availability space's containers end
// in time order; a run started at one of those ends is tried by bisection,
// in sub-intervals cut where a run would cross a moment at which something
// takes resources (a reservation setting up, a planned top dog or window).
// Within one sub-interval a later start only frees more, so the answer
// turns from no to yes at most once there.
//
// The caller holds the queues lock, the start and preempt collection's lock
// (write) and the step's lock as a promotable read lock; the search lets the
// step's lock go around each move of the availability space, whose
// containers lock the steps they move, and takes it back.
#include <algorithm>
#include <vector>

#include "cm/backfill/ClusterAvailabilitySpace.h"
#include "cm/backfill/Hard.h"
#include "cm/backfill/ResourceAllocation.h"
#include "cm/backfill/ResourceUpdatingContainer.h"
#include "cm/backfill/SpaceProbes.h"
#include "cm/core/cm.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/sched/MachineCheckGeneration.h"
#include "cm/step/DstgSchedHelper.h"
#include "cm/step/StepLockSteps.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/util/NLSTime.h"
#include "lib/util/VirtualSpaces.h"

namespace {

const char *const RES_LOCK = "global_reservation_path.lock";

bool detailedRAS() {
    RASModule *ras = RASModule::getDefRASModule();
    return ras != nullptr && ras->isEnabledDP();
}

const char *timeText(char (&buffer)[NLS_TIME_LEN], time_t t) {
    return NLS_Time_r(buffer, t);
}

bool noReservations() {
    BTreeManager<cmReservation, string> &path = cm::thecm->global_reservation_path;
    ZV_LOCK_READ(path.lock, RES_LOCK);
    const bool none = path.count() == 0;
    ZV_LOCK_RELEASE(path.lock, RES_LOCK);
    return none;
}

// The step's top dogs at the timeline's current space: the step alone, or
// each step of its coscheduled job in the job's order.
std::vector<TopDog *> createTopDogs(cmStep *step) {
    std::vector<TopDog *> made;
    cmJob *job = step->cm_job;
    if (job == nullptr || !step->stepVars().coschedule()) {
        made.push_back(new TopDog(step));
        return made;
    }
    Job::step_cursor_t link = nullptr;
    for (cmStep *s = job->getFirstCoscheduleStep(link); s != nullptr;
         s = job->getNextCoscheduleStep(link))
        made.push_back(new TopDog(s));
    return made;
}

// Writes the step's top-dog message with its outcome and lets it go.
void closeTopDogMessage(cmStep *step, const char *outcome, const char *function, int line) {
    RASMsg *msg = step->topdogRASMsg;
    if (msg == nullptr) return;
    msg->appendRawData("%s", outcome);
    if (step->sumRASMsg != nullptr) step->sumRASMsg->appendRawData(">:%s", msg->_msg.subject);
    RASModule::getDefRASModule()->printMsg(msg, function, line);
    delete msg;
    step->topdogRASMsg = nullptr;
}

// The cycle's availability space; made first when there is none, with the
// step's lock let go, as its retrieval takes global_steppath, which comes
// before a step's lock.
ClusterAvailabilityVSpace &cycleSpace(cmStep *step) {
    if (cm::thecm->_cas != nullptr) return *cm::thecm->_cas;
    stepLockRelease(step);
    ClusterAvailabilityVSpace *cas = cm::thecm->getClusterAvailabilityVSpace();
    stepLockReadToPromote(step);
    return *cas;
}

}  // namespace

time_t Hard::compute_top_dog_search_interval(ClusterAvailabilityVSpace &cas) {
    const int n = cas.getTotalResourceContainers();
    const time_t last = n > 0 ? cas.getResourceContainer(n - 1)->getExpectedEndTime()
                              : virtual_spaces().getTimeAtVirtualSpace(0);
    return last + cm::thecm->longest_wall_clock_limit;
}

TopDog *Hard::compute_top_dog_start_time(cmStep *step) {
    dprintfx(DBG_TRACE, "compute_top_dog_start_time: Entered\n");
    ClusterAvailabilityVSpace &cas = cycleSpace(step);
    cas.printResourceContainers();
    VirtualSpaces &vs = virtual_spaces();
    const int saved_current = vs.getCurrentVirtualSpace();
    const int saved_last = vs.getLastInterferingVirtualSpace();
    std::vector<time_t> interference;

    if (cas.getTotalResourceContainers() == 0 && noReservations()) {
        dprintfx(DBG_TRACE, "compute_top_dog_start_time: Exiting\n");
        return nullptr;
    }
    step->turnOnScheduleTopDog();
    const bool ras = detailedRAS();
    if (ras) {
        delete step->topdogRASMsg;
        step->topdogRASMsg = new RASMsg(RAS_INFO);
        step->topdogRASMsg->setSubject("cycle %d step %s top dog summary", cm::thecm->cycle,
                                       step->id());
        step->topdogRASMsg->setJobStepID(step->id());
    }
    cas.setStep(step);
    cas.resetSchedulingState();

    time_t end = compute_top_dog_search_interval(cas);
    time_t w = step->expectedWallClockRemaining(0);
    const time_t now = vs.getTimeAtVirtualSpace(0);
    searchTopDogInterfereResources(cas, interference, now, end + w);
    DstgSchedHelper *dstg = DstgSchedHelper::theInstance();
    if (dstg->countOfSchedWindows() != 0) dstg->insertSchedWindowVirtualSpaces(step, now, end + w);
    end = compute_top_dog_search_interval(cas);
    const bool preempted = step->state() == STATE_PREEMPTED;
    char buffer[NLS_TIME_LEN];
    if (ras) {
        step->topdogRASMsg->appendRawData(">:now:%s", timeText(buffer, now));
        step->topdogRASMsg->appendRawData(">:top dog search end time:%s", timeText(buffer, end));
    }
    dprintfx(DBG_SCHEDULE, "BF PR: compute_top_dog_start_time(%s) now = %d\n", step->id(),
             static_cast<int>(now));

    // The top dog's own space: the probes move it along the container ends.
    // Fresh at now, it stands where no container has ended yet.
    const int space = addVirtualSpace(now);
    bool found = false;
    int j = -1;
    if (space >= 0) {
        vs.setCurrentVirtualSpace(space);
        vs.setLastInterferingVirtualSpace(space);
        cas.setCurrentIndexNoUpdate(ClusterAvailabilitySpaceIter(-1, &cas));

        SimpleVector<ResourceAllocation *> &allocations = cm::thecm->resource_allocation_list;
        for (int i = 0; i < allocations.size(); i++)
            interference.push_back(allocations[i]->getStartTime());
        std::sort(interference.begin(), interference.end());
        w = step->expectedWallClockRemaining(0);
        if (ras) cas.printRASMsg();

        const int n = cas.getTotalResourceContainers();
        const size_t m = interference.size();
        size_t k = 0;
        int lo = 0;
        while (n > 0) {
            const time_t begin = cas.getResourceContainer(lo)->getExpectedEndTime();
            if (begin > end) {
                dprintfx(DBG_SCHEDULE,
                         "BF PR: compute_top_dog_start_time(%s) begin time after "
                         "top_dog_interval, No solution exist.\n",
                         step->id());
                break;
            }
            dprintfx(DBG_RESERVATION, "RES: Time at beginning of sub-interval: %d.\n",
                     static_cast<int>(begin));
            while (k < m && interference[k] <= begin + w) k++;
            int hi;
            if (k == m) {
                hi = n;
                dprintfx(DBG_RESERVATION, "RES: This is the last sub-interval.\n");
            } else {
                hi = cas.nextInterference(ClusterAvailabilitySpaceIter(lo, &cas),
                                          static_cast<int>(w), interference[k]);
                dprintfx(DBG_RESERVATION, "RES: Time at end of sub-interval[%d]: %d.\n",
                         static_cast<int>(k), static_cast<int>(interference[k]));
            }
            dprintfx(DBG_SCHEDULE, "BF PR: binary searching region [%d, %d]\n", lo, hi);
            if (ras)
                step->topdogRASMsg->appendRawData(">:binary searching region [%d, %d]", lo,
                                                  hi == n ? hi - 1 : hi);
            const int at = firstFit(cas, step, lo, hi);
            if (cas.getBestSolutionAccumulator() != nullptr) {
                found = true;
                j = at;
                break;
            }
            lo = hi;
            if (lo == n) break;
        }
    }

    TopDog *result = nullptr;
    if (found) {
        moveSpaceTo(cas, step, j);
        machine_check::spaceBooked(vs.vsMap(vs.getCurrentVirtualSpace()));
        if (!preempted) virtual_assign_step(step, cas.getBestSolutionAccumulator());
        if (!preempted && step->mode() == Step::HALVEX)
            dprintfx(DBG_ALWAYS,
                     "Marking the reusable blocks a planned block disturbs is not built yet; "
                     "top dog %s marks none.\n",
                     step->id());
        const _backfill_preempt_method method = preempted ? SUSPEND : TERMINATE;
        for (TopDog *td : createTopDogs(step)) {
            td->virtual_space = vs.getCurrentVirtualSpace();
            td->setStartTime(vs.getTimeAtCurrentVirtualSpace());
            td->consideredAt(vs.getTimeAtVirtualSpace(0));
            td->recordUsage();
            const int last = vs.getLastInterferingVirtualSpace();
            vs.setLastInterferingVirtualSpace(computeLastInterferingVirtualSpace(td->cm_step));
            PreemptResourcesTracker::lockMachinesOf(td->cm_step, nullptr, false);
            PreemptResourcesTracker::decreaseVirtualResourcesBy(td->cm_step, method, false);
            PreemptResourcesTracker::unlockMachinesOf(td->cm_step);
            vs.setLastInterferingVirtualSpace(last);
            result = td;
        }
    } else if (space >= 0) {
        removeVirtualSpace(vs.getCurrentVirtualSpace());
    }

    vs.setCurrentVirtualSpace(saved_current);
    vs.setLastInterferingVirtualSpace(saved_last);
    cas.setStep(nullptr);
    cas.resetSchedulingState();
    step->turnOffScheduleTopDog();

    if (result != nullptr) {
        dprintfx(DBG_ALWAYS, "BF PR: TopDog = %s, now = %d, future = %d, VS = %d\n", step->id(),
                 static_cast<int>(now), static_cast<int>(result->getStartTime()),
                 result->virtual_space);
        if (step->topdogRASMsg != nullptr) {
            step->topdogRASMsg->appendSubject(" Success");
            string future(">:success future:");
            future += timeText(buffer, result->getStartTime());
            closeTopDogMessage(step, future.c_str(), __PRETTY_FUNCTION__, __LINE__);
        }
    } else {
        dprintfx(DBG_ALWAYS, "BF PR: TopDog = %s, now = %d, NO SOLUTION :-(\n", step->id(),
                 static_cast<int>(now));
        closeTopDogMessage(step, ">:failure", __PRETTY_FUNCTION__, __LINE__);
    }
    dprintfx(DBG_TRACE, "compute_top_dog_start_time: Exiting\n");
    return result;
}

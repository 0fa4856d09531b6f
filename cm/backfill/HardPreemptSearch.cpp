// The preemption search: whether preempting candidates of the step's
// preemption space lets it start now. With every candidate preempted the
// step must fit; the shortest prefix of the victim order that still lets it
// fit is found by bisection (the fitting prefixes form a suffix of the
// range, each longer prefix freeing more), the prefix is then thinned by
// requirement trials that run no placement, and the step with its victims
// goes to the start and preempt collection.
#include <memory>

#include "cm/backfill/ClusterAvailabilityPreemptSpace.h"
#include "cm/backfill/Hard.h"
#include "cm/backfill/PreemptSearch.h"
#include "cm/backfill/ResourceUpdatingContainer.h"
#include "cm/backfill/SpaceProbes.h"
#include "cm/core/cm.h"
#include "cm/place/Accumulator.h"
#include "cm/preempt/JobSortHeuristic.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/reservation/cmReservation.h"
#include "cm/step/StepLockSteps.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/job/StepScheduleResult.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"
#include "lib/thread/ThreadAnnotations.h"
#include "lib/util/VirtualSpaces.h"

namespace {

const char *const FR_LIST_LOCK = "preemptor_step_FR_list_lock";

bool coscheduled(cmStep *step) {
    return step->stepVars().coschedule();
}

bool boundToReservation(cmStep *step) {
    cmReservation *res = step->getReservation();
    if (res == nullptr) return false;
    res->rel_ref(__PRETTY_FUNCTION__);
    return true;
}

// The space's set-up exchanged the caller's read hold of the collection's
// lock for a write hold, which the hand-over needs.
void handOver(PreemptSearch &s) NO_THREAD_SAFETY_ANALYSIS {
    s.jobStartPreemptCollection->addStartingCMStep(
        s.cm_step, s.dirPreemptDepList, s.indPreemptDepList, s.preempted_resume_step_list);
}

// Undoes every container still switched on: the kept running candidates,
// whose resources count as in use again until the collection preempts them.
void undoKept(ClusterAvailabilityPreemptSpace &cas, cmStep *step) {
    stepLockRelease(step);
    for (int i = 0; i < cas.getTotalResourceContainers(); i++) {
        ResourceUpdatingContainer *c = cas.getResourceContainer(i);
        if (c->isResourceUpdatingOn()) c->decreaseVirtualResources();
    }
    stepLockReadToPromote(step);
}

// The step (floating resources in use) joins the scheduler's preemptors;
// me names the caller in the log.
void joinFRPreemptors(cmStep *step, const char *me) {
    Scheduler *s = cm::thecm->the_scheduler;
    if (s == nullptr) return;
    ZV_LOCK_WRITE(s->preemptor_step_FR_list_lock, FR_LIST_LOCK);
    dprintfx(DBG_RESERVATION | DBG_CONSUMABLE,
             "%s: Current number of preemptor_step_FR_list (%i) \n", me,
             s->preemptor_step_FR_list.size());
    s->preemptor_step_FR_list.insert_last(step);
    dprintfx(DBG_RESERVATION | DBG_CONSUMABLE, "%s: Step %s added to preemptor_step_FR_list \n", me,
             step->id());
    ZV_LOCK_RELEASE(s->preemptor_step_FR_list_lock, FR_LIST_LOCK);
}

}  // namespace

RASMsg *preemptDetail(cmStep *step) {
    RASModule *ras = RASModule::getDefRASModule();
    if (ras == nullptr || !ras->isEnabledDP()) return nullptr;
    return step->preemptRASMsg;
}

void PreemptSearch::startResumeBookkeeping() {
    if (cm_step->state() != STATE_PREEMPTED) return;
    scheduling_preempted_step = true;
    if (coscheduled(cm_step)) {
        cm_step->preemptedStepStartOnCoscheduleStep();
        cm_step->turnOnTryPreemptionOnCoscheduleStep();
        return;
    }
    if (!cm_step->holdsAdapterResources()) cm_step->preemptedStepStarted();
    cm_step->turnOnTryPreemption();
}

void PreemptSearch::undoResumeBookkeeping() {
    if (coscheduled(cm_step)) {
        cm_step->emptyPreemptedStepOnCoscheduleStep();
        cm_step->turnOffTryPreemptionOnCoscheduleStep();
        return;
    }
    if (!scheduling_preempted_step) return;
    if (!cm_step->holdsAdapterResources()) cm_step->emptyPreemptedStep();
    cm_step->turnOffTryPreemption();
}

ClusterAvailabilityPreemptSpace *Hard::newPreemptSpace(cmStep *step) {
    return new ClusterAvailabilityPreemptSpace(step, this);
}

bool Hard::schedule_step_using_preemption(cmStep *cm_step) {
    JobStartPreemptCollection *collection = JobStartPreemptCollection::theInstance();
    VirtualSpaces &vs = virtual_spaces();
    auto exiting = [](int line, bool result) {
        dprintfx(DBG_TRANSACTION, "schedule_step_using_preemption: Exiting(%d)\n", line);
        return result;
    };
    dprintfx(DBG_TRANSACTION, "schedule_step_using_preemption: Entered\n");
    dprintfx(DBG_SCHEDULE, "BF PR: schedule_step_using_preemption(%s)\n", cm_step->id());

    if (boundToReservation(cm_step)) {
        if (RASMsg *msg = preemptDetail(cm_step))
            msg->setDetail(">:Failure:%s is bound to reservation; preemption disabled for it.\n",
                           cm_step->id());
        dprintfx(DBG_SCHEDULE,
                 "BF PR: PREEMPT. %s is bound to reservation; preemption disabled for it.\n",
                 cm_step->id());
        return exiting(__LINE__, false);
    }
    if (!cm_step->canPreempt()) {
        if (RASMsg *msg = preemptDetail(cm_step)) {
            if (coscheduled(cm_step))
                msg->appendRawData(">:Failure:Coschedule step %s has no preempt rules defined .",
                                   cm_step->extraRASMsg().c_str());
            else
                msg->appendRawData(">:Failure:%s has no preempt rules defined.",
                                   cm_step->extraRASMsg().c_str());
        }
        cm_step->clearextraRASMsg();
        dprintfx(DBG_SCHEDULE, "BF PR: PREEMPT. %s has no preempt rules defined.\n", cm_step->id());
        return exiting(__LINE__, false);
    }
    StepScheduleResult::setCurrentPhase(
        vs.getCurrentVirtualSpace() == 0 ? DYNAMIC_PREEMPT_PHASE : DYNAMIC_PREEMPT_TOPDOG_PHASE);
    PreemptSearch search(*this, cm_step, collection);
    search.startResumeBookkeeping();

    dprintfx(DBG_SCHEDULE, "BF PR: PREEMPT. Will preemption help?\n");
    const int liVS = computeLastInterferingVirtualSpace(cm_step);
    vs.setLastInterferingVirtualSpace(liVS);

    std::unique_ptr<ClusterAvailabilityPreemptSpace> cas(newPreemptSpace(cm_step));
    search.cas = cas.get();
    cas->initialize();
    const int n = cas->getTotalResourceContainers();
    if (n == 0) {
        if (RASMsg *msg = preemptDetail(cm_step))
            msg->setDetail(">:Failure:There is nothing to be preempted.\n");
        dprintfx(DBG_SCHEDULE, "BF PR: PREEMPT. There is nothing to be preempted.\n");
        search.undoResumeBookkeeping();
        return exiting(__LINE__, false);
    }
    JobSortHeuristic jobSortHeuristic(cm_step, cas->resourceContainers());

    moveSpaceTo(*cas, cm_step, n - 1);
    if (cas->solutionExistsAtCurrentIndex() <= 0) {
        if (RASMsg *msg = preemptDetail(cm_step))
            msg->appendRawData("Given everything preempted, still no solution");
        dprintfx(DBG_SCHEDULE, "BF PR: PREEMPT. If P_s is preempted, still no solution.\n");
        moveSpaceTo(*cas, cm_step, -1);
        search.undoResumeBookkeeping();
        return exiting(__LINE__, false);
    }
    dprintfx(DBG_SCHEDULE, "BF PR: PREEMPT. Preemption helps!!!!\n");
    // Every candidate is applied, so the new order changes nothing applied.
    jobSortHeuristic.sort();
    if (preemptDetail(cm_step) != nullptr) cas->printRASMsg();

    // The shortest prefix: index n-1 fits (tested above), so p is the first
    // fitting index of [0, n-1), or n-1 when none below it fits.
    const int p = n > 1 ? firstFit(*cas, cm_step, 0, n - 1) : 0;

    search.solution = cas->getBestSolutionAccumulator();
    if (search.solution == nullptr) {
        dprintfx(
            DBG_ALWAYS,
            "BF PR: ERROR: Computational inconsistency at schedule_step_using_preemption(%s)\n",
            cm_step->id());
        if (RASMsg *msg = preemptDetail(cm_step))
            msg->setDetail("Failure:Computational inconsistency at schedule_step_using_preemption");
        moveSpaceTo(*cas, cm_step, -1);
        search.undoResumeBookkeeping();
        return exiting(__LINE__, false);
    }
    moveSpaceTo(*cas, cm_step, p);

    if (search.scheduling_preempted_step) {
        const time_t now = Clock::current()->now();
        stepLockPromote(cm_step);
        cm_step->preemptor = "N/A";
        cm_step->preempted_time = now;
        cm_step->preemptor_end_time = now;
        cm_step->pmpt_state = cmStep::PM;
        cm_step->pmpt_event = cmStep::R;
        cm_step->generatePreemptionLog();
        stepLockDemote(cm_step);
    } else {
        virtual_assign_step(cm_step, search.solution);
        cm_step->setAccForJobStart(search.solution);
    }

    for (int i = p + 1; i < n; i++) cas->getResourceContainer(i)->turnOffResourceUpdating();
    if (RASMsg *msg = preemptDetail(cm_step))
        msg->appendRawData(">:find minimal set from %d to %d", 0, p);

    search.preempt_candidate_count = p + 1;
    for (int i = 0; i <= p; i++) search.settle(i);
    dprintfx(DBG_SCHEDULE,
             "BF PR: PREEMPT. |P_s|=%d, preempt=%d, binary search=%d, minimization=%d, "
             "savings=%d\n",
             n, search.preempt_candidate_count, p + 1, p + 1 - search.preempt_candidate_count,
             n - search.preempt_candidate_count);

    undoKept(*cas, cm_step);
    handOver(search);
    search.markDirectVictims();
    search.replanTopDogs();

    if (!coscheduled(cm_step)) {
        if (search.scheduling_preempted_step) cm_step->turnOffTryPreemption();
    } else {
        cm_step->turnOffTryPreemptionOnCoscheduleStep();
    }
    if (cm_step->check_step_has_FR()) joinFRPreemptors(cm_step, __PRETTY_FUNCTION__);
    return exiting(__LINE__, true);
}

// The minimisation of a preemption search: each candidate of the shortest
// fitting prefix is settled in victim order. Running work is dropped when
// a requirement trial on the placement already found shows the step fits
// with that work left running (no placement is run); the last remaining
// candidate and a suspension victim on the placement's machines are kept
// without a trial. Starting steps and top dogs are always preempted.
#include <vector>

#include "cm/backfill/ClusterAvailabilityPreemptSpace.h"
#include "cm/backfill/Hard.h"
#include "cm/backfill/PreemptSearch.h"
#include "cm/backfill/ResourceAllocation.h"
#include "cm/backfill/ResourceUpdatingContainer.h"
#include "cm/halvex/cmHxBlock.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/step/StepLockSteps.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/RASModule.h"
#include "lib/job/Preemption.h"
#include "lib/thread/Clock.h"
#include "lib/thread/ThreadAnnotations.h"

namespace {

using Container = ResourceUpdatingContainer;

bool coscheduled(cmStep *step) {
    return step->stepVars().coschedule();
}

// The step alone, or every coscheduled step of its job in the job's order.
std::vector<cmStep *> stepAndSet(cmStep *step) {
    if (!coscheduled(step) || step->cm_job == nullptr) return {step};
    std::vector<cmStep *> set;
    Job::step_cursor_t link = nullptr;
    for (cmStep *s = step->cm_job->getFirstCoscheduleStep(link); s != nullptr;
         s = step->cm_job->getNextCoscheduleStep(link))
        set.push_back(s);
    return set;
}

// The preempting step's lock let go while another step's is held: no
// thread holds two step locks.
void exchange(cmStep *held, cmStep *other) {
    stepLockRelease(held);
    stepLockReadToPromote(other);
}

// The preemption record of a victim, under its lock held for write.
void recordPreemptor(cmStep *victim, cmStep *step, cmStep::pmpt_state_t state) {
    const time_t now = Clock::current()->now();
    victim->preemptor = step->id();
    victim->preempted_time = now;
    victim->preemptor_end_time = step->expectedEndTime(now);
    victim->pmpt_state = state;
    victim->pmpt_event = cmStep::P;
    victim->generatePreemptionLog();
    const string text = victim->generatePreemptionRASMsg();
    if (RASMsg *msg = preemptDetail(step)) msg->appendRawData(">:%s", text.c_str());
}

// The search holds the collection's lock for write from the space's set-up
// on, which exchanged the caller's read hold.
void preemptStarting(JobStartPreemptCollection *collection,
                     StartingCMStepContainer *starting) NO_THREAD_SAFETY_ANALYSIS {
    collection->preemptStartingCMStep(starting);
}

}  // namespace

void PreemptSearch::settle(int i) {
    Container *c = cas->getResourceContainer(i);
    switch (c->type()) {
        case Container::LIST:
        case Container::CM_STEP:
            settleRunning(i, c);
            break;
        case Container::STARTING_CM_STEP:
            settleStarting(i, c);
            break;
        case Container::TOP_DOG_STEP:
            if (c->isResourceUpdatingOn()) settleTopDog(i, c);
            break;
        default:
            break;
    }
}

bool PreemptSearch::requirementTrial(
    const std::vector<ResourceUpdatingCMStepContainer *> &victims) {
    PreemptResourcesTracker::MachineTable locked_tab(19, 0.75f);
    for (cmStep *s : stepAndSet(cm_step)) {
        PreemptResourcesTracker::lockMachinesOf(s, &locked_tab, false);
        PreemptResourcesTracker::initializeRequirementsOnResources(s, SUSPEND, false);
    }
    for (ResourceUpdatingCMStepContainer *v : victims) {
        PreemptResourcesTracker::lockMachinesOf(v->cm_step, &locked_tab, false);
        PreemptResourcesTracker::increaseRequirementsOnResourcesBy(v->cm_step, v->preemptMethod,
                                                                   false);
        dprintfx(DBG_SCHEDULE, "BF PR: req=%s, cur=%s\n", v->cm_step->id(), cm_step->id());
    }
    const bool fits = hard.test_schedule_with_requirements(
        cm_step, scheduling_preempted_step ? SUSPEND : TERMINATE);
    PreemptResourcesTracker::unlockMachinesOf(&locked_tab);
    return fits;
}

void PreemptSearch::settleRunning(int i, Container *c) {
    const bool list = c->type() == Container::LIST;
    // The victims: the step of a CM_STEP container, the CM_STEP members of
    // a list; a list's victim v is its first member's step.
    std::vector<Container *> members;
    if (list) {
        auto *l = static_cast<ResourceUpdatingContainerList *>(c);
        members.assign(l->begin(), l->end());
        const int first = members.empty() ? -1 : members.front()->type();
        if (first != Container::CM_STEP) {
            dprintfx(DBG_ALWAYS,
                     "BF PR: ERROR - schedule_step_using_preemption received LIST with RUC of "
                     "unsupported type=%d!\n",
                     first);
            return;
        }
    } else {
        members.push_back(c);
    }
    cmStep *v = static_cast<ResourceUpdatingCMStepContainer *>(members.front())->cm_step;
    int type = PREEMPT_ENOUGH;
    int m = ZV_PREEMPT_SUSPEND;
    cm_step->getPreemptRuleForStep(v, type, m);

    bool keep = preempt_candidate_count <= 1;
    std::vector<ResourceUpdatingCMStepContainer *> victims;
    for (Container *k : members) {
        if (k->type() != Container::CM_STEP) {
            dprintfx(DBG_ALWAYS, "BF PR: ERROR - minimization is enabled only for CM_STEPs\n");
            keep = true;
            continue;
        }
        auto *sc = static_cast<ResourceUpdatingCMStepContainer *>(k);
        victims.push_back(sc);
        if (m == ZV_PREEMPT_SUSPEND && sc->cm_step->sharesMachinesWithStep(cm_step)) keep = true;
    }

    if (!keep && requirementTrial(victims)) {
        // Left running: its resources count as in use again.
        stepLockRelease(cm_step);
        c->decreaseVirtualResources();
        stepLockReadToPromote(cm_step);
        preempt_candidate_count--;
        c->turnOffResourceUpdating();
        dprintfx(DBG_DETAIL, "PMPT LOG: step %s will not be preempted\n", v->id());
        if (RASMsg *msg = preemptDetail(cm_step))
            msg->appendRawData(">>:index %d step %s  will not be preempted", i, v->id());
        return;
    }

    RASMsg *msg = preemptDetail(cm_step);
    if (!list) {
        dirPreemptDepList.push_back(v);
        dprintfx(DBG_DETAIL, "PMPT LOG: step %s will be preempted\n", v->id());
        if (msg != nullptr)
            msg->appendRawData(">>:index %d  step %s will be preempted", i, v->id());
        return;
    }
    if (msg != nullptr) msg->appendRawData(">>:index %d:coschedule step", i);
    for (Container *k : members) {
        if (k->type() != Container::CM_STEP) {
            dprintfx(DBG_ALWAYS,
                     "BF PR: ERROR - minimization is enabled only for CM_STEPs. Should never get "
                     "here (2)!\n");
            continue;
        }
        cmStep *member = static_cast<ResourceUpdatingCMStepContainer *>(k)->cm_step;
        dirPreemptDepList.push_back(member);
        dprintfx(DBG_DETAIL, "PMPT LOG: step %s will be preempted\n", member->id());
        if (msg != nullptr)
            msg->appendRawData(">>>:coschedule step %s will be preempted", member->id());
    }
}

void PreemptSearch::settleStartingStep(cmStep *x) {
    if (x->state() == STATE_PREEMPTED) {
        preempted_resume_step_list.push_back(x);
        return;
    }
    stepLockRelease(cm_step);
    stepLockWrite(x);
    x->removeStartingPreemptingStep(cm_step);
    stepLockRelease(x);
    stepLockReadToPromote(cm_step);
}

// The collection may delete the starting container when it lets the step
// go, so the step is referenced here and the container read first; its
// resources stay free in the timeline.
void PreemptSearch::settleStarting(int i, Container *c) {
    StartingCMStepContainer *starting =
        static_cast<ResourceUpdatingStartingCMStepContainer *>(c)->s_step_c;
    cmStep *s = starting->cm_step;
    s->get_ref(__PRETTY_FUNCTION__);
    c->turnOffResourceUpdating();
    preemptStarting(jobStartPreemptCollection, starting);

    stepLockRelease(cm_step);
    stepLockWrite(s);
    recordPreemptor(s, cm_step, cmStep::ST);
    stepLockRelease(s);
    stepLockReadToPromote(cm_step);
    dprintfx(DBG_DETAIL, "PMPT LOG: PREEMPT. starting step %s preempted by %s.\n", s->id(),
             cm_step->id());
    if (cm_step->mode() == Step::HALVEX && s->hxBlock() != nullptr) {
        stepLockPromote(cm_step);
        cm_step->waitingOnBlocks().insert(s->hxBlock()->name());
        stepLockDemote(cm_step);
    }

    RASMsg *msg = preemptDetail(cm_step);
    if (!coscheduled(s)) {
        if (msg != nullptr)
            msg->appendRawData(">>:index %d  step %s will be preempted", i, s->id());
        settleStartingStep(s);
    } else {
        if (msg != nullptr) msg->appendRawData(">>:index %d coschedule step", i);
        for (cmStep *x : stepAndSet(s)) {
            if (msg != nullptr)
                msg->appendRawData(">>>:coschedule step %s will be preempted", x->id());
            settleStartingStep(x);
        }
    }

    if (s->state() == STATE_IDLE) {
        stepLockRelease(cm_step);
        // The set's unassign takes the members' locks in turn from the
        // step's promotable one; a single step's unassign expects write.
        if (coscheduled(s))
            stepLockReadToPromote(s);
        else
            stepLockWrite(s);
        hard.virtual_unassign_step(s);
        stepLockRelease(s);
        stepLockReadToPromote(cm_step);
    }
    s->rel_ref(__PRETTY_FUNCTION__);
}

void PreemptSearch::settleTopDog(int i, Container *c) {
    cmStep *t = static_cast<ResourceUpdatingTopDogContainer *>(c)->top_dog->cm_step;
    std::vector<ResourceUpdatingTopDogContainer *> ruc_tds;
    RASMsg *msg = preemptDetail(cm_step);
    if (!coscheduled(t)) {
        ruc_tds.push_back(static_cast<ResourceUpdatingTopDogContainer *>(c));
        if (msg != nullptr)
            msg->appendRawData(">>:index %d step %s  will be preempted", i, t->id());
    } else {
        if (msg != nullptr) msg->appendRawData(">>:index %d coschedule step ", i);
        for (int k = 0; k < cas->getTotalResourceContainers(); k++) {
            Container *other = cas->getResourceContainer(k);
            if (!other->isResourceUpdatingOn() || other->type() != Container::TOP_DOG_STEP)
                continue;
            auto *td = static_cast<ResourceUpdatingTopDogContainer *>(other);
            cmStep *u = td->top_dog->cm_step;
            if (u->cm_job != t->cm_job) continue;
            if (msg != nullptr) msg->appendRawData(">>>:step %s will be preempted", u->id());
            ruc_tds.push_back(td);
        }
    }

    for (ResourceUpdatingTopDogContainer *k : ruc_tds) {
        TopDog *d = k->top_dog;
        cmStep *u = d->cm_step;
        k->turnOffResourceUpdating();
        exchange(cm_step, u);
        // The record is written under u's lock held for write.
        stepLockPromote(u);
        recordPreemptor(u, cm_step, cmStep::TD);
        stepLockDemote(u);
        dprintfx(DBG_SCHEDULE, "PMPT LOG: PREEMPT. top-dog %s preempted by %s.\n", u->id(),
                 cm_step->id());
        // Un-planned, the top dog leaves every list that would delete or
        // restore it: the cycle's end deletes it once (a restored
        // persistent top dog is still listed as the last cycle's).
        d->preempt();
        hard.retireTopDog(d);
        if (u->state() == STATE_IDLE) {
            stepLockPromote(u);
            hard.virtual_unassign_single_step(u);
            stepLockDemote(u);
        }
        if (!coscheduled(u) || !u->secondary_coschedule_step) top_dogs_to_reschedule.push_back(u);
        exchange(u, cm_step);
    }
}

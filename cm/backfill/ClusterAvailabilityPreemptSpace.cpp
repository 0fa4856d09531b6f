// The preemption candidates of one step: the top dogs that book resources
// while it would run, the steps being started, and the running steps in
// path order, a coscheduled job as one list at the place of its first
// step. Each carries the method by which it would be preempted.
#include "cm/backfill/ClusterAvailabilityPreemptSpace.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cm/backfill/ResourceAllocation.h"
#include "cm/backfill/ResourceUpdatingContainer.h"
#include "cm/core/cm.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/NetStream.h"
#include "lib/fwork/RASModule.h"
#include "lib/job/Preemption.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// The largest signed 32-bit value; the end times computed below are capped to it.
constexpr int64_t END_OF_TIME = 2147483647;

const char *ruleName(int type) {
    return type == PREEMPT_ALL ? "A" : "E";
}

// The rule of the preempting step's class that covers the candidate.
struct Rule {
    // covers stays 0 when no rule applies; type and method mean something only when it is not 0,
    // so callers test it first.
    int covers = 0;
    int type = PREEMPT_ENOUGH;
    int method = ZV_PREEMPT_SUSPEND;
};
// The direction matters: the rule is looked up for the preempting step against the candidate, and
// type and method are filled in through references.
Rule ruleFor(cmStep *preemptor, cmStep *candidate) {
    Rule r;
    r.covers = preemptor->getPreemptRuleForStep(candidate, r.type, r.method);
    return r;
}

bool boundToReservation(cmStep *s) {
    return !s->reservationId().empty();
}

// A starting step ends its wall-clock limit after now; the sum is made in
// 64 bits, and one below now (no limit) or past 32 bits is the end of time.
time_t startingStepEnd(cmStep *s, time_t now) {
    // With now at 1700000000, a limit of 3600 gives 1700003600; a limit of 2000000000 gives
    // 3700000000, which is past the cap and becomes END_OF_TIME, as does a negative limit.
    const int64_t end =
        int64_t{now} + i64toi32(std::as_const(s->stepVars()).wallClockLimit().hard());
    return end < now || end > END_OF_TIME ? END_OF_TIME : end;
}

// Offers the top dogs that interfere with the step and fall under its preempt rule. Each test that
// fails skips that top dog alone and logs why.
void collectTopDogs(cmStep *step, std::vector<ResourceUpdatingContainer *> &out) {
    SimpleVector<ResourceAllocation *> &allocations = cm::thecm->resource_allocation_list;
    for (int i = 0; i < allocations.size(); i++) {
        auto *td = dynamic_cast<TopDog *>(allocations[i]);
        // The list holds allocations of other kinds as well; the cast gives null for those.
        if (td == nullptr) continue;
        cmStep *t = td->cm_step;
        // Over the step's window: the timeline's current through its last
        // interfering virtual space.
        if (td->instances.getVirtual() == 0) {
            dprintfx(DBG_DETAIL, "BF PR: retrieveResourceContainers() skip td step %s !interfere\n",
                     t->id());
            continue;
        }
        const Rule rule = ruleFor(step, t);
        if (rule.covers == 0) {
            dprintfx(DBG_DETAIL,
                     "BF PR: retrieveResourceContainers() skip td step %s !preempt_rule\n",
                     t->id());
            continue;
        }
        // A rule that asks for suspension cannot be met by a step that is not suspendable; it is
        // skipped, not switched to another method.
        if (rule.method == ZV_PREEMPT_SUSPEND && !t->isSuspendable()) {
            dprintfx(DBG_DETAIL,
                     "BF PR: retrieveResourceContainers() skip non-suspendable td step %s\n",
                     t->id());
            continue;
        }
        if (t->scaleAcross()) {
            dprintfx(DBG_DETAIL, "BF PR: retrieveResourceContainers() skip scale-across step %s\n",
                     t->id());
            continue;
        }
        // The method is TERMINATE even under a suspend rule; the rule's own method counts only in
        // the test above.
        out.push_back(new ResourceUpdatingTopDogContainer(td, TERMINATE));
        dprintfx(DBG_SCHEDULE, "BF PR:   - %s(t) is in %s rule for current step and interferes.\n",
                 t->id(), ruleName(rule.type));
    }
}

// Why a starting step is not offered, with the line's categories; a null
// text when it is offered under the rule found.
struct Skip {
    uint64_t flags = DBG_DETAIL;
    // Used as a format with the step's id as its one argument, so every text must hold exactly one
    // %s.
    const char *text = nullptr;
};
// Fills rule only after the first five tests have passed; on an earlier return it keeps its
// defaults, so the caller may use it only when the text is null.
Skip startingSkip(cmStep *step, cmStep *s, Rule &rule) {
    if (s->scaleAcross())
        return {.text = "BF PR: retrieveResourceContainers() skip scale-across step %s\n"};
    if (s->isDstgStep())
        return {.text = "BF PR: retrieveResourceContainers() skip data staging-across step %s\n"};
    if (s->state() == STATE_REMOVE_PENDING)
        return {.text = "BF PR: retrieveResourceContainers() skip remove-pending step %s\n"};
    if (s->isPreemptable() == 0)
        return {.text = "BF PR: retrieveResourceContainers() skip non-preemptable step %s\n"};
    if (boundToReservation(s))
        return {DBG_RESERVATION | DBG_DETAIL,
                "BF PR: retrieveResourceContainers() skip step %s which is bound to a "
                "reservation.\n"};
    rule = ruleFor(step, s);
    if (rule.covers == 0)
        return {.text =
                    "BF PR: retrieveResourceContainers() skip starting step %s which is not "
                    "in preempt rule\n"};
    if (rule.method == ZV_PREEMPT_SUSPEND && !s->isSuspendable())
        return {.text = "BF PR: retrieveResourceContainers() skip non-suspendable step %s\n"};
    return {};
}

// Offers each step of the starting list that startingSkip lets through, as a container that runs
// from now to the end of its wall-clock limit.
void collectStartingSteps(cmStep *step, JobStartPreemptCollection *coll, time_t now,
                          std::vector<ResourceUpdatingContainer *> &out) {
    for (StartingCMStepContainer *sc : coll->startingCMStepContainerList) {
        cmStep *s = sc->cm_step;
        Rule rule;
        const Skip skip = startingSkip(step, s, rule);
        if (skip.text != nullptr) {
            dprintfx(skip.flags, skip.text, s->id());
            continue;
        }
        out.push_back(
            new ResourceUpdatingStartingCMStepContainer(sc, now, startingStepEnd(s, now)));
        dprintfx(DBG_SCHEDULE, "BF PR:   - %s(s) is in %s rule for current step\n", s->id(),
                 ruleName(rule.type));
    }
}

// The steps that go or stay together: the coscheduled steps of q's job, or
// q alone.
std::vector<cmStep *> unitOf(cmStep *q) {
    // A step marked as coscheduled but without a job has no partners to look up, and counts as a
    // unit of its own.
    if (!q->stepVars().coschedule() || q->cm_job == nullptr) return {q};
    std::vector<cmStep *> unit;
    // The cursor that the first call sets and the next calls move on; both must get the same
    // variable.
    Job::step_cursor_t link = nullptr;
    for (cmStep *s = q->cm_job->getFirstCoscheduleStep(link); s != nullptr;
         s = q->cm_job->getNextCoscheduleStep(link))
        unit.push_back(s);
    return unit;
}

// A member that keeps its whole unit from being offered, with its line.
bool stopsItsUnit(cmStep *m) {
    // Together with any_of in collectUnit, the first member that returns true ends the search, so
    // only that one is logged.
    if (m->mplID() < 0 || m->resourcesPreempted()) {
        dprintfx(
            DBG_DETAIL, "BF PR: retrieveResourceContainers() skip %s step %s mpl=%d resPr=%s\n",
            step_state_name(m->state()), m->id(), m->mplID(), m->resourcesPreempted() ? "T" : "F");
        return true;
    }
    if (m->scaleAcross()) {
        dprintfx(DBG_DETAIL, "BF PR: retrieveResourceContainers() skip scale-across step %s\n",
                 m->id());
        return true;
    }
    if (m->isPreemptable() == 0) {
        dprintfx(DBG_DETAIL, "BF PR: retrieveResourceContainers() skip non-preemptable step %s\n",
                 m->id());
        return true;
    }
    if (boundToReservation(m)) {
        dprintfx(DBG_RESERVATION | DBG_DETAIL,
                 "BF PR: retrieveResourceContainers() skip step %s which is bound to a "
                 "reservation.\n",
                 m->id());
        return true;
    }
    return false;
}

// RUNNING can be suspended or terminated, COMPLETING only terminated, and NONE is left out.
enum class Kind { NONE, RUNNING, COMPLETING };

// What a member is offered as by its state; NONE with its line, if any.
Kind kindOf(cmStep *m, JobStartPreemptCollection *coll) REQUIRES_SHARED(coll->lock) {
    const char *on_list = "BF PR: retrieveResourceContainers() skip on preempt list step %s\n";
    switch (m->state()) {
        case STATE_RUNNING:
        case STATE_PENDING:
            return Kind::RUNNING;
        case STATE_STARTING:
        case STATE_RESUME_PENDING:
            // A step already chosen to be preempted must not be offered a second time.
            if (!coll->findToBePreemptedStep(m)) return Kind::RUNNING;
            dprintfx(DBG_DETAIL, on_list, m->id());
            return Kind::NONE;
        case STATE_REMOVE_PENDING:
        case STATE_COMPLETE_PENDING:
        case STATE_REJECT_PENDING:
        case STATE_VACATE_PENDING:
            // Steps on their way out are looked up in the preempt-pending list instead, as their
            // resources are already being given back there.
            if (coll->findPreemptPendingStep(m)) {
                dprintfx(DBG_DETAIL, on_list, m->id());
                return Kind::NONE;
            }
            // A step whose resources are already preempted has nothing more to give; this skip
            // writes no line.
            return m->resourcesPreempted() ? Kind::NONE : Kind::COMPLETING;
        default:
            dprintfx(DBG_DETAIL, "BF PR: retrieveResourceContainers() skip %s step %s\n",
                     step_state_name(m->state()), m->id());
            return Kind::NONE;
    }
}

// Turns one unit into containers. A member that fails stopsItsUnit drops the whole unit, while the
// later tests drop only the member: if one of three coscheduled steps is not covered by the rule,
// the list holds the other two.
void collectUnit(cmStep *step, const std::vector<cmStep *> &unit, JobStartPreemptCollection *coll,
                 time_t now, std::vector<ResourceUpdatingContainer *> &out)
    REQUIRES_SHARED(coll->lock) {
    if (std::any_of(unit.begin(), unit.end(), stopsItsUnit)) return;
    // Made with the first coscheduled member that is offered, so an empty list is never pushed.
    ResourceUpdatingContainerList *list = nullptr;
    for (cmStep *m : unit) {
        const Kind kind = kindOf(m, coll);
        if (kind == Kind::NONE) continue;
        const Rule rule = ruleFor(step, m);
        if (rule.covers == 0) continue;
        if (rule.method == ZV_PREEMPT_SUSPEND && !m->isSuspendable()) {
            dprintfx(DBG_DETAIL,
                     "BF PR: retrieveResourceContainers() skip non-suspendable step %s\n", m->id());
            continue;
        }
        // Suspension needs both a running member and a suspend rule; a completing step is
        // terminated whatever the rule says.
        const _backfill_preempt_method method =
            kind == Kind::RUNNING && rule.method == ZV_PREEMPT_SUSPEND ? SUSPEND : TERMINATE;
        // Summed in 64 bits so that it cannot wrap before the cap. An expected end of 1000 with a
        // fudge of 60 gives 1065; 2147483640 with a fudge of 10 would give 2147483655 and is cut
        // to END_OF_TIME.
        const time_t end = std::min<int64_t>(
            int64_t{m->get_expected_end_time()} + m->persistentTopDogFudge() + 5, END_OF_TIME);
        auto *c = new ResourceUpdatingCMStepContainer(m, now, end, method);
        if (m->stepVars().coschedule()) {
            if (list == nullptr) list = new ResourceUpdatingContainerList(now, end);
            list->push_back(c);
            // The list lasts as long as its longest member: ends of 1065 and 1200 make it 1200,
            // whichever comes first.
            list->_end_time = std::max(list->_end_time, end);
        } else {
            out.push_back(c);
        }
        dprintfx(DBG_SCHEDULE, "BF PR:   - %s(r,%s) in %s rule, using %s\n", m->id(),
                 step_state_name(m->state()), ruleName(rule.type),
                 PreemptResourcesTracker::toString(method));
    }
    // Pushed once, after all members are in, so the coscheduled steps count as one candidate.
    if (list != nullptr) out.push_back(list);
}

// Walks the step path once and offers each unit at its first step. With A1, B, A2 on the path and
// A1 and A2 coscheduled, A1 brings the list of both, B follows, and A2 is passed over.
void collectRunningSteps(cmStep *step, JobStartPreemptCollection *coll, time_t now,
                         std::vector<ResourceUpdatingContainer *> &out)
    REQUIRES_SHARED(coll->lock) {
    std::unordered_set<cmStep *> coscheduled_seen;
    BTreeManager<cmStep, string> &path = cm::thecm->global_steppath;
    BTreeManager<cmStep, string>::Level level;
    for (cmStep *q = path.first(level); q != nullptr; q = path.next(level)) {
        if (q->stepVars().coschedule() && coscheduled_seen.contains(q)) continue;
        const std::vector<cmStep *> unit = unitOf(q);
        // Noted before the unit is examined, so a unit that is turned down is not tried again, or
        // logged again, at its next step.
        if (q->stepVars().coschedule()) coscheduled_seen.insert(unit.begin(), unit.end());
        collectUnit(step, unit, coll, now, out);
    }
}

}  // namespace

// Rebuilds the candidate set of cm_step from nothing. The compiler's lock check is off for this
// body, so the order of exchange, walk and release below must be kept by hand.
void ClusterAvailabilityPreemptSpace::retrieveResourceContainers() NO_THREAD_SAFETY_ANALYSIS {
    JobStartPreemptCollection *coll = JobStartPreemptCollection::theInstance();
    // Read once, so that every container of this set starts at the same time.
    const time_t now = virtual_spaces().getTimeAtVirtualSpace(0);
    // Must come before the assignment below, which overwrites the pointer to the set of an earlier
    // call.
    freeAllocatedData();
    resource_containers = new std::vector<ResourceUpdatingContainer *>;
    dprintfx(DBG_SCHEDULE, "BF PR: computing P_s for %s:\n", cm_step->id());

    collectTopDogs(cm_step, *resource_containers);
    collectStartingSteps(cm_step, coll, now, *resource_containers);
    // The walk over the running steps needs the step path and a shared hold on the collection's
    // lock; top dogs and starting steps are gathered before the exchange.
    exchangeLocksForStepPath(coll, cm_step);
    collectRunningSteps(cm_step, coll, now, *resource_containers);
    releaseStepPath();

    // printRASMsg indexes the vector up to this count, so it has to be set again whenever the
    // vector changes.
    total_resource_containers = static_cast<int>(resource_containers->size());
    // Without a single candidate no preemption can help the step, which this flag tells without a
    // search.
    solutionCannotExist = total_resource_containers == 0 ? 1 : 0;
    dprintfx(DBG_SCHEDULE, "BF PR: ClusterAvailabilityPreemptSpace - |P_s| = %d\n",
             total_resource_containers);
}

// Adds the candidates to the step's RAS message by their index in the space; it writes nothing
// when the module is disabled or the step, its message or the containers are missing.
void ClusterAvailabilityPreemptSpace::printRASMsg() {
    if (!RASModule::getDefRASModule()->isEnabledDP()) return;
    if (cm_step == nullptr || cm_step->preemptRASMsg == nullptr || resource_containers == nullptr)
        return;
    RASMsg *msg = cm_step->preemptRASMsg;
    // Not reset for each list: a list of two followed by a list of three numbers its members 0, 1
    // and then 2, 3, 4.
    int member = 0;  // across every list of the space
    for (int i = 0; i < total_resource_containers; i++) {
        ResourceUpdatingContainer *c = (*resource_containers)[i];
        switch (c->type()) {
            case ResourceUpdatingContainer::LIST:
                msg->appendRawData(">:index %d: coschedule", i);
                for (ResourceUpdatingContainer *e :
                     *static_cast<ResourceUpdatingContainerList *>(c)) {
                    // Counted before the type is tested, so an entry that is not printed still
                    // takes up a number.
                    const int n = member++;
                    if (e->type() == ResourceUpdatingContainer::CM_STEP ||
                        e->type() == ResourceUpdatingContainer::STARTING_CM_STEP)
                        msg->appendRawData(">>:coshecule index %d, name %s", n, e->name().c_str());
                }
                break;
            case ResourceUpdatingContainer::CM_STEP:
            case ResourceUpdatingContainer::STARTING_CM_STEP:
            case ResourceUpdatingContainer::TOP_DOG_STEP:
                msg->appendRawData(">:PM index %d : %s", i, c->name().c_str());
                break;
            default:
                break;
        }
    }
}

// Tests the debug flag first, so the containers are not walked when their lines are not wanted.
void ClusterAvailabilityPreemptSpace::printResourceContainers() {
    if (!dprintf_flag_is_set(DBG_SCHEDULE) || resource_containers == nullptr) return;
    for (ResourceUpdatingContainer *c : *resource_containers) c->dprintfMe();
}

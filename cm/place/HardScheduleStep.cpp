// The placement driver's entry: one step, or every step of a coscheduled
// set, each seeing what the earlier ones took, all or nothing.
#include "cm/backfill/Hard.h"
#include "cm/core/cm.h"
#include "cm/place/Accumulator.h"
#include "cm/place/PlacementReport.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/sched/SchedulingReasons.h"
#include "cm/step/StepLockSteps.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/Debug.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/VirtualSpaces.h"

namespace {

// Returns the accumulator that do_schedule_step makes for a lone step, or, for a coscheduled set,
// the head of a chain of them linked through nextAccumulator. The set goes through two passes over
// the same step order: the first places and charges, the second undoes the charges by pairing
// steps with accumulators by position. The shared last interfering virtual space moves during the
// work and is put back before returning. Reasons and report messages are settled after both
// passes.
string withoutLineBreaks(const string &text) {
    std::string s(text.c_str(), text.length());
    std::erase(s, '\n');
    return string(s.c_str());
}

}  // namespace

// Expects the caller to hold cm_step's step lock: the set path releases it for the walk and takes
// it again before returning. A null return means the step, or the set as a whole, does not fit.
Accumulator *Hard::schedule_step(cmStep *cm_step, int whatfor) {
    dprintfx(DBG_TRANSACTION, "schedule_step: Entered\n");
    SchedulingReasons::clear();
    VirtualSpaces &vs = virtual_spaces();
    const int saved_last = vs.getLastInterferingVirtualSpace();
    const bool report = PlacementReport::on();
    cmJob *job = cm_step->cm_job;

    // The null test must come first, since the set path below walks the steps through job.
    if (job == nullptr || !cm_step->stepVars().coschedule()) {
        if (report) PlacementReport::open(cm_step, "cycle %d step %s schedule");
        if (whatfor != 1) calculateInterfereTime(cm_step);
        Accumulator *acc = do_schedule_step(cm_step, whatfor);
        if (whatfor != 1) vs.setLastInterferingVirtualSpace(saved_last);
        dprintfx(DBG_TRANSACTION, "schedule_step: Exiting(%d)\n", __LINE__);
        if (report && cm_step->scheRASMsg != nullptr) {
            if (acc == nullptr) PlacementReport::appendFailure(cm_step->scheRASMsg);
            string kept;
            PlacementReport::close(cm_step, kept, __PRETTY_FUNCTION__, __LINE__);
            cm_step->extraRASMsg(kept.c_str());
        }
        return acc;
    }

    // A suspended set resumes where it ran: nothing is charged for it.
    const _backfill_preempt_method method =
        cm_step->state() == STATE_PREEMPTED ? SUSPEND : TERMINATE;
    // Read before the walk, because the walk overwrites the extra message of each step it opens,
    // which may include cm_step itself.
    string kept;
    if (report) kept = cm_step->extraRASMsg();

    // No two step locks at once: the caller's goes while the set is walked.
    stepLockRelease(cm_step);
    Accumulator *head = nullptr;
    Accumulator *tail = nullptr;
    bool failed = false;
    Job::step_cursor_t link = nullptr;
    for (cmStep *s = job->getFirstCoscheduleStep(link); s != nullptr;) {
        dprintfx(DBG_SCHEDULE, "schedule_step: looking at coschedule step %s\n", s->id());
        ZV_STEP_LOCK_READ_PROMOTABLE(s->stepLock(), s->id());
        if (whatfor != 1) calculateInterfereTime(s);
        if (report) {
            PlacementReport::open(s, "cycle %d coschedule step %s schedule step");
            s->extraRASMsg(kept.c_str());
        }
        Accumulator *acc = do_schedule_step(s, whatfor);
        if (acc == nullptr) {
            // The break skips the release at the bottom of the loop, so the lock has to go here.
            ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
            dprintfx(DBG_SCHEDULE, "schedule_step: coschedule step %s can not be scheduled\n",
                     s->id());
            if (report && s->scheRASMsg != nullptr) PlacementReport::appendFailure(s->scheRASMsg);
            failed = true;
            break;
        }
        // Appending at the tail keeps the chain in coschedule order, which the give-back pass
        // relies on to match accumulators to steps.
        if (tail == nullptr)
            head = acc;
        else
            tail->nextAccumulator(acc);
        tail = acc;
        // Fetched before charging because it decides whether to charge: with no step after this
        // one, nobody would see what it took. For a set A, B, C, A and B are charged and C is not.
        cmStep *next = job->getNextCoscheduleStep(link);
        if (next != nullptr) {
            if (method != SUSPEND) virtual_assign_single_step(s, acc);
            PreemptResourcesTracker::lockMachinesOf(s, nullptr, false);
            PreemptResourcesTracker::decreaseVirtualResourcesBy(s, method, false);
            PreemptResourcesTracker::unlockMachinesOf(s);
        }
        ZV_STEP_LOCK_RELEASE(s->stepLock(), s->id());
        s = next;
    }

    // Give back every charge: the solutions only say that the set fits.
    link = nullptr;
    Accumulator *acc = head;
    // The chain ends where placement stopped. If C of A, B, C fails, the chain is A, B and both
    // are given back; if A fails, it is empty and the loop does nothing.
    for (cmStep *t = job->getFirstCoscheduleStep(link); t != nullptr && acc != nullptr;
         acc = acc->nextAccumulator()) {
        cmStep *next = job->getNextCoscheduleStep(link);
        // Every step with a next one was charged before the next was tried.
        if (next != nullptr) {
            ZV_STEP_LOCK_READ_PROMOTABLE(t->stepLock(), t->id());
            if (whatfor != 1)
                vs.setLastInterferingVirtualSpace(computeLastInterferingVirtualSpace(t));
            // Undoes the charge in reverse order, resources first and then the virtual assignment,
            // with the same method so that a suspended set again skips the assignment.
            PreemptResourcesTracker::lockMachinesOf(t, nullptr, false);
            PreemptResourcesTracker::increaseVirtualResourcesBy(t, method, false);
            PreemptResourcesTracker::unlockMachinesOf(t);
            if (method != SUSPEND) {
                ZV_STEP_LOCK_PROMOTE(t->stepLock(), t->id());
                virtual_unassign_single_step(t);
                ZV_STEP_LOCK_DEMOTE(t->stepLock(), t->id());
            }
            ZV_STEP_LOCK_RELEASE(t->stepLock(), t->id());
        }
        t = next;
    }

    // The caller's lock is back before cm_step's message is written below.
    stepLockReadToPromote(cm_step);
    if (report) {
        link = nullptr;
        for (cmStep *s = job->getFirstCoscheduleStep(link);
             s != nullptr && s->scheRASMsg != nullptr; s = job->getNextCoscheduleStep(link))
            PlacementReport::close(s, kept, __PRETTY_FUNCTION__, __LINE__);
    }
    if (failed) {
        const string reason(
            "Not enough resources to start all job steps in the set of coscheduled job steps.\n");
        // Drops the reasons gathered for individual steps, leaving the one that speaks for the
        // whole set.
        SchedulingReasons::clear();
        SchedulingReasons::addReason(reason);
        // The head is null when the first step already failed. Otherwise the partial chain's
        // reference is dropped here, as the caller gets null and could not release it.
        if (head != nullptr) head->rel_ref("schedule failed.");
        head = nullptr;
        kept += ">:";
        // The reason ends in a line break for the reasons list; without it the text stays on one
        // line in the report message.
        kept += withoutLineBreaks(reason);
    }
    if (report) cm_step->extraRASMsg(kept.c_str());
    vs.setLastInterferingVirtualSpace(saved_last);
    dprintfx(DBG_TRANSACTION, "schedule_step: Exiting(%d)\n", __LINE__);
    return head;
}

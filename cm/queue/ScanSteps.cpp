/*
 * Collects steps into a referenced list, optionally swaps listed group members for their whole
 * groups, and runs a visitor over the result. update_list and update_context_list both end in
 * update_step_list, which asks check_step and takes a reference for the new entry. The two
 * widenings share one template that builds a second list and moves it into the first, so the list
 * stays the caller's object. terminate_step and remove_step are the actions on top: one ends a
 * single step, the other consumes a list.
 */
#include "cm/queue/ScanSteps.h"

#include <ctime>

#include "cm/core/cm.h"
#include "cm/queue/ClassRec.h"
#include "cm/sched/Scheduler.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/job/Preemption.h"
#include "lib/sdo/Context.h"
#include "lib/thread/Clock.h"
#include "lib/thread/LockTrace.h"
#include "lib/util/NLSTime.h"

namespace {

// The names given with get_ref and rel_ref do not pair up: a reference taken under
// UPDATE_STEP_LIST or WIDEN is released under PROCESS_STEP_LIST when the list is processed.
const char *const UPDATE_STEP_LIST =
    "static void ScanSteps::update_step_list(cmStep*, Vector<cmStep*>*, ScanSteps*)";
const char *const PROCESS_STEP_LIST = "void ScanSteps::process_step_list(Vector<cmStep*>*)";
const char *const WIDEN = "ScanSteps widening";

void take(SimpleVector<cmStep *> &list, cmStep *step) {
    step->get_ref(WIDEN);
    list.insert(step);
}

// The old entries' references go, the new list's entries move in.
void replace(SimpleVector<cmStep *> *list, SimpleVector<cmStep *> &widened) {
    // By now the widened list holds references of its own, so a step on both lists keeps at least
    // one throughout.
    for (int i = 0; i < list->size(); i++) (*list)[i]->rel_ref(WIDEN);
    list->clear();
    for (int i = 0; i < widened.size(); i++) list->insert(widened[i]);
    // No rel_ref here: the references went over to list with the entries.
    widened.clear();
}

// The steps of a group as the job orders them; a step without a job is a
// group of its own.
struct CoscheduleGroup {
    explicit CoscheduleGroup(cmStep *s) : step(s), job(dynamic_cast<cmJob *>(s->job())) {}
    cmStep *first() {
        if (job == nullptr) return step;
        return job->getFirstCoscheduleStep(link);
    }
    cmStep *next() {
        if (job == nullptr) return nullptr;
        return job->getNextCoscheduleStep(link);
    }
    cmStep *step;
    cmJob *job;
    Job::step_cursor_t link = nullptr;
};

struct JobGroup {
    explicit JobGroup(cmStep *s) : step(s), job(s->job()) {}
    cmStep *first() {
        if (job == nullptr) return step;
        return skip(job->getFirstJobStep(link));
    }
    cmStep *next() {
        if (job == nullptr) return nullptr;
        return skip(job->getNextJobStep(link));
    }
    // The central manager's jobs hold only its own steps.
    cmStep *skip(JobStep *s) {
        while (s != nullptr && dynamic_cast<cmStep *>(s) == nullptr) s = job->getNextJobStep(link);
        // The loop ended on null or on a step whose cast succeeded, so the static cast holds.
        return static_cast<cmStep *>(s);
    }
    cmStep *step;
    Job *job;
    Job::step_cursor_t link = nullptr;
};

}  // namespace

int ScanSteps::check_step(cmStep *) {
    return 1;
}

void ScanSteps::process_step(cmStep *) {}

void ScanSteps::update_step_list(cmStep *step, SimpleVector<cmStep *> *list, ScanSteps *visitor) {
    if (step == nullptr || list == nullptr || visitor == nullptr)
        ZVEXCEPT("Invalid entry to update_step_list (%p %p %p).", static_cast<void *>(step),
                 static_cast<void *>(list), static_cast<void *>(visitor));
    if (!visitor->check_step(step)) return;
    step->get_ref(UPDATE_STEP_LIST);
    list->insert(step);
}

void ScanSteps::update_list(cmStep *step, void *list, void *visitor) {
    update_step_list(step, static_cast<SimpleVector<cmStep *> *>(list),
                     static_cast<ScanSteps *>(visitor));
}

// An object that is not a cmStep turns into null in the cast and ends in update_step_list's fatal
// check.
void ScanSteps::update_context_list(Context *obj, void *list, void *visitor) {
    update_step_list(dynamic_cast<cmStep *>(obj), static_cast<SimpleVector<cmStep *> *>(list),
                     static_cast<ScanSteps *>(visitor));
}

void ScanSteps::process_step_list(SimpleVector<cmStep *> *list) {
    // process_step may append to the list: the size is read each round.
    for (int i = 0; i < list->size(); i++) {
        cmStep *step = (*list)[i];
        // Asked again because the step may have changed since it was selected, for instance
        // through process_step on an earlier entry.
        if (check_step(step) && step->state() != STATE_TERMINATED) process_step(step);
        // This may be the last reference, so the step is not touched after it.
        step->rel_ref(PROCESS_STEP_LIST);
    }
}

namespace {

// One widening. in_group selects the steps that stand for a group, mark is
// the step's mark that the group was examined; each accepted group goes in
// whole, with on_take applied to each of its members.
template <class GroupT>
void widen(ScanSteps &visitor, SimpleVector<cmStep *> *list, bool (*in_group)(cmStep *),
           bool cmStep::*mark, void (*on_take)(cmStep *)) {
    bool any = false;
    for (int i = 0; i < list->size(); i++) {
        cmStep *s = (*list)[i];
        if (!in_group(s)) continue;
        // The mark lives in the step and may be left from an earlier widening, so it is cleared on
        // all listed group steps before the first group is examined.
        s->*mark = false;
        any = true;
    }
    if (!any) return;

    SimpleVector<cmStep *> widened;
    for (int i = 0; i < list->size(); i++) {
        cmStep *s = (*list)[i];
        if (!in_group(s)) {
            take(widened, s);
            continue;
        }
        // With the list A1, B, A2, where A1 to A3 form a group and B stands alone, A1 brings in
        // A1, A2, A3 and marks them, B is copied, and A2 is skipped here: the result is A1, A2,
        // A3, B.
        if (s->*mark) continue;
        GroupT group(s);
        bool accepted = true;
        for (cmStep *m = group.first(); m != nullptr; m = group.next()) {
            // Only the answer 1 accepts a member. After a refusal the walk goes on without asking,
            // so that every member is marked and a later listed one does not have the group
            // examined again.
            if (accepted && visitor.check_step(m) != 1) accepted = false;
            m->*mark = true;
        }
        if (!accepted) continue;
        for (cmStep *m = group.first(); m != nullptr; m = group.next()) {
            if (on_take != nullptr) on_take(m);
            take(widened, m);
        }
    }
    // Steps of refused groups are missing from widened, so replace drops them and their
    // references.
    replace(list, widened);
}

bool coscheduled(cmStep *s) {
    return s->stepVars().coschedule();
}

bool recurring(cmStep *s) {
    return s->recurring() != 0;
}

void set_recurring(cmStep *s) {
    s->setRecurring(1);
}

}  // namespace

void ScanSteps::check_for_coschedule_steps(SimpleVector<cmStep *> *list) {
    widen<CoscheduleGroup>(*this, list, coscheduled, &cmStep::secondary_coschedule_step, nullptr);
}

void ScanSteps::check_for_recurring_steps(SimpleVector<cmStep *> *list) {
    // set_recurring also flags the members taken in that were not recurring themselves.
    widen<JobGroup>(*this, list, recurring, &cmStep::secondary_recurring_step, set_recurring);
}

// Unchecked: the callers hold the queues lock, which this header cannot name.
void ScanSteps::terminate_step(cmStep *step, const char *message,
                               const char *tool) NO_THREAD_SAFETY_ANALYSIS {
    if (step->stepVars().isDistribute()) {
        process_scale_across_step(step, tool);
        return;
    }
    ZV_STEP_LOCK_WRITE(step->stepLock(), step->id());
    step->preemptor = "";
    step->terminate(cmStep::USER_REQUEST, message, TERMINATE_BY_REMOVE);
    ZV_STEP_LOCK_RELEASE(step->stepLock(), step->id());
    step->refreshQueryCopy();
}

// Unchecked: as terminate_step.
void ScanSteps::remove_step(SimpleVector<cmStep *> *list) NO_THREAD_SAFETY_ANALYSIS {
    if (list->size() == 0) {
        dprintfx(DBG_RESERVATION, "%s: No steps to be removed from the reservation. \n",
                 __PRETTY_FUNCTION__);
        return;
    }
    cmStep *first = (*list)[0];
    Scheduler *scheduler = cm::thecm->the_scheduler;
    Job *job = first->job();
    // The short way needs all of these: an idle first step, API_ALGO as the scheduler in use, and
    // an interactive job; one failing sends the list through the visitor.
    if (first->state() != STATE_IDLE || scheduler == nullptr ||
        scheduler->internal_scheduler != API_ALGO || job == nullptr ||
        job->step_type() != Job::INTERACTIVE) {
        check_for_coschedule_steps(list);
        process_step_list(list);
        return;
    }
    dprintfx(DBG_DETAIL, "Got Remove command from external Scheduler.\n");
    char when[NLS_TIME_LEN];
    NLS_Time_r(when, Clock::current()->now());
    string text;
    dprintfToBuf(text, 22, 47, "The job step was canceled by %s at: %s\n", "the external scheduler",
                 when);
    first->messages(text);
    if (cmStep::queryCopies()) {
        // Held until the copy has its message; the copy's own lock is taken inside it, in that
        // order.
        ZV_LOCK_READ(first->step_for_query_lock, "step_for_query_lock");
        cmStep *copy = first->getStepForQuery();
        if (copy != nullptr) {
            ZV_LOCK_WRITE(copy->stepLock(), ZvLockName(cmStep::QUERY_COPY_LOCK, copy->id()));
            copy->messages(text);
            ZV_LOCK_RELEASE(copy->stepLock(), ZvLockName(cmStep::QUERY_COPY_LOCK, copy->id()));
        }
        ZV_LOCK_RELEASE(first->step_for_query_lock, "step_for_query_lock");
    }
    cm::thecm->remove_step(first);
    // Released after the removal, so that the list's reference holds first while cm::remove_step
    // works on it. Entries past the first are released and nothing else.
    for (int i = 0; i < list->size(); i++) (*list)[i]->rel_ref(UPDATE_STEP_LIST);
}

void ClassRec::scan(ClassRec *rec, void *list, void *visitor) {
    if (rec == nullptr || list == nullptr || visitor == nullptr) {
        zvexcept_set("cm/ClassRec", __LINE__, 1);
        zvexcept("Invalid entry to ClassRec::scan (%p %p %p).", static_cast<void *>(rec), list,
                 visitor);
    }
    BT_Path::Level level;
    for (cmStep *s = rec->waitpath.locate_first(level); s != nullptr;
         s = rec->waitpath.locate_next(level))
        ScanSteps::update_list(s, list, visitor);
    for (cmStep *s = rec->notqueuedpath.locate_first(level); s != nullptr;
         s = rec->notqueuedpath.locate_next(level))
        ScanSteps::update_list(s, list, visitor);
}

// Whether a step's class rule lets it preempt another step, with which type
// and method, over the coscheduled sets on both sides.
#include "cm/queue/ClassRec.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/fwork/RASModule.h"
#include "lib/job/Preemption.h"
#include "lib/util/CString.h"

namespace {

constexpr const char *ALL_CLASSES = "azavazudes";

// PREEMPT_ALL outranks every other type.
int typeRank(int type) {
    return type == PREEMPT_ALL ? 1 : 0;
}

// Orders the methods from suspend, the mildest, to remove. An unknown method ranks -1 and so can
// never replace a known one in raise.
int methodRank(int method) {
    switch (method) {
        case ZV_PREEMPT_SUSPEND:
            return 0;
        case ZV_PREEMPT_USER_HOLD:
            return 1;
        case ZV_PREEMPT_SYS_HOLD:
            return 2;
        case ZV_PREEMPT_VACATE:
            return 3;
        case ZV_PREEMPT_REMOVE:
            return 4;
    }
    return -1;
}

// Type and method rise independently, so the outcome may be a pair that no single rule holds:
// PREEMPT_ENOUGH with vacate, joined by PREEMPT_ALL with suspend, gives PREEMPT_ALL with vacate.
void raise(int &type, int &method, int pair_type, int pair_method) {
    if (typeRank(pair_type) > typeRank(type)) type = pair_type;
    if (methodRank(pair_method) > methodRank(method)) method = pair_method;
}

bool coscheduled(cmStep *step) {
    return step->stepVars().coschedule();
}

// Visits the step's coscheduled set in the job's order (nothing without a
// job), or the step alone when it is not coscheduled, until visit is false.
// False when a visit stopped the walk.
template <class Visit>
bool eachOfSet(cmStep *step, Visit visit) {
    if (!coscheduled(step)) return visit(step);
    if (step->cm_job == nullptr) return true;
    Job::step_cursor_t link = nullptr;
    for (cmStep *s = step->cm_job->getFirstCoscheduleStep(link); s != nullptr;
         s = step->cm_job->getNextCoscheduleStep(link))
        if (!visit(s)) return false;
    return true;
}

bool hasRuleEntries(cmStep *step) {
    return step->class_rec != nullptr && step->class_rec->preempt_class != nullptr &&
           step->class_rec->preempt_class->preemptable_classname.size() > 0;
}

}  // namespace

int cmStep::getPreemptRuleForSingleStep(cmStep *victim, int &type, int &method) {
    // Steps of one class never preempt each other, not even under an entry that names every class.
    // Two steps without a class record also compare equal here and stop.
    if (class_rec == victim->class_rec) return 0;
    if (class_rec == nullptr || class_rec->preempt_class == nullptr) return 0;
    PreemptClassRec &rule = *class_rec->preempt_class;
    // The rule's four lists run in parallel by index, and the first matching entry decides, so the
    // order of entries matters. Type and method are written on a match only.
    for (int i = 0; i < rule.preemptable_classname.size(); i++) {
        // Any case names every class, as the rule was read.
        ClassRec *named = rule.preemptable_classrec[i];
        // The null test keeps an entry without a class record from matching a victim that has
        // none.
        if ((named != nullptr && named == victim->class_rec) ||
            strcasecmpx(rule.preemptable_classname[i].c_str(), ALL_CLASSES) == 0) {
            type = rule.preemption_type[i];
            method = rule.preemption_method[i];
            return 1;
        }
    }
    return 0;
}

// Each step of this step's set must be allowed to preempt the victim and, if the victim is
// coscheduled, each member of its set too. The strongest type and method over all pairs come back:
// if one member may suspend and another may vacate, the answer is vacate. After a return of 0 the
// two outputs may be partly raised and must not be used.
int cmStep::getPreemptRuleForStep(cmStep *victim, int &type, int &method) {
    type = PREEMPT_ENOUGH;
    method = ZV_PREEMPT_SUSPEND;
    auto allowed = [&](cmStep *s) {
        int pair_type = type, pair_method = method;
        // Tests the named victim first, which settles a refusal before its set is walked.
        if (s->getPreemptRuleForSingleStep(victim, pair_type, pair_method) == 0) return false;
        auto each_victim = [&](cmStep *w) {
            if (s->getPreemptRuleForSingleStep(w, pair_type, pair_method) == 0) return false;
            raise(type, method, pair_type, pair_method);
            return true;
        };
        if (coscheduled(victim) && !eachOfSet(victim, each_victim)) return false;
        raise(type, method, pair_type, pair_method);
        return true;
    };
    return eachOfSet(this, allowed) ? 1 : 0;
}

int cmStep::getPreemptRuleForStep(cmStep *victim, int &type) {
    int method = ZV_PREEMPT_SUSPEND;
    return getPreemptRuleForStep(victim, type, method);
}

int cmStep::canPreemptStep(cmStep *victim) {
    int type = PREEMPT_ENOUGH;
    return getPreemptRuleForStep(victim, type);
}

// Looks at no victim: it only asks whether every step of the set has a class rule with entries, so
// canPreemptStep can still refuse. The walk stops at the first step without one, so at most one
// identifier is reported per call.
int cmStep::canPreempt() {
    auto has_rule = [this](cmStep *s) {
        if (hasRuleEntries(s)) return true;
        if (RASModule::getDefRASModule()->isEnabledDP()) extraRASMsg(s->id());
        return false;
    };
    return eachOfSet(this, has_rule) ? 1 : 0;
}

// One member that cannot be preempted protects the whole coscheduled set.
bool cmStep::isStepPreemptable() {
    return eachOfSet(this, [](cmStep *s) { return s->isPreemptable() != 0; });
}

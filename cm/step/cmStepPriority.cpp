// The orders of waiting steps, the system priority and the dependency test.

#include <algorithm>

#include "cm/core/cm.h"
#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "cm/queue/GroupRec.h"
#include "cm/queue/UserRec.h"
#include "cm/step/cmJob.h"
#include "cm/step/cmStep.h"
#include "lib/config/ZvClass.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvConfig.h"
#include "lib/config/ZvGroup.h"
#include "lib/config/ZvUser.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/sdo/Element.h"
#include "lib/util/CString.h"
#include "lib/util/Expression.h"

namespace {

// The cluster's parsed SYSPRIO, read under the Configuration Lock held for
// read (a re-read replaces it); evaluation leaves the statement unchanged,
// so threads share it.
int evaluateSysprio(cmStep *step, int &result) {
    // Fails with -1 when there is no cluster or it has no parsed SYSPRIO; calculate_sysprio treats
    // that like a failed evaluation, logs it and gives 0.
    ZvCluster *cluster = ZvConfig::this_cluster;
    if (cluster == nullptr || cluster->sysprio_expr() == nullptr) return -1;
    return evaluate_int(cluster->sysprio_expr(), step, result);
}

// Folds the result of step_compare to -1, 0 or 1, so that step_uprio_compare gives the same three
// values on each path.
int sign(int c) {
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// A step without a user record counts as not favoured, so the comparison and the key can be made
// before the record is set.
bool favouredUser(cmStep *s) {
    return s->user_rec != nullptr && (s->user_rec->flags & 0x1) != 0;
}

bool ordered(cmStep *s) {
    return (s->flags() & Step::FLAG_ORDERED) != 0;
}

// The stanza's priority; a missing stanza is an internal inconsistency,
// since the reading supplies a "default" of each type.
template <class Stanza>
int stanzaPriority(const char *name, ZV_Type type, const char *missing) {
    // The lookup hands over a reference, given back on both paths below. The cast also fails on a
    // stanza of another type, so found can be set while stanza is null.
    ZvConfig *found = ZvConfig::get_stanza(name, type);
    Stanza *stanza = dynamic_cast<Stanza *>(found);
    if (stanza == nullptr) {
        // Given back before the exception, since the code counts on ZVEXCEPT not returning: the
        // lines after this block use stanza unchecked.
        if (found != nullptr) found->rel_ref("void build_step_context(cmStep*)");
        dprintfx(DBG_ALWAYS, "%s\n", missing);
        ZVEXCEPT("%s\n", missing);
    }
    // Read while the reference is still held; after rel_ref the stanza may be gone.
    int priority = stanza->get_priority();
    stanza->rel_ref("void build_step_context(cmStep*)");
    return priority;
}

}  // namespace

// A negative result puts in_tree first: ordered steps, then favoured users, the higher priority,
// the earlier adjusted date, the lower count. step_prio_key packs the same criteria in the same
// sequence, so a change to one must be made in the other.
int step_prio_compare(void *in_tree, void *other) {
    cmStep *a = static_cast<cmStep *>(in_tree);
    cmStep *b = static_cast<cmStep *>(other);
    if (ordered(a) != ordered(b)) return ordered(a) ? -1 : 1;
    if (favouredUser(a) != favouredUser(b)) return favouredUser(a) ? -1 : 1;
    if (a->queueSysprio() != b->queueSysprio())
        return a->queueSysprio() > b->queueSysprio() ? -1 : 1;
    if (a->adj_q_date != b->adj_q_date) return a->adj_q_date < b->adj_q_date ? -1 : 1;
    if (a->StepCnt != b->StepCnt) return a->StepCnt < b->StepCnt ? -1 : 1;
    return 0;
}

// Packs the order of step_prio_compare into 96 bits, highest first: one bit for ordered, one for
// favoured, 32 of priority, 32 of date and 30 of count. The two flags are negated because a set
// flag must sort first, as the smaller key.
BT_Key step_prio_key(void *step) {
    cmStep *s = static_cast<cmStep *>(step);
    // Signed values biased to sort as unsigned; the priority inverted, since
    // the higher one comes first.
    const uint32_t prio = ~(static_cast<uint32_t>(s->queueSysprio()) ^ 0x80000000u);
    // Flipping the top bit maps the signed range onto the unsigned one in order: -1 becomes
    // 0x7fffffff and 0 becomes 0x80000000. For the priority above, 5 ends as 0x7ffffffa and 10 as
    // 0x7ffffff5, so 10 sorts first.
    const uint32_t date = static_cast<uint32_t>(s->adj_q_date) ^ 0x80000000u;
    // Counts past 30 bits share the largest, which keeps the order a prefix.
    const uint32_t count = std::min(s->StepCnt, (1u << 30) - 1);
    BT_Key key;
    // Priority and date each straddle two words: the upper 30 bits go here and the lower 2 bits
    // fill the top of the next word. The shifts must stay paired (2 and 30) or bits are lost or
    // overlap.
    key.high = static_cast<uint32_t>(!ordered(s)) << 31 |
               static_cast<uint32_t>(!favouredUser(s)) << 30 | prio >> 2;
    key.middle = prio << 30 | date >> 2;
    key.low = date << 30 | count;
    return key;
}

// Here the user's own priority outranks the system priority, the reverse of weighing the system
// priority alone as step_prio_compare does. Favoured users play no part.
int step_uprio_compare(void *in_tree, void *other) {
    cmStep *a = static_cast<cmStep *>(in_tree);
    cmStep *b = static_cast<cmStep *>(other);
    if (ordered(a) != ordered(b)) return ordered(a) ? -1 : 1;
    if (a->prio() != b->prio()) return a->prio() > b->prio() ? -1 : 1;
    if (a->sysprio() != b->sysprio()) return a->sysprio() > b->sysprio() ? -1 : 1;
    // A step without a job gets time 0 and so sorts ahead of one whose job has a positive queue
    // time.
    time_t qa = a->cm_job != nullptr ? a->cm_job->queued() : 0;
    time_t qb = b->cm_job != nullptr ? b->cm_job->queued() : 0;
    if (qa != qb) return qa < qb ? -1 : 1;
    return sign(step_compare(a, b));
}

// Must run before a SYSPRIO that uses QDate is evaluated: calculate_sysprio refreshes the user and
// group counts but not _qdate, which is set here.
void build_step_context(cmStep *step) {
    step->disk_needed = step->execSize();
    const char *user = step->user_rec != nullptr ? step->user_rec->name : "";
    const char *group = step->group_rec != nullptr ? step->group_rec->name : "";
    const char *cls = step->class_rec != nullptr ? step->class_rec->name : "";
    step->userSysprio(stanzaPriority<ZvUser>(user, ZV_UserType,
                                             "cmStep::build_step_context: User stanza is NULL."));
    step->groupSysprio(stanzaPriority<ZvGroup>(
        group, ZV_GroupType, "cmStep::build_step_context: Group stanza is NULL."));
    dprintfx(DBG_DETAIL, "Step %s group prio is %d\n", step->id(), step->groupSysprio());
    step->classSysprio(stanzaPriority<ZvClass>(
        cls, ZV_ClassType, "cmStep::build_step_context: Class stanza is NULL."));
    // Relative to the negotiator's time: a step queued at 1000 with NegotiatorTime 400 gets 600.
    // Later steps get larger values, so an expression that subtracts QDate favours the older ones.
    step->_qdate = step->q_date - static_cast<int>(cm::thecm->NegotiatorTime);
}

void cmStep::get_fair_share_values() {
    // Used shares come from the fair-share table, which is filled by the
    // fair-share cycle; without it every share input is 0, as with fair
    // share off.
    user_total_shares = user_used_shares = user_used_hx_shares = 0;
    group_total_shares = group_used_shares = group_used_hx_shares = 0;
}

// Copies the counts of the user and group records into members of the step, where fetch(name)
// finds them by variable name, and then evaluates. The copying must come first, or the expression
// sees the counts of an earlier call.
int cmStep::calculate_sysprio() {
    // A fixed priority keeps its queue value; neither the counts nor the share inputs are touched.
    if (flags() & FLAG_SYSPRIO_FIXED) return queueSysprio();
    int result = 0;
    if (user_rec != nullptr) {
        user_running_jobs = user_rec->steps_running.getReal();
        user_queued_jobs = user_rec->steps_queued;
        user_total_jobs = user_rec->steps_total;
    }
    if (group_rec != nullptr) {
        group_running_jobs = group_rec->steps_running.getReal();
        group_queued_jobs = group_rec->steps_queued;
        group_total_jobs = group_rec->steps_total;
    }
    if (mode() == HALVEX) job_is_halvex = 1;
    get_fair_share_values();
    if (evaluateSysprio(this, result) < 0) {
        dprintfx(DBG_ALWAYS, "Cannot evaluate \"SYSPRIO\" for step %s\n", id());
        return 0;
    }
    dprintfx(DBG_DETAIL, "SYSPRIO for step %s is %d \n", id(), result);
    return result;
}

Element *cmStep::fetch(const char *name) {
    struct Variable {
        const char *name;
        int cmStep::*member;
    };
    // Holds pointers to members, not values, so one static table serves all steps and each lookup
    // reads the current value of this step. A new int variable needs only a row here.
    static const Variable variables[] = {
        {"GroupQueuedJobs", &cmStep::group_queued_jobs},
        {"GroupRunningJobs", &cmStep::group_running_jobs},
        {"GroupTotalJobs", &cmStep::group_total_jobs},
        {"GroupTotalShares", &cmStep::group_total_shares},
        {"GroupUsedShares", &cmStep::group_used_shares},
        {"GroupUsedHxShares", &cmStep::group_used_hx_shares},
        {"UserQueuedJobs", &cmStep::user_queued_jobs},
        {"UserRunningJobs", &cmStep::user_running_jobs},
        {"UserTotalJobs", &cmStep::user_total_jobs},
        {"UserTotalShares", &cmStep::user_total_shares},
        {"UserUsedShares", &cmStep::user_used_shares},
        {"UserUsedHxShares", &cmStep::user_used_hx_shares},
        {"JobIsHalvex", &cmStep::job_is_halvex},
        {"QDate", &cmStep::_qdate},
    };
    for (const Variable &v : variables)
        if (strcasecmpx(name, v.name) == 0) return Element::allocate_int(this->*v.member);
    if (strcasecmpx(name, "UserHoldTime") == 0)
        return Element::allocate_int(static_cast<int>(userHoldTime()));
    return Step::fetch(name);
}

// Returns whether the dependency could be evaluated, not whether it holds; the outcome goes to
// value. The early returns leave value unwritten, so a caller must preset it.
int cmStep::dependencyCanBeEvaluated(int *value) {
    if (!(flags() & FLAG_DEPENDENT_STEP)) return 1;
    if (dependency().length() == 0) return 0;
    EXPR *expr = scan_statement("DEPENDENCY", dependency().c_str());
    dprintfx(DBG_DETAIL, "Step %s has dependency %s \n", id(), dependency().c_str());
    if (expr == nullptr) {
        dprintfx(DBG_ALWAYS, "Step %s: the dependency %s is not one expression; it is refused.\n",
                 id(), dependency().c_str());
        return 0;
    }
    int local = 1;
    // A caller that wants only the yes or no may pass null; the outcome then lands in a local and
    // is dropped.
    int &into = value != nullptr ? *value : local;
    int rc = evaluate_bool(expr, cm_job, this, into);
    // This tree was parsed for this call alone and is freed here, unlike the cluster's shared
    // SYSPRIO statement.
    free_expr(expr);
    return rc >= 0 ? 1 : 0;
}

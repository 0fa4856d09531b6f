/*
 * Keeps the account of one user: limits copied from the configuration stanza at construction,
 * counts of queued steps, and a tree of per-class records made on demand. The counts are moved by
 * the increment and decrement calls, and test_maxqueued_user weighs them against the copied
 * limits. The requirement calls pass each operation on to both the running-step and the task
 * counter, so that the two stay in step.
 */
#include "cm/UserRec.h"

#include <cstdlib>
#include <new>

#include "cm/AuxClassRec.h"
#include "cm/ClassRec.h"
#include "cm/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvUser.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/util/CString.h"

UserRec::UserRec(const char *user_name)
    : name(strdupx(user_name)),
      steps_running(USED_CONNOTATION),
      cur_total_tasks(USED_CONNOTATION),
      steps_running_state(0),
      steps_queued(0),
      dependent_steps_queued(0),
      steps_total(0),
      flags(0),
      cur_total_reservations(0),
      sys_preempted_steps_queued(0),
      user_preempted_steps_queued(0),
      uclasstree(32, auxclass_name_compare),
      uclasspath(uclasstree) {
    // The stanza is referenced only until rel_ref below; whatever the record needs later has to be
    // copied before that, and a later change of the stanza does not reach these limits.
    ZvConfig *found = ZvConfig::get_stanza(name, ZV_UserType);
    if (found == nullptr) {
        // The reading always supplies a "default" user stanza.
        dprintfx(DBG_ALWAYS, "UserRec: User stanza is NULL.\n");
        zvexcept_set("cm/UserRec", __LINE__, 1);
        zvexcept("UserRec: User stanza is NULL.");
    }
    auto *s = static_cast<ZvUser *>(found);
    max_steps_running = s->get_max_steps_running();
    max_steps_queued = s->get_max_steps_queued();
    max_steps_idle = s->get_max_steps_idle();
    max_total_tasks = s->get_max_total_tasks();
    max_reservations = s->get_max_reservations();
    max_reservation_duration = s->get_max_reservation_duration();
    max_reservation_expiration = static_cast<time_t>(s->get_max_reservation_expiration());
    // A copy of its own, because the record outlives its hold on the stanza; the destructor frees
    // it.
    reservation_type = strdupx(s->get_reservation_type().c_str());
    fair_shares = s->get_fair_shares();
    s->rel_ref("UserRec::UserRec(char*)");
    dprintfx(DBG_DETAIL, "UserRec::UserRec for user %s, max_total_tasks = %d\n", name,
             max_total_tasks);
    dprintfx(DBG_RESERVATION,
             "RES: UserRec %s: max_reservations = %d, max_reservation_duration = %d, "
             "max_reservation_expiration = %d seconds\n",
             name, max_reservations, max_reservation_duration,
             static_cast<int>(max_reservation_expiration));
    // this_cluster can be null, so it is tested before the shares are read.
    if (ZvConfig::this_cluster != nullptr &&
        ZvConfig::this_cluster->get_fair_share_total_shares() > 0)
        dprintfx(DBG_FAIRSHARE, "FAIRSHARE: UserRec %s: fair_shares = %d\n", name, fair_shares);
}

// Each round starts again from the first record, so the loop ends when the tree is empty.
UserRec::~UserRec() {
    // The records below this one, one a class, are its own.
    while (AuxClassRec *rec = uclasspath.locate_first()) {
        // The record leaves the tree before it is deleted; the other way round the tree would
        // still point at freed memory.
        uclasspath.delete_element();
        delete rec;
    }
    free(name);
    free(reservation_type);
}

// Finds the user's record for a class by the class name, or makes and inserts it. The result stays
// owned by this UserRec, so callers must not delete it.
AuxClassRec *UserRec::get_uclass(ClassRec *cls) {
    AuxClassRec *rec = uclasspath.locate_value(cls->name, nullptr);
    if (rec != nullptr) return rec;
    rec = new (std::nothrow) AuxClassRec(cls, step_uprio_compare);
    if (rec == nullptr) {
        zvexcept_set("cm/UserRec", __LINE__, 1);
        zvexcept("No storage for a uclass.");
    }
    rec->initialize(this);
    // Repeated just before the insert, so that uclasspath stands at the place of this name after
    // initialize has run.
    uclasspath.locate_value(cls->name, nullptr);
    uclasspath.insert_element(rec);
    return rec;
}

// The count changes inside the argument of the log call, here and in the three calls below;
// dropping the log line would drop the counting too.
void UserRec::incrementStepsQueued() {
    dprintfx(DBG_QUEUECOUNT, "user %s steps_queued incremented to %d.\n", name, ++steps_queued);
}

// Nothing stops the count at zero, so each call must match an earlier increment.
void UserRec::decrementStepsQueued() {
    dprintfx(DBG_QUEUECOUNT, "user %s steps_queued decremented to %d.\n", name, --steps_queued);
}

void UserRec::incrementDependentStepsQueued() {
    dprintfx(DBG_QUEUECOUNT, "user %s dependent_steps_queued incremented to %d.\n", name,
             ++dependent_steps_queued);
}

void UserRec::decrementDependentStepsQueued() {
    dprintfx(DBG_QUEUECOUNT, "user %s dependent_steps_queued decremented to %d.\n", name,
             --dependent_steps_queued);
}

// Returns 1 while the user may queue more and 0 once a limit is reached, which also sets
// USER_MAX_QUEUED; the flag is not cleared here. The idle number logged leaves out running and
// preempted steps: 10 queued, 3 running, 1 preempted by the system and 1 by the user give 5.
int UserRec::test_maxqueued_user(int dependent) {
    int idle_all = steps_queued - steps_running_state - sys_preempted_steps_queued -
                   user_preempted_steps_queued;
    dprintfx(DBG_QUEUECOUNT,
             "test_maxqueued(%d): user %s (%d): %d queued (%d max), %d dependent, %d idle, (%d "
             "max).\n",
             dependent, name, (flags & USER_MAX_QUEUED) ? 1 : 0, steps_queued, max_steps_queued,
             dependent_steps_queued, idle_all, max_steps_idle);
    int idle;
    if (!queued_limit_reached(dependent, steps_queued, dependent_steps_queued, steps_running_state,
                              sys_preempted_steps_queued, user_preempted_steps_queued,
                              max_steps_queued, max_steps_idle, idle))
        return 1;
    flags |= USER_MAX_QUEUED;
    return 0;
}

void UserRec::msg_maxqueued_user() {
    dprintfx(DBG_DETAIL, "User %s queued %d & running %d steps, maximum %d queued & %d idle.\n",
             name, steps_queued, steps_running_state, max_steps_queued, max_steps_idle);
    dprintfx(DBG_DETAIL, "%d sys_preempted_steps_queued, %d user_preempted_steps_queued \n",
             sys_preempted_steps_queued, user_preempted_steps_queued);
}

// Clears what was gathered for an earlier step, so that the increase and decrease calls below work
// on the current requirement only.
void UserRec::initializeRequirementsOnResources() {
    steps_running.resetRequirement();
    cur_total_tasks.resetRequirement();
}

void UserRec::increaseVirtualResourcesByRequirements() {
    steps_running.increaseVirtualResourcesByRequirements();
    cur_total_tasks.increaseVirtualResourcesByRequirements();
}

void UserRec::decreaseVirtualResourcesByRequirements() {
    steps_running.decreaseVirtualResourcesByRequirements();
    cur_total_tasks.decreaseVirtualResourcesByRequirements();
}

void UserRec::decreaseRealResourcesByRequirements() {
    steps_running.decreaseRealResourcesByRequirements();
    cur_total_tasks.decreaseRealResourcesByRequirements();
}

// The first argument is a record in the tree, the second a bare name, so a lookup needs no
// UserRec. A name must not change while its record is in the tree, or the order breaks.
int user_name_compare(void *in_tree, void *name) {
    return strcmpx(static_cast<UserRec *>(in_tree)->name, static_cast<const char *>(name));
}

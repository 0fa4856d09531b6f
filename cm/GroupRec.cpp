/*
 * Builds a group's record from its configuration stanza and keeps the counts that are tested
 * against the limits found there. The constructor copies the limits once, so a later change of the
 * stanza does not reach an existing record. Queue operations then move the counters,
 * test_maxqueued_group compares them with the limits, and get_gclass adds one record per class
 * below the group. Nothing here locks the counters; the caller must.
 */
#include "cm/GroupRec.h"

#include <cstdlib>
#include <new>

#include "cm/AuxClassRec.h"
#include "cm/ClassRec.h"
#include "cm/cmStep.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvGroup.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/util/CString.h"

// The max_ limits, fair_shares and reservation_type are missing from this list because the stanza
// supplies them in the body; until then they hold no value.
GroupRec::GroupRec(const char *group_name)
    : name(strdupx(group_name)),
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
      gclasstree(32, auxclass_name_compare),
      gclasspath(gclasstree) {
    ZvConfig *found = ZvConfig::get_stanza(name, ZV_GroupType);
    if (found == nullptr) {
        // The reading always supplies a "default" group stanza.
        dprintfx(DBG_ALWAYS, "GroupRec: Group stanza is NULL.\n");
        zvexcept_set("cm/GroupRec", __LINE__, 1);
        zvexcept("GroupRec: Group stanza is NULL.");
    }
    auto *s = static_cast<ZvGroup *>(found);
    max_steps_running = s->get_max_steps_running();
    max_steps_queued = s->get_max_steps_queued();
    max_steps_idle = s->get_max_steps_idle();
    max_total_tasks = s->get_max_total_tasks();
    max_reservations = s->get_max_reservations();
    max_reservation_duration = s->get_max_reservation_duration();
    max_reservation_expiration = static_cast<time_t>(s->get_max_reservation_expiration());
    // Copied because the stanza is given back below, while the record keeps this string until its
    // destructor frees it.
    reservation_type = strdupx(s->get_reservation_type().c_str());
    fair_shares = s->get_fair_shares();
    // Gives back the reference that came with get_stanza; s must not be used after this.
    s->rel_ref("GroupRec::GroupRec(char*)");
    dprintfx(DBG_DETAIL, "GroupRec::GroupRec for group %s, max_total_tasks = %d\n", name,
             max_total_tasks);
    dprintfx(DBG_RESERVATION,
             "RES: GroupRec %s: max_reservations = %d, max_reservation_duration = %d, "
             "max_reservation_expiration = %d seconds\n",
             name, max_reservations, max_reservation_duration,
             static_cast<int>(max_reservation_expiration));
    if (ZvConfig::this_cluster != nullptr &&
        ZvConfig::this_cluster->get_fair_share_total_shares() > 0)
        dprintfx(DBG_FAIRSHARE, "FAIRSHARE: GroupRec %s, fair_shares = %d\n", name, fair_shares);
}

GroupRec::~GroupRec() {
    // The records below this one, one a class, are its own.
    while (AuxClassRec *rec = gclasspath.locate_first()) {
        // Unlinked before it is freed, so gclasspath never points at a deleted record.
        gclasspath.delete_element();
        delete rec;
    }
    free(name);
    free(reservation_type);
}

// A class already known returns its existing record, so repeated calls give the same pointer. The
// new record keeps a pointer to cls and does not own it.
AuxClassRec *GroupRec::get_gclass(ClassRec *cls) {
    AuxClassRec *rec = gclasspath.locate_value(cls->name, nullptr);
    if (rec != nullptr) return rec;
    // The nothrow form returns null on exhausted storage, which the test below needs; plain new
    // would throw past it.
    rec = new (std::nothrow) AuxClassRec(cls, step_prio_compare);
    if (rec == nullptr) {
        zvexcept_set("cm/GroupRec", __LINE__, 1);
        zvexcept("No storage for creation of gclass.");
    }
    // Repeats the search for the missing name right before the insert, which is given no level and
    // so relies on the position held by the path.
    gclasspath.locate_value(cls->name, nullptr);
    gclasspath.insert_element(rec);
    return rec;
}

void GroupRec::incrementStepsQueued() {
    // The count changes inside the argument of the log call, here and in the three functions
    // below, so the call must stay even if the message is not wanted. The prefix form makes the
    // message show the new value.
    dprintfx(DBG_QUEUECOUNT, "group %s steps_queued incremented to %d.\n", name, ++steps_queued);
}

void GroupRec::decrementStepsQueued() {
    dprintfx(DBG_QUEUECOUNT, "group %s steps_queued decremented to %d.\n", name, --steps_queued);
}

void GroupRec::incrementDependentStepsQueued() {
    dprintfx(DBG_QUEUECOUNT, "group %s dependent_steps_queued incremented to %d.\n", name,
             ++dependent_steps_queued);
}

void GroupRec::decrementDependentStepsQueued() {
    dprintfx(DBG_QUEUECOUNT, "group %s dependent_steps_queued decremented to %d.\n", name,
             --dependent_steps_queued);
}

int GroupRec::test_maxqueued_group(int dependent) {
    // Steps that run or are preempted still count as queued, so they are taken off to get the idle
    // ones: 10 queued, 4 running, 1 system-preempted and 1 user-preempted leave 4. Dependent steps
    // are not taken off. This figure serves the message only; the decision is made by
    // queued_limit_reached.
    int idle_all = steps_queued - steps_running_state - sys_preempted_steps_queued -
                   user_preempted_steps_queued;
    // The flag is printed as it stood before this test, so the line can show 0 for a call that
    // then sets it.
    dprintfx(DBG_QUEUECOUNT,
             "test_maxqueued(%d): group %s (%d): %d queued (%d max), %d dependent, %d idle (%d "
             "max).\n",
             dependent, name, (flags & GROUP_MAX_QUEUED) ? 1 : 0, steps_queued, max_steps_queued,
             dependent_steps_queued, idle_all, max_steps_idle);
    int idle;
    if (!queued_limit_reached(dependent, steps_queued, dependent_steps_queued, steps_running_state,
                              sys_preempted_steps_queued, user_preempted_steps_queued,
                              max_steps_queued, max_steps_idle, idle))
        return 1;
    // The bit is set here but not cleared when a later test passes, so a return of 1 does not mean
    // that the flag is off.
    flags |= GROUP_MAX_QUEUED;
    return 0;
}

void GroupRec::msg_maxqueued_group() {
    dprintfx(DBG_DETAIL, "Group %s queued %d & running %d steps, maximum %d queued & %d idle.\n",
             name, steps_queued, steps_running_state, max_steps_queued, max_steps_idle);
    dprintfx(DBG_DETAIL, "%d sys_preempted_steps_queued, %d user_preempted_steps_queued \n",
             sys_preempted_steps_queued, user_preempted_steps_queued);
}

// The two amounts, steps and tasks, are reset and moved as a pair here and in the functions below;
// changing one alone would leave the group's step and task figures out of step.
void GroupRec::initializeRequirementsOnResources() {
    steps_running.resetRequirement();
    cur_total_tasks.resetRequirement();
}

void GroupRec::increaseVirtualResourcesByRequirements() {
    steps_running.increaseVirtualResourcesByRequirements();
    cur_total_tasks.increaseVirtualResourcesByRequirements();
}

void GroupRec::decreaseVirtualResourcesByRequirements() {
    steps_running.decreaseVirtualResourcesByRequirements();
    cur_total_tasks.decreaseVirtualResourcesByRequirements();
}

void GroupRec::decreaseRealResourcesByRequirements() {
    steps_running.decreaseRealResourcesByRequirements();
    cur_total_tasks.decreaseRealResourcesByRequirements();
}

// The tree hands over untyped pointers: the first must be a GroupRec, the second a plain name, and
// swapping them would misread memory.
int group_name_compare(void *in_tree, void *name) {
    return strcmpx(static_cast<GroupRec *>(in_tree)->name, static_cast<const char *>(name));
}

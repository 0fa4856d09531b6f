/*
 * Builds a step with no class, machine or query copy, and supplies the comparisons that order
 * steps in trees. The priority and time orderings fall back on step_compare, so a result of 0
 * means the same identifier.
 */
#include "cm/cmStep.h"

#include "lib/fwork/Debug.h"
#include "lib/util/CString.h"

cmStep::cmStep()
    : cm_step_flags(0),
      class_rec(nullptr),
      step_stamp(0.0),
      secondary_coschedule_step(false),
      step_for_query_lock(1, 0, Semaphore::SEM_DEFAULT),
      cm_machine(nullptr),
      _scale_across_lock(1, 0, Semaphore::SEM_DEFAULT),
      step_for_query(nullptr) {}

void cmStep::print_contents() {
    dprintfx(DBG_ALWAYS, "\t\t\tFound step %s\n", id());
}

static int sign(int c) {
    // Reduces a result of any size to its sign: -7 becomes -1 and 12 becomes 1.
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int step_id_compare(void *in_tree, void *id) {
    // The second argument must point to a string, not a step; the cast cannot check it.
    return sign(strcmpx(static_cast<cmStep *>(in_tree)->id(), static_cast<string *>(id)->c_str()));
}

int step_compare(void *in_tree, void *other) {
    // Returns strcmpx's result unreduced, so callers may rely on its sign only.
    return strcmpx(static_cast<cmStep *>(in_tree)->id(), static_cast<cmStep *>(other)->id());
}

// Higher system priority first; the identifier keeps distinct steps apart.
int step_prio_compare(void *in_tree, void *other) {
    cmStep *a = static_cast<cmStep *>(in_tree);
    cmStep *b = static_cast<cmStep *>(other);
    if (a == b) return 0;
    // Priority 50 against 20 gives -1. A step's priority must stay fixed while it is in a tree
    // with this order, or searches can miss it.
    if (a->sysprio() != b->sysprio()) return a->sysprio() > b->sysprio() ? -1 : 1;
    return step_compare(a, b);
}

// The queues' time stamps come with their handlers; until then the time
// orderings keep the identifier order, so distinct steps never collide.
int step_rejected_date_compare(void *in_tree, void *other) {
    return step_compare(in_tree, other);
}
int step_wallclock_hard_date_compare(void *in_tree, void *other) {
    return step_compare(in_tree, other);
}
int step_wallclock_soft_date_compare(void *in_tree, void *other) {
    return step_compare(in_tree, other);
}
int step_assigned_date_compare(void *in_tree, void *other) {
    return step_compare(in_tree, other);
}
int step_date_compare(void *in_tree, void *other) {
    // The first entry is therefore the lowest identifier, not the earliest date.
    return step_compare(in_tree, other);
}

/*
 * Counts the steps of one user or group in one class and decides whether the record is at a queue
 * limit. A record starts with every limit at -1, and initialize copies the real ones from the user
 * substanza of the class stanza. The queued counts change through the increment and decrement
 * methods, and test_maxqueued weighs them, less the running and preempted steps, against the
 * limits.
 */
#include "cm/queue/AuxClassRec.h"

#include "cm/queue/ClassRec.h"
#include "cm/queue/UserRec.h"
#include "lib/config/ZvClass.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/util/CString.h"

// A negative maximum means no limit, while a maximum of 0 is already reached with nothing queued.
// With 10 steps queued, 4 of them dependent, 3 running and none preempted, an independent step
// sees 6 queued and 3 idle, so an idle maximum of 3 is reached; a dependent step sees 10 and 7.
int queued_limit_reached(int dependent, int steps_queued, int dependent_steps_queued,
                         int steps_running_state, int sys_preempted, int user_preempted,
                         int max_steps_queued, int max_steps_idle, int &idle) {
    int queued = dependent ? steps_queued : steps_queued - dependent_steps_queued;
    idle = queued - steps_running_state - sys_preempted - user_preempted;
    return (max_steps_queued >= 0 && queued >= max_steps_queued) ||
           (max_steps_idle >= 0 && idle >= max_steps_idle);
}

// Each path is built on its tree, so the trees must stay declared ahead of their paths.
AuxClassRec::AuxClassRec(ClassRec *cls, BT_compare step_order)
    : _max_queued(false),
      max_steps_queued(-1),
      max_steps_idle(-1),
      max_steps_running(-1),
      max_total_tasks(-1),
      steps_running(USED_CONNOTATION),
      cur_total_tasks(USED_CONNOTATION),
      steps_queued(0),
      dependent_steps_queued(0),
      class_rec(cls),
      user_rec(nullptr),
      steptree(32, step_order),
      steppath(steptree),
      notqueuedtree(32, step_order),
      notqueuedpath(notqueuedtree),
      steps_running_state(0),
      sys_preempted_steps_queued(0),
      user_preempted_steps_queued(0) {}

const char *AuxClassRec::className() const {
    return class_rec->name;
}

const char *AuxClassRec::userName() const {
    return user_rec != nullptr ? user_rec->name : "";
}

void AuxClassRec::initialize(UserRec *user) {
    static const char *const LABEL = "void AuxClassRec::initialize(UserRec*)";
    user_rec = user;
    ZvConfig *cls = ZvConfig::get_stanza(class_rec->name, ZV_ClassType);
    if (cls == nullptr) {
        dprintfx(DBG_ALWAYS, "Cannot find the class stanza in AuxClassRec::initialize.\n");
        zvexcept_set("cm/UserRec", __LINE__, 1);
        zvexcept("Cannot find the class stanza in AuxClassRec::initialize.");
    }
    auto *sub = static_cast<ZvClassUser *>(cls->get_substanza(user->name, ZV_ClassUserType));
    if (sub == nullptr) {
        dprintfx(DBG_ALWAYS, "Cannot find the user substanza in AuxClassRec::initialize.\n");
        zvexcept_set("cm/UserRec", __LINE__, 1);
        zvexcept("Cannot find the user substanza in AuxClassRec::initialize.");
    }
    // The limits are copied before both references are given back, so nothing here points into the
    // stanza afterwards.
    max_steps_queued = sub->get_max_steps_queued();
    max_steps_idle = sub->get_max_steps_idle();
    max_steps_running = sub->get_max_steps_running();
    max_total_tasks = sub->get_max_total_tasks();
    sub->rel_ref(LABEL);
    cls->rel_ref(LABEL);
}

// The count changes inside the argument list of the trace call, so removing that call would stop
// the counting; the same holds for the three methods below.
void AuxClassRec::incrementStepsQueued() {
    dprintfx(DBG_QUEUECOUNT, "class-user %s-%s steps_queued incremented to %d.\n", className(),
             userName(), ++steps_queued);
}

void AuxClassRec::decrementStepsQueued() {
    dprintfx(DBG_QUEUECOUNT, "class-user %s-%s steps_queued decremented to %d.\n", className(),
             userName(), --steps_queued);
}

void AuxClassRec::incrementDependentStepsQueued() {
    dprintfx(DBG_QUEUECOUNT, "class-user %s-%s dependent_steps_queued incremented to %d.\n",
             className(), userName(), ++dependent_steps_queued);
}

void AuxClassRec::decrementDependentStepsQueued() {
    dprintfx(DBG_QUEUECOUNT, "class-user %s-%s dependent_steps_queued decremented to %d.\n",
             className(), userName(), --dependent_steps_queued);
}

int AuxClassRec::test_maxqueued(int dependent) {
    // This count includes dependent steps whatever the argument and serves the trace only; the
    // limit test works out its own.
    int idle_all = steps_queued - steps_running_state - sys_preempted_steps_queued -
                   user_preempted_steps_queued;
    dprintfx(DBG_QUEUECOUNT,
             "test_maxqueued(%d): class %s user %s (%d): %d queued (%d max) %d dependent %d idle "
             "(%d max).\n",
             dependent, className(), userName(), _max_queued ? 1 : 0, steps_queued,
             max_steps_queued, dependent_steps_queued, idle_all, max_steps_idle);
    int idle;
    if (!queued_limit_reached(dependent, steps_queued, dependent_steps_queued, steps_running_state,
                              sys_preempted_steps_queued, user_preempted_steps_queued,
                              max_steps_queued, max_steps_idle, idle))
        return 1;
    // The mark is set but not cleared here, so a later test that passes leaves it standing.
    _max_queued = true;
    return 0;
}

int auxclass_name_compare(void *in_tree, void *class_name) {
    return strcmpx(static_cast<AuxClassRec *>(in_tree)->class_rec->name,
                   static_cast<const char *>(class_name));
}

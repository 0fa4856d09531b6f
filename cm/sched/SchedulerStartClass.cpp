// One class's START_CLASS limits for the start-class tests of a step.
#include "cm/queue/ClassRec.h"
#include "cm/sched/Scheduler.h"
#include "lib/util/CString.h"

// Reads two limits from a rule's paired lists of names and values: one under a fixed name, the
// other under the step's class name. Both start at the largest int, meaning no limit, and a
// repeated name lets the later value win.
bool Scheduler::getStartClassConstraints(StartClassRec *rule, ClassRec *step_class, int &all_limit,
                                         int &class_limit) {
    all_limit = class_limit = 2147483647;
    if (rule == nullptr) return false;
    bool matched = false;
    const Vector<string> &names = rule->startclass_constraint_name;
    // Stops at the shorter list, so a name without a value is ignored.
    for (int i = 0; i < names.size() && i < rule->startclass_constraint_val.size(); i++) {
        if (strcasecmpx(names[i].c_str(), "azavazudes") == 0) {
            all_limit = rule->startclass_constraint_val[i];
            matched = true;
        } else if (step_class != nullptr && strcmpx(names[i].c_str(), step_class->name) == 0) {
            class_limit = rule->startclass_constraint_val[i];
            matched = true;
        }
    }
    return matched;
}

// The record of one user (or group) within one class: the user-in-class
// record below a UserRec, counted and limited by the class stanza's user
// substanza, or the group-in-class record below a GroupRec, which keeps its
// counters at 0 and its limits at -1 and serves for its step indexes.
//
// Like the user and group records it has no lock of its own: callers hold
// the queues lock for write. Each step index's path carries its own lock.
#pragma once

#include "cm/preempt/RunAmountTracker.h"
#include "lib/util/BTree.h"
#include "lib/util/BTreeManager.h"
#include "lib/util/ResourceAmount.h"

class ClassRec;
class UserRec;
class cmStep;

// The queued-step limit test shared by user, group and user-in-class
// records: 1 when the record is at a limit. Steps waiting for a dependency
// count only against a step that waits for one too.
int queued_limit_reached(int dependent, int steps_queued, int dependent_steps_queued,
                         int steps_running_state, int sys_preempted, int user_preempted,
                         int max_steps_queued, int max_steps_idle, int &idle);

class AuxClassRec : public RunAmountTracker<AuxClassRec> {
public:
    AuxClassRec(ClassRec *cls, BT_compare step_order);
    AuxClassRec(const AuxClassRec &) = delete;
    AuxClassRec &operator=(const AuxClassRec &) = delete;

    // Not reference counted.
    int get_ref(const char *) { return 1; }
    int rel_ref(const char *) { return 1; }
    void print_contents() {}

    // The limits of the class's substanza for the user (or "default");
    // ends the process when no stanza answers.
    void initialize(UserRec *user);

    void incrementStepsQueued();
    void decrementStepsQueued();
    void incrementDependentStepsQueued();
    void decrementDependentStepsQueued();
    int stepsQueued() const { return steps_queued; }
    int dependentStepsQueued() const { return dependent_steps_queued; }

    // The step if it is in the admitted (or not-queued) index, else null.
    cmStep *find_step(cmStep *step) { return steppath.locate_value(step, nullptr); }
    cmStep *find_notqueued_step(cmStep *step) { return notqueuedpath.locate_value(step, nullptr); }

    int getMaxStepsRunning() const { return max_steps_running; }
    int getMaxTotalTasks() const { return max_total_tasks; }
    bool isMaxQueued() const { return _max_queued; }
    void setMaxStepsQueued(int n) { max_steps_queued = n; }
    void setMaxStepsIdle(int n) { max_steps_idle = n; }
    void setMaxStepsRunning(int n) { max_steps_running = n; }
    void setMaxTotalTasks(int n) { max_total_tasks = n; }

    // 1 below the limits, 0 at one (and then marks the record max-queued).
    int test_maxqueued(int dependent);
    // Admits the held-back steps of the user in the class, in queue order,
    // while the record has room (cm/queue/cmMaxQueued.cpp). Expects the queues
    // lock of cm::thecm held (write).
    void check_maxqueued();

    const char *className() const;
    const char *userName() const;

    // Guarded by the queues lock of cm::thecm (held for write), the members
    // below. A comment, not an attribute: cm's own functions hold that lock
    // as this->Queues, which the analysis takes for another lock than
    // cm::thecm->Queues, and records are also used without a process object.
    bool _max_queued;
    int max_steps_queued;
    int max_steps_idle;
    int max_steps_running;
    int max_total_tasks;
    ResourceAmount<int> steps_running;
    ResourceAmount<int> cur_total_tasks;
    int steps_queued;
    int dependent_steps_queued;
    ClassRec *class_rec;  // not owned
    UserRec *user_rec;    // not owned; null in a group-in-class record
    BTree steptree;
    BTreePath<cmStep, cmStep> steppath;
    BTree notqueuedtree;
    BTreePath<cmStep, cmStep> notqueuedpath;
    int steps_running_state;
    int sys_preempted_steps_queued;
    int user_preempted_steps_queued;
};

// strcmpx of the record's class name and the searched class name.
int auxclass_name_compare(void *in_tree, void *class_name);

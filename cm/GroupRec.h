// The central manager's record of one group that owns steps, in
// cm::grouppath, with its group-in-class records. Records are made by the
// find-or-create look-up cm::do_get_group and live until the process ends. No lock of its
// own: callers hold the queues lock for write (the look-ups that create
// insert into an unlocked index). gclasspath carries its own lock.
#pragma once

#include <ctime>

#include "lib/util/BTree.h"
#include "lib/util/BTreeManager.h"
#include "lib/util/ResourceAmount.h"

class AuxClassRec;
class ClassRec;

class GroupRec {
public:
    // Bit 0x1 of flags: the group is at its max-queued limit.
    static constexpr int GROUP_MAX_QUEUED = 0x1;

    // Limits from the group stanza (or "default"); ends the process when no
    // stanza answers.
    explicit GroupRec(const char *group_name);
    ~GroupRec();
    GroupRec(const GroupRec &) = delete;
    GroupRec &operator=(const GroupRec &) = delete;

    int get_ref(const char *) { return 1; }
    int rel_ref(const char *) { return 1; }
    void print_contents() {}

    // The group-in-class record of the class, made on first use; it is not
    // initialised, so its limits stay -1.
    AuxClassRec *get_gclass(ClassRec *cls);

    void incrementStepsQueued();
    void decrementStepsQueued();
    void incrementDependentStepsQueued();
    void decrementDependentStepsQueued();

    // 1 below the limits, 0 at one (and then sets GROUP_MAX_QUEUED).
    int test_maxqueued_group(int dependent);
    void msg_maxqueued_group();

    void initializeRequirementsOnResources();
    void increaseVirtualResourcesByRequirements();
    void decreaseVirtualResourcesByRequirements();
    void decreaseRealResourcesByRequirements();

    // Guarded by the queues lock of cm::thecm (held for write), the members
    // below. A comment, not an attribute: cm's own functions hold that lock
    // as this->Queues, which the analysis takes for another lock than
    // cm::thecm->Queues, and records are also used without a process object.
    char *name;  // own copy
    ResourceAmount<int> steps_running;
    ResourceAmount<int> cur_total_tasks;
    int steps_running_state;
    int max_steps_running;
    int steps_queued;
    int dependent_steps_queued;
    int max_steps_queued;
    int max_steps_idle;
    int steps_total;
    int flags;
    int max_total_tasks;
    int max_reservations;
    int max_reservation_duration;
    int cur_total_reservations;
    int fair_shares;
    char *reservation_type;  // own copy
    time_t max_reservation_expiration;
    int sys_preempted_steps_queued;
    int user_preempted_steps_queued;
    BTree gclasstree;
    BTreePath<AuxClassRec, char> gclasspath;
};

int group_name_compare(void *in_tree, void *name);

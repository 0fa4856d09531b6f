// The central manager's per-class, per-user and per-group records, kept in
// the class index (cm::classpath) and the user and group trees. Only what
// the steps read and the queue-membership operations use is here.
#pragma once

#include "lib/util/BTree.h"
#include "lib/util/BTreeManager.h"
#include "lib/util/ResourceAmount.h"
#include "lib/util/String.h"

class cmStep;
class UserRec;

class ClassRec {
public:
    // Bit 0x2 of flags: the class waits for a rescan.
    static constexpr int CLASS_RESCAN = 0x2;

    explicit ClassRec(const char *class_name);

    // Class records are not reference counted.
    int get_ref(const char *) { return 1; }
    int rel_ref(const char *) { return 1; }
    void print_contents();

    string name;
    int flags = 0;
    // Both ordered by step_prio_compare; guarded by the queues lock.
    BTree waittree;
    BTreePath<cmStep, cmStep> waitpath;
    BTree notqueuedtree;
    BTreePath<cmStep, cmStep> notqueuedpath;
};

// A user's (or a group's) steps within one class.
class AuxClassRec {
public:
    AuxClassRec(ClassRec *class_record, BT_compare step_order);

    void initialize(UserRec *user);

    ClassRec *class_rec;  // not owned
    UserRec *user_rec;    // null in a group-in-class record
    // Guarded by the queues lock.
    BTree steptree;
    BTreePath<cmStep, cmStep> steppath;
    BTree notqueuedtree;
    BTreePath<cmStep, cmStep> notqueuedpath;
};

class UserRec {
public:
    explicit UserRec(const char *user_name);
    ~UserRec();

    // Find or create; expects the queues lock held.
    AuxClassRec *get_uclass(ClassRec *class_record);

    string name;
    ResourceAmount<int> steps_running;
    int steps_queued = 0;
    int steps_total = 0;
    int flags = 0;  // 0x1: favoured user
    int fair_shares = 0;
    BTree uclasstree;
    BTreePath<AuxClassRec, char> uclasspath;
};

class GroupRec {
public:
    explicit GroupRec(const char *group_name);
    ~GroupRec();

    // Find or create; expects the queues lock held.
    AuxClassRec *get_gclass(ClassRec *class_record);

    string name;
    ResourceAmount<int> steps_running;
    int steps_queued = 0;
    int steps_total = 0;
    int flags = 0;
    int fair_shares = 0;
    BTree gclasstree;
    BTreePath<AuxClassRec, char> gclasspath;
};

// strcmpx of the record's name (the record in the tree first) and the
// searched name.
int class_name_compare(void *in_tree, void *name);
int user_name_compare(void *in_tree, void *name);
int group_name_compare(void *in_tree, void *name);
int auxclass_name_compare(void *in_tree, void *name);

// A class the index does not hold is made and entered.
template <>
struct BTreeGetAbsent<ClassRec, char> {
    static ClassRec *absent(BTreePath<ClassRec, char> &path, BT_Path::Level &level,
                            const char *key) {
        return btree_get_create(path, level, "ClassRec", key);
    }
};

// The central manager's record of one job class, kept in cm::classpath: the
// class stanza's limits, the class's run counters and step queues, and its
// preempt-class and START_CLASS rules from the cluster configuration.
//
// Records are made only by the find-or-create look-up of classpath
// (BTreeGetAbsent below) and live until the process ends. They are created
// and changed with the queues lock held (a re-read holds the Configuration
// Lock as well); waitpath and notqueuedpath carry their own locks.
#pragma once

#include "cm/preempt/RunAmountTracker.h"
#include "lib/util/BTree.h"
#include "lib/util/BTreeManager.h"
#include "lib/util/ResourceAmount.h"
#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"
#include "lib/util/Vector.h"

class ClassRec;
class cmStep;

// The preempt-class rule: one position per entry, in configuration order.
struct PreemptClassRec {
    Vector<string> preemptable_classname;                 // "azavazudes": every class
    SimpleVector<ClassRec *> preemptable_classrec{0, 5};  // not owned; null for "azavazudes"
    Vector<int> preemption_type{0, 5};                    // Preempt_Class_Type
    Vector<int> preemption_method{0, 5};                  // preempt_method
    Vector<int> preemption_priority{0, 5};                // position in the configured list
};

// The START_CLASS rule.
struct StartClassRec {
    Vector<string> startclass_constraint_name;  // "azavazudes" (any case): every class
    SimpleVector<ClassRec *> startclass_constraint_rec{
        0, 5};  // not owned; null for "azavazudes" or unknown
    Vector<int> startclass_constraint_val{0, 5};
    Vector<string> startclass_exception_name;
};

// The preemption tracker's operations expect the queues lock held.
class ClassRec : public RunAmountTracker<ClassRec> {
public:
    // Bit 0x1 of flags: steps of the class need a master-node machine first.
    static constexpr int CLASS_MASTER_NODE = 0x1;
    // Bit 0x2 of flags: the class changed since the last hold-and-defer cycle.
    static constexpr int CLASS_RESCAN = 0x2;

    // Reads the limits from the class stanza (or "default"); the rules are
    // read once the record is in classpath (readRules), so that rules naming
    // each other find it there.
    explicit ClassRec(const char *class_name);
    ~ClassRec();
    ClassRec(const ClassRec &) = delete;
    ClassRec &operator=(const ClassRec &) = delete;

    // Class records are not reference counted.
    int get_ref(const char *) { return 1; }
    int rel_ref(const char *) { return 1; }
    void print_contents();

    // Expect the queues lock held and classpath's lock held or not needed;
    // they use and then restore classpath's shared cursor.
    void readPreemptClass();
    void readStartClass();
    void readRules() {
        readPreemptClass();
        readStartClass();
    }

    // Visitors over classpath; a record and two null pointers.
    static void reconfig(ClassRec *rec, void *a, void *b);
    static void set_scan_off(ClassRec *rec, void *a, void *b);
    // Hands the waiting, then the not-queued steps to
    // ScanSteps::update_step_list with the list and the visitor given
    // (cm/queue/ScanSteps.cpp).
    static void scan(ClassRec *rec, void *list, void *visitor);
    // Takes each waiting step's lock in turn.
    void rescan_class();

    // Guarded by the queues lock of cm::thecm (held for write), the members
    // below. A comment, not an attribute: cm's own functions hold that lock
    // as this->Queues, which the analysis takes for another lock than
    // cm::thecm->Queues, and records are also used without a process object.
    char *name;  // own copy
    int flags;
    bool data_stage;
    ResourceAmount<int> steps_running;
    ResourceAmount<int> num_node_avail;
    ResourceAmount<int> num_init_avail;
    ResourceAmount<int> cur_total_tasks;
    int lowest_preemptor_class_index;
    int max_steps_running;
    int max_top_dogs;
    int total_top_dogs;
    int can_backfill;
    int class_domain;
    int max_total_tasks;
    int preempt_dangling_name;
    PreemptClassRec *preempt_class;  // owned
    int startclass_dangling_name;
    StartClassRec *start_class;  // owned
    BTree waittree;
    BTreePath<cmStep, cmStep> waitpath;
    BTree notqueuedtree;
    BTreePath<cmStep, cmStep> notqueuedpath;

private:
    // The stanza's values; ends the process when no stanza answers.
    void readStanza(const char *who);
};

// A class named for the first time gets a record, entered before its rules
// are read.
template <>
struct BTreeGetAbsent<ClassRec, char> {
    static ClassRec *absent(BTreePath<ClassRec, char> &path, BT_Path::Level &level,
                            const char *key) {
        ClassRec *rec = btree_get_create(path, level, "ClassRec", key);
        rec->readRules();
        return rec;
    }
};

// strcmpx of the record's name (the record in the tree first) and the
// searched name.
int class_name_compare(void *in_tree, void *name);

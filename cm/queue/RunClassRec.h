// The record of one class on one machine, in the machine's runclasspath:
// the starters the machine offers the class, those free, the steps of the
// class running there (now and per virtual space), and the stamps by which
// the hold-and-defer scheduler remembers deferring the class there.
//
// No lock of its own: records are reached under their machine's lock, and
// the by-requirements operations run while the caller serialises the
// changes of the machine's resources.
#pragma once

#include <ctime>
#include <map>
#include <vector>

#include "lib/util/ResourceAmount.h"

class ClassRec;

// Per class (keyed by the class record's own name text, compared as a
// pointer) and position: a change of nodes or initiators available to the
// class.
typedef std::map<char *, std::vector<int>> ClassAvailMap;

class RunClassRec {
public:
    // Bit of flags: the class is deferred on the machine.
    static constexpr int RUNCLASS_DEFERRED = 0x2;

    explicit RunClassRec(ClassRec *cls);
    RunClassRec(const RunClassRec &) = delete;
    RunClassRec &operator=(const RunClassRec &) = delete;

    // The three turn a change of _count by its requirement into the
    // changes of nodes and initiators available to the class. free_before
    // and free_after are the machine's free starters per position before
    // and after the change. The virtual forms work on positions 0 to
    // last interfering - current (position i: space current + i); the real
    // form on 0 to last interfering + 1 (0: the real amount, i + 1: space
    // i). Vectors shorter than that are an internal inconsistency.
    void decreaseVirtualResourcesByRequirements(std::vector<int> &free_before,
                                                std::vector<int> &free_after,
                                                ClassAvailMap &node_map, ClassAvailMap &init_map);
    void increaseVirtualResourcesByRequirements(std::vector<int> &free_before,
                                                std::vector<int> &free_after,
                                                ClassAvailMap &node_map, ClassAvailMap &init_map);
    void decreaseRealResourcesByRequirements(std::vector<int> &free_before,
                                             std::vector<int> &free_after, ClassAvailMap &node_map,
                                             ClassAvailMap &init_map);

    ClassRec *class_rec;  // not owned
    int max_count;
    int avail_count;
    int preempt_count;
    int top_dog_start_class_constraint;
    ResourceAmount<int> _count;  // steps running
    int flags;
    double run_stamp;
    time_t defer_stamp;

private:
    enum Form { DECREASE_VIRTUAL, INCREASE_VIRTUAL, DECREASE_REAL };
    void byRequirements(Form form, std::vector<int> &free_before, std::vector<int> &free_after,
                        ClassAvailMap &node_map, ClassAvailMap &init_map);
    // The steps running at positions 0 to n - 1 of the form.
    void runningAt(Form form, int first_space, int n, int *out) const;
    // The free starters before and after, the node and initiator changes
    // to add to, per position.
    struct Counts {
        const int *before;
        const int *after;
        int *nodes;
        int *inits;
        int max;
        int n;
    };
    // Each position's changes from its running counts before and after.
    static void gained(const Counts &c, const int *running_before, const int *running_after);
    static void lost(const Counts &c, const int *running_before, const int *running_after);
};

// strcmpx of the record's class name (the record in the tree first) and the
// searched name.
int runclass_name_compare(void *in_tree, void *name);

// The central manager's per-class, per-user and per-group records, kept in
// the class index (cm::classpath) and the user and group trees.
#pragma once

#include "lib/util/String.h"

class ClassRec {
public:
    // Bit 0x2 of flags: the class waits for a rescan.
    static constexpr int CLASS_RESCAN = 0x2;

    explicit ClassRec(const char *class_name) : name(class_name) {}

    // Class records are not reference counted.
    int get_ref(const char *) { return 1; }
    int rel_ref(const char *) { return 1; }
    void print_contents();

    string name;
    int flags = 0;
};

class UserRec {
public:
    explicit UserRec(const char *user_name) : name(user_name) {}

    string name;
    int flags = 0;
};

class GroupRec {
public:
    explicit GroupRec(const char *group_name) : name(group_name) {}

    string name;
    int flags = 0;
};

// strcmpx of the record's name (the record in the tree first) and the
// searched name.
int class_name_compare(void *in_tree, void *name);
int user_name_compare(void *in_tree, void *name);
int group_name_compare(void *in_tree, void *name);

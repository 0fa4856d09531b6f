// The central manager's record of one group that owns steps, in
// cm::grouppath, with its group-in-class records. Records are made by the
// find-or-create look-up cm::do_get_group and live until the process ends. No lock of its
// own: callers hold the queues lock for write (the look-ups that create
// insert into an unlocked index). gclasspath carries its own lock.
#pragma once

#include "cm/queue/OwnerRec.h"

class GroupRec : public OwnerRec {
public:
    // Bit 0x1 of flags: the group is at its max-queued limit.
    static constexpr int GROUP_MAX_QUEUED = 0x1;

    // Limits from the group stanza (or "default"); ends the process when no
    // stanza answers.
    explicit GroupRec(const char *group_name);
    ~GroupRec();

    // The group-in-class record of the class, made on first use; it is not
    // initialised, so its limits stay -1.
    AuxClassRec *get_gclass(ClassRec *cls);

    // 1 below the limits, 0 at one (and then sets GROUP_MAX_QUEUED).
    int test_maxqueued_group(int dependent) { return test_maxqueued(dependent); }
    void msg_maxqueued_group() { msg_maxqueued(); }

    // Admits the held-back steps of the group, the best first, while the
    // group has room (cm/queue/cmMaxQueued.cpp). Expects the queues lock of
    // cm::thecm held (write).
    void check_maxqueued_group();

    // Guarded by the queues lock of cm::thecm (held for write), as the
    // members of OwnerRec.
    BTree gclasstree;
    BTreePath<AuxClassRec, char> gclasspath;
};

int group_name_compare(void *in_tree, void *name);

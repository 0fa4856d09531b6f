// The central manager's record of one user that owns steps, in cm::userpath,
// with its user-in-class records. Records are made by the find-or-create
// look-up cm::do_get_user and live until the process ends. No lock of its
// own: callers hold the queues lock for write (the look-ups that create
// insert into an unlocked index). uclasspath carries its own lock.
#pragma once

#include "cm/queue/OwnerRec.h"

class UserRec : public OwnerRec {
public:
    // Bit 0x1 of flags: the user is favoured; bit 0x2: at its max-queued limit.
    static constexpr int USER_FAVORED = 0x1;
    static constexpr int USER_MAX_QUEUED = 0x2;

    // Limits from the user stanza (or "default"); ends the process when no
    // stanza answers.
    explicit UserRec(const char *user_name);
    ~UserRec();

    // The user-in-class record of the class, made and initialised on first
    // use.
    AuxClassRec *get_uclass(ClassRec *cls);

    // 1 below the limits, 0 at one (and then sets USER_MAX_QUEUED).
    int test_maxqueued_user(int dependent) { return test_maxqueued(dependent); }
    void msg_maxqueued_user() { msg_maxqueued(); }

    // Admits the held-back steps of the user, the best first, while the user
    // has room (cm/queue/cmMaxQueued.cpp). Expects the queues lock of cm::thecm
    // held (write).
    void check_maxqueued_user();

    // Guarded by the queues lock of cm::thecm (held for write), as the
    // members of OwnerRec.
    BTree uclasstree;
    BTreePath<AuxClassRec, char> uclasspath;
};

int user_name_compare(void *in_tree, void *name);

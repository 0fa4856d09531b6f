// What the record of a user and the record of a group that own steps have in
// common: the limits of their stanza, the step counters and their log lines,
// the queued-step limit test and the find-or-make look-up of their per-class
// records. UserRec and GroupRec derive from it; their lines differ only in
// the words and punctuation an OwnerKind names.
#pragma once

#include <ctime>

#include "cm/preempt/RunAmountTracker.h"
#include "lib/sdo/ZV_Type.h"
#include "lib/util/BTree.h"
#include "lib/util/BTreeManager.h"
#include "lib/util/ResourceAmount.h"

class AuxClassRec;
class ClassRec;
class UserRec;

// The words of one kind of owner record in its log lines and errors.
struct OwnerKind {
    const char *word;              // "user": the counter and max-queued test lines
    const char *title;             // "User": the max-queued message, the stanza error
    const char *rec;               // "UserRec": the construction lines
    const char *maker;             // "UserRec::UserRec(char*)": the stanza's reference
    const char *source;            // "cm/UserRec": where a fatal error is reported
    const char *idle_sep;          // between "%d idle" and "(%d max)" in the test line
    const char *share_sep;         // between the name and "fair_shares" in its line
    const char *no_class_storage;  // the fatal error when a per-class record cannot be made
    ZV_Type stanza;
    int max_queued_flag;  // the bit of flags set at the max-queued limit
};

class OwnerRec : public RunAmountTracker<OwnerRec> {
public:
    OwnerRec(const OwnerRec &) = delete;
    OwnerRec &operator=(const OwnerRec &) = delete;

    int get_ref(const char *) { return 1; }
    int rel_ref(const char *) { return 1; }
    void print_contents() {}

    void incrementStepsQueued();
    void decrementStepsQueued();
    void incrementDependentStepsQueued();
    void decrementDependentStepsQueued();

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

protected:
    // The limits are read by read_limits, once the derived record is made.
    OwnerRec(const char *owner_name, const OwnerKind &kind);
    ~OwnerRec();

    // Limits from the owner's stanza (or "default"), of type Stanza; ends the
    // process when no stanza answers.
    template <class Stanza>
    void read_limits();

    // 1 below the limits, 0 at one (and then sets the kind's max-queued bit).
    int test_maxqueued(int dependent);
    void msg_maxqueued();

    // The per-class record of the class in path, made on first use with the
    // step order and, for a user's, initialised from the class's substanza.
    AuxClassRec *class_record(BTreePath<AuxClassRec, char> &path, ClassRec *cls,
                              BT_compare step_order, UserRec *initialize_for);
    // Deletes the per-class records, which the owner record owns.
    static void delete_class_records(BTreePath<AuxClassRec, char> &path);

private:
    const OwnerKind *kind_;  // static
};

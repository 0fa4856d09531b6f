/*
 * Keeps the queue accounting shared by the records of users and groups: limits copied from a
 * configuration stanza, counters of queued steps, and per-class records in a tree the caller
 * passes in. The constructor zeroes the step counters, and read_limits must fill the limits before
 * test_maxqueued compares the counters with them. The OwnerKind given at construction supplies the
 * wording, the stanza type and the flag bit, so the same code serves both kinds.
 */
#include "cm/queue/OwnerRec.h"

#include <cstdlib>
#include <new>

#include "cm/queue/AuxClassRec.h"
#include "cm/queue/ClassRec.h"
#include "lib/config/ZvCluster.h"
#include "lib/config/ZvGroup.h"
#include "lib/config/ZvUser.h"
#include "lib/fwork/Debug.h"
#include "lib/fwork/ZvExcept.h"
#include "lib/util/CString.h"

OwnerRec::OwnerRec(const char *owner_name, const OwnerKind &kind)
    : name(strdupx(owner_name)),
      steps_running(USED_CONNOTATION),
      cur_total_tasks(USED_CONNOTATION),
      steps_running_state(0),
      steps_queued(0),
      dependent_steps_queued(0),
      steps_total(0),
      flags(0),
      cur_total_reservations(0),
      reservation_type(nullptr),
      sys_preempted_steps_queued(0),
      user_preempted_steps_queued(0),
      kind_(&kind) {}

// Frees the two strings; the per-class records go through delete_class_records, whose path is not
// held here.
OwnerRec::~OwnerRec() {
    free(name);
    free(reservation_type);
}

template <class Stanza>
void OwnerRec::read_limits() {
    ZvConfig *found = ZvConfig::get_stanza(name, kind_->stanza);
    if (found == nullptr) {
        // The reading always supplies a "default" stanza of each kind.
        dprintfx(DBG_ALWAYS, "%s: %s stanza is NULL.\n", kind_->rec, kind_->title);
        zvexcept_set(kind_->source, __LINE__, 1);
        zvexcept("%s: %s stanza is NULL.", kind_->rec, kind_->title);
    }
    // The cast is unchecked: Stanza must be the class that answers for kind_->stanza.
    auto *s = static_cast<Stanza *>(found);
    max_steps_running = s->get_max_steps_running();
    max_steps_queued = s->get_max_steps_queued();
    max_steps_idle = s->get_max_steps_idle();
    max_total_tasks = s->get_max_total_tasks();
    max_reservations = s->get_max_reservations();
    max_reservation_duration = s->get_max_reservation_duration();
    max_reservation_expiration = static_cast<time_t>(s->get_max_reservation_expiration());
    reservation_type = strdupx(s->get_reservation_type().c_str());
    fair_shares = s->get_fair_shares();
    // Ends the use of the stanza, so every limit is read, and the reservation type string copied,
    // before this.
    s->rel_ref(kind_->maker);
    dprintfx(DBG_DETAIL, "%s::%s for %s %s, max_total_tasks = %d\n", kind_->rec, kind_->rec,
             kind_->word, name, max_total_tasks);
    dprintfx(DBG_RESERVATION,
             "RES: %s %s: max_reservations = %d, max_reservation_duration = %d, "
             "max_reservation_expiration = %d seconds\n",
             kind_->rec, name, max_reservations, max_reservation_duration,
             static_cast<int>(max_reservation_expiration));
    if (ZvConfig::this_cluster != nullptr &&
        ZvConfig::this_cluster->get_fair_share_total_shares() > 0)
        dprintfx(DBG_FAIRSHARE, "FAIRSHARE: %s %s%s fair_shares = %d\n", kind_->rec, name,
                 kind_->share_sep, fair_shares);
}

// The template's body is in this file, so both stanza types are instantiated here for callers
// elsewhere.
template void OwnerRec::read_limits<ZvUser>();
template void OwnerRec::read_limits<ZvGroup>();

AuxClassRec *OwnerRec::class_record(BTreePath<AuxClassRec, char> &path, ClassRec *cls,
                                    BT_compare step_order, UserRec *initialize_for) {
    AuxClassRec *rec = path.locate_value(cls->name, nullptr);
    if (rec != nullptr) return rec;
    // With nothrow a failed allocation gives null, so it is reported in the kind's own words and
    // not as bad_alloc.
    rec = new (std::nothrow) AuxClassRec(cls, step_order);
    if (rec == nullptr) {
        zvexcept_set(kind_->source, __LINE__, 1);
        zvexcept("%s", kind_->no_class_storage);
    }
    if (initialize_for != nullptr) rec->initialize(initialize_for);
    // Searched again so that path stands at the name's place for the insertion, whatever making
    // and initialising the record did to it.
    path.locate_value(cls->name, nullptr);
    path.insert_element(rec);
    return rec;
}

void OwnerRec::delete_class_records(BTreePath<AuxClassRec, char> &path) {
    while (AuxClassRec *rec = path.locate_first()) {
        // Out of the tree first, so that it never holds a pointer to a deleted record.
        path.delete_element();
        delete rec;
    }
}

// The count changes inside the argument list, here and in the three methods below: the log call is
// also the update, and prints the new value.
void OwnerRec::incrementStepsQueued() {
    dprintfx(DBG_QUEUECOUNT, "%s %s steps_queued incremented to %d.\n", kind_->word, name,
             ++steps_queued);
}

void OwnerRec::decrementStepsQueued() {
    dprintfx(DBG_QUEUECOUNT, "%s %s steps_queued decremented to %d.\n", kind_->word, name,
             --steps_queued);
}

void OwnerRec::incrementDependentStepsQueued() {
    dprintfx(DBG_QUEUECOUNT, "%s %s dependent_steps_queued incremented to %d.\n", kind_->word, name,
             ++dependent_steps_queued);
}

void OwnerRec::decrementDependentStepsQueued() {
    dprintfx(DBG_QUEUECOUNT, "%s %s dependent_steps_queued decremented to %d.\n", kind_->word, name,
             --dependent_steps_queued);
}

int OwnerRec::test_maxqueued(int dependent) {
    // Of 10 queued steps with 3 running, 1 preempted by the system and 2 by the user, 4 are idle.
    int idle_all = steps_queued - steps_running_state - sys_preempted_steps_queued -
                   user_preempted_steps_queued;
    dprintfx(DBG_QUEUECOUNT,
             "test_maxqueued(%d): %s %s (%d): %d queued (%d max), %d dependent, %d idle%s(%d "
             "max).\n",
             dependent, kind_->word, name, (flags & kind_->max_queued_flag) ? 1 : 0, steps_queued,
             max_steps_queued, dependent_steps_queued, idle_all, kind_->idle_sep, max_steps_idle);
    int idle;
    if (!queued_limit_reached(dependent, steps_queued, dependent_steps_queued, steps_running_state,
                              sys_preempted_steps_queued, user_preempted_steps_queued,
                              max_steps_queued, max_steps_idle, idle))
        return 1;
    // The bit is set here and not cleared: a later test below the limits returns 1 and leaves it
    // as it was. The log line above shows its state before this test.
    flags |= kind_->max_queued_flag;
    return 0;
}

void OwnerRec::msg_maxqueued() {
    dprintfx(DBG_DETAIL, "%s %s queued %d & running %d steps, maximum %d queued & %d idle.\n",
             kind_->title, name, steps_queued, steps_running_state, max_steps_queued,
             max_steps_idle);
    dprintfx(DBG_DETAIL, "%d sys_preempted_steps_queued, %d user_preempted_steps_queued \n",
             sys_preempted_steps_queued, user_preempted_steps_queued);
}

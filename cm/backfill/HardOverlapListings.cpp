// The steps and reservations holding resources in a time window, as the
// placement report lists them.
#include <cstring>

#include "cm/backfill/ClusterAvailabilitySpace.h"
#include "cm/backfill/Hard.h"
#include "cm/backfill/ResourceAllocation.h"
#include "cm/backfill/ResourceUpdatingContainer.h"
#include "cm/core/cm.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/reservation/cmReservation.h"
#include "cm/step/cmStep.h"
#include "lib/job/Job.h"
#include "lib/thread/LockTrace.h"

namespace {

// The step a container holds resources for; null for the other kinds.
cmStep *stepOf(ResourceUpdatingContainer *c) {
    // The type code alone decides each downcast, so a case must name exactly the class it casts
    // to.
    switch (c->type()) {
        case ResourceUpdatingContainer::CM_STEP:
            return static_cast<ResourceUpdatingCMStepContainer *>(c)->cm_step;
        case ResourceUpdatingContainer::STARTING_CM_STEP:
            return static_cast<ResourceUpdatingStartingCMStepContainer *>(c)->s_step_c->cm_step;
        case ResourceUpdatingContainer::TOP_DOG_STEP:
            return static_cast<ResourceUpdatingTopDogContainer *>(c)->top_dog->cm_step;
        // A LIST container ends here too, so the caller skips it and does not look at its members.
        default:
            return nullptr;
    }
}

// "host.N.r" (an occurrence's "host.N.r.o" as well) into the host and
// "N.r"; the host may hold points itself. False for another form.
bool splitReservationId(const char *id, string &host, string &number) {
    string base;
    cut_occurrence_id(id, base);
    const char *text = base.c_str();
    const size_t length = strlen(text);
    // The length test comes first because the suffix test and the scan below step back two and
    // three characters from the end.
    if (length < 4 || strcmp(text + length - 2, ".r") != 0) return false;
    const char *point = nullptr;
    // Scanning backward from just before ".r" finds the last point ahead of the number, so points
    // in the host stay with it: "a.b.12.r" gives "a.b" and "12.r". The scan stops short of the
    // first character, so ".12.r" is refused rather than given an empty host.
    for (const char *p = text + length - 3; p > text; p--)
        if (*p == '.') {
            point = p;
            break;
        }
    if (point == nullptr) return false;
    host = string(text, static_cast<int>(point - text));
    number = string(point + 1);
    return true;
}

// Adds one entry for a reservation without a recurring schedule, or one per occurrence in the
// window for a recurring one. An id that does not split adds nothing.
void listReservation(cmReservation *r, std::multimap<string, string> &out, time_t from, time_t to) {
    RecurringSchedule *rule = r->getRecurringSchedule();
    if (rule == nullptr) {
        // The window is half-open and set-up time counts as held: a reservation ending exactly at
        // from, or starting its set-up exactly at to, is left out.
        if (to <= r->getReservationSetupBeginTime() || from >= r->getReservationEndTime()) return;
        string host, number;
        if (splitReservationId(r->getReservationID(), host, number)) out.emplace(host, number);
        return;
    }
    const time_t expiration = r->getReservationExpiration();
    const int first =
        rule->getFirstIncludeInterruptID(from, expiration, r->getReservationDuration());
    const int last = rule->getLastInterruptID(to, expiration, r->getReservationSetupTime());
    // Either search may give -1, and first can pass last; both leave nothing to list.
    if (first == -1 || last == -1 || first > last) return;
    string host, number;
    // One split serves every occurrence, since the split drops the current occurrence's own number
    // and the loop appends each number in turn: "12.r" with occurrence 3 becomes "12.r.3".
    if (!splitReservationId(r->getCurrentOccurrence()->getReservationID(), host, number)) return;
    for (int o = first; o <= last; o++) {
        if (r->isRemovedOccurrence(o)) continue;
        string occurrence(number);
        occurrence += ".";
        occurrence += string(o);
        out.emplace(host, occurrence);
    }
}

}  // namespace

// Entries are added to what out already holds, and equal pairs are kept, so a step held by two
// overlapping containers appears twice.
void Hard::searchOverlapJobStep(std::multimap<string, string> &out, time_t from, time_t to) {
    // Only the space a cycle made: making one here would gather the
    // containers without the locks the gathering expects held.
    if (cm::thecm->_cas == nullptr) return;
    ClusterAvailabilityVSpace *cas = cm::thecm->getClusterAvailabilityVSpace();
    const int total = cas->getTotalResourceContainers();
    for (int i = 0; i < total; i++) {
        ResourceUpdatingContainer *c = cas->getResourceContainer(i);
        // With a window of 100 to 200, a container ending at 100 or starting at 200 is skipped,
        // while one starting at 199 is listed.
        if (c == nullptr || c->getStartTime() >= to || c->getExpectedEndTime() <= from) continue;
        cmStep *step = stepOf(c);
        Job *job = step != nullptr ? step->job() : nullptr;
        if (job == nullptr) continue;
        string name(string(job->number()));
        name += ".";
        name += string(step->number());
        out.emplace(job->scheddHost(), name);
    }
}

// The read lock spans the whole walk, because the cursor in level and the reservations, on which
// no reference is taken here, are used until the last one is listed.
void Hard::searchOverlapReservation(std::multimap<string, string> &out, time_t from, time_t to) {
    BTreeManager<cmReservation, string> &path = cm::thecm->global_reservation_path;
    ZV_LOCK_READ(path.lock, "global_reservation_path.lock");
    BTreeManager<cmReservation, string>::Level level;
    for (cmReservation *r = path.first(level); r != nullptr; r = path.next(level)) {
        const reservation_state_code state = r->getReservationStatus();
        if (state != RESERVATION_CANCEL && state != RESERVATION_COMPLETE)
            listReservation(r, out, from, to);
    }
    ZV_LOCK_RELEASE(path.lock, "global_reservation_path.lock");
}

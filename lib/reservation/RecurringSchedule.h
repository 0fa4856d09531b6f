// Bodies: platform/zvapi/reservation/RecurringSchedule.cpp.
// The recurrence of a reservation, as the central manager's steps look it
// up: the start times of its occurrences in ascending order, occurrence i
// starting at entry i. Interrupted occurrences keep their numbers: the
// look-ups count them like the others. The recurrence text and its
// expansion into start times come with the reservation subsystem.
#pragma once

#include <ctime>

#include "lib/util/SimpleVector.h"
#include "lib/util/String.h"

class RecurringSchedule {
public:
    RecurringSchedule() : times(0, 8) {}
    // Occurrence starts must be added in ascending order.
    void addStartTime(time_t t) { times.insert(t); }
    int count() const { return times.size(); }

    // The first occurrence not over at now (start + duration > now) that
    // starts no later than the expiration (-1: none); -1 when there is none.
    int getFirstIncludeInterruptID(time_t now, time_t expiration, int duration) const;
    // The last occurrence whose set-up (start - setup) begins before end and
    // that starts no later than the expiration (-1: none); -1 when none.
    int getLastInterruptID(time_t end, time_t expiration, int setup) const;
    // The start of occurrence i; -1 outside the schedule.
    time_t timeAtIndex(int i) const;

private:
    SimpleVector<time_t> times;
};

// Splits a reservation identifier: an occurrence identifier is the
// reservation's identifier (which ends in ".r"), "." and the occurrence
// number in decimal. base gets the identifier without the occurrence part;
// the result is the occurrence number, -1 when the identifier names none.
int cut_occurrence_id(const char *id, string &base);

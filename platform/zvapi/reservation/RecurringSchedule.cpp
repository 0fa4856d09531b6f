/*
 * Finds occurrences of a recurring reservation by index in a list of start times, and splits an
 * occurrence number off an id. Both searches stop at the first start past the expiration, so they
 * count on ascending times; an expiration of -1 means no limit.
 */
#include "lib/reservation/RecurringSchedule.h"

#include <climits>
#include <cstring>

#include "lib/util/String.h"

namespace {

bool within_expiration(time_t start, time_t expiration) {
    return expiration == -1 || start <= expiration;
}

}  // namespace

// Gives the first occurrence still running or to come: with now 100 and duration 30, a start at 70
// has ended and one at 71 is returned.
int RecurringSchedule::getFirstIncludeInterruptID(time_t now, time_t expiration,
                                                  int duration) const {
    for (int i = 0; i < times.size(); i++) {
        if (!within_expiration(times[i], expiration)) return -1;
        if (times[i] + duration > now) return i;
    }
    return -1;
}

// Setup counts as part of the occurrence: with end 100 and setup 10, a start at 109 is included
// and one at 110 is not.
int RecurringSchedule::getLastInterruptID(time_t end, time_t expiration, int setup) const {
    int last = -1;
    for (int i = 0; i < times.size(); i++) {
        if (!within_expiration(times[i], expiration) || times[i] - setup >= end) break;
        last = i;
    }
    return last;
}

time_t RecurringSchedule::timeAtIndex(int i) const {
    return i >= 0 && i < times.size() ? times[i] : -1;
}

// "a.r.7" gives base "a" and returns 7; without such an ending, base keeps the whole id and the
// result is -1.
int cut_occurrence_id(const char *id, string &base) {
    base = id;
    const char *dot = strrchr(id, '.');
    if (dot == nullptr || dot - id < 2 || dot[-1] != 'r' || dot[-2] != '.' || dot[1] == '\0')
        return -1;
    long long number = 0;
    for (const char *p = dot + 1; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') return -1;
        number = number * 10 + (*p - '0');
        // Checking after each digit stops a long run of digits before it can overflow the 64-bit
        // number.
        if (number > INT_MAX) return -1;
    }
    base = string(id, static_cast<int>(dot - id));
    return static_cast<int>(number);
}

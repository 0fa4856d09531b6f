/*
 * Splits an occurrence number off the end of a reservation id: "a.r.12" gives "a" and 12, while an
 * id without that ending comes back whole with occurrence -1.
 */
#include "lib/reservation/ReservationId.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

string cut_occurrence_id(const string &id, int &occurrence) {
    occurrence = -1;
    const char *text = id.c_str();
    const char *dot = std::strrchr(text, '.');
    // Only ".r.<digits>" at the end is an occurrence part.
    if (dot == nullptr || dot - text < 2 || dot[-1] != 'r' || dot[-2] != '.' || dot[1] == '\0')
        return id;
    for (const char *p = dot + 1; *p != '\0'; p++)
        if (*p < '0' || *p > '9') return id;
    // strtol reports overflow through errno and does not reset it, so it is cleared first. The
    // second test catches numbers that fit a 64-bit long but not an int.
    errno = 0;
    long n = std::strtol(dot + 1, nullptr, 10);
    if (errno != 0 || n > 2147483647L) return id;
    occurrence = static_cast<int>(n);
    return string(text, static_cast<int>(dot - text));
}

string cut_occurrence_id(const string &id) {
    int ignored;
    return cut_occurrence_id(id, ignored);
}

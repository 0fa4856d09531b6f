// The library's time formatter: a time as the locale writes date and time,
// without a line end.
#pragma once

#include <ctime>

// Room for any formatted time.
constexpr int NLS_TIME_LEN = 64;

// Writes t into buffer and returns it; an empty text when t cannot be
// formatted.
char *NLS_Time_r(char buffer[NLS_TIME_LEN], time_t t);

// The same, or "UNKNOWN" for time 0 and for a time that cannot be formatted.
inline const char *NLS_Time_known_r(char buffer[NLS_TIME_LEN], time_t t) {
    if (t == 0 || NLS_Time_r(buffer, t)[0] == '\0') return "UNKNOWN";
    return buffer;
}

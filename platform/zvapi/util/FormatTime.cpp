/*
 * Turns a signed number of seconds into hours, minutes and seconds.
 */
#include "lib/util/FormatTime.h"

#include <cstdio>

string format_time(int64_t seconds) {
    // The magnitude in unsigned arithmetic: INT64_MIN has no positive twin.
    uint64_t span =
        seconds < 0 ? 0 - static_cast<uint64_t>(seconds) : static_cast<uint64_t>(seconds);
    char text[48];
    // Hours do not wrap into days: 90061 gives "25:01:01", and -5 gives "-00:00:05".
    std::snprintf(text, sizeof text, "%s%02llu:%02llu:%02llu", seconds < 0 ? "-" : "",
                  static_cast<unsigned long long>(span / 3600),
                  static_cast<unsigned long long>(span / 60 % 60),
                  static_cast<unsigned long long>(span % 60));
    return string(text);
}

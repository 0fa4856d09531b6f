// Bodies: platform/zvapi/util/FormatTime.cpp.
// A span of seconds as the listings show it.
#pragma once

#include <cstdint>

#include "lib/util/String.h"

// "hh:mm:ss" (hours of two digits at least, as many as they take), with a
// leading "-" for a span below 0.
string format_time(int64_t seconds);

// The library's time formatter: a time as the locale writes date and time,
// without a line end.
#pragma once

#include <ctime>

// Room for any formatted time.
constexpr int NLS_TIME_LEN = 64;

// Writes t into buffer and returns it; an empty text when t cannot be
// formatted.
char *NLS_Time_r(char buffer[NLS_TIME_LEN], time_t t);

// Bodies: platform/zvapi/util/Units.cpp.
// Amounts with units as users write them: sizes such as "2 gb" or "512kb"
// and times such as "1:30:00". The tools and the job command file share
// these readers so that a size means the same everywhere.
#pragma once

#include <cstdint>
#include <string>

// A size: a decimal number, blanks allowed, then an optional unit (b, kb,
// mb, gb, tb, pb, eb, any case; powers of 1024). Without a unit the number
// counts in unit_bytes. The result is in bytes, at most INT64_MAX; false
// with the reason otherwise.
bool parseSizeUnits(const std::string &text, int64_t unit_bytes, int64_t &bytes, std::string &why);

// A time: seconds, "MM:SS" or "HH:MM:SS" (each part decimal digits). The
// result is in seconds, at most INT64_MAX; false with the reason
// otherwise.
bool parseTimeUnits(const std::string &text, int64_t &seconds, std::string &why);

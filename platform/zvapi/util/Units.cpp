#include "lib/util/Units.h"

#include <strings.h>

#include <vector>

#include "lib/util/TrimBlanks.h"

namespace {

// Decimal digits alone into a value that fits int64_t.
bool digits(const std::string &text, int64_t &value) {
    if (text.empty() || text.size() > 19) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const int64_t d = c - '0';
        if (value > (INT64_MAX - d) / 10) return false;
        value = value * 10 + d;
    }
    return true;
}

bool multiply(int64_t a, int64_t b, int64_t &out) {
    if (a != 0 && b > INT64_MAX / a) return false;
    out = a * b;
    return true;
}

}  // namespace

bool parseSizeUnits(const std::string &text, int64_t unit_bytes, int64_t &bytes, std::string &why) {
    const std::string t = trimBlanks(text);
    size_t end = 0;
    while (end < t.size() && t[end] >= '0' && t[end] <= '9') end++;
    int64_t amount = 0;
    if (!digits(t.substr(0, end), amount)) {
        why = "\"" + text + "\" is not a size (a number and a unit such as kb, mb or gb)";
        return false;
    }
    const std::string unit = trimBlanks(t.substr(end));
    static const char *const UNITS[] = {"b", "kb", "mb", "gb", "tb", "pb", "eb"};
    int64_t scale = unit_bytes;
    if (!unit.empty()) {
        scale = 0;
        int64_t power = 1;
        for (size_t i = 0; i < sizeof UNITS / sizeof UNITS[0]; i++) {
            if (i > 0) power *= 1024;
            if (strcasecmp(UNITS[i], unit.c_str()) == 0) {
                scale = power;
                break;
            }
        }
        if (scale == 0) {
            why = "\"" + unit + "\" is not a unit of size (b, kb, mb, gb, tb, pb, eb)";
            return false;
        }
    }
    if (!multiply(amount, scale, bytes)) {
        why = "\"" + text + "\" is larger than " + std::to_string(INT64_MAX) + " bytes";
        return false;
    }
    return true;
}

bool parseTimeUnits(const std::string &text, int64_t &seconds, std::string &why) {
    const std::string t = trimBlanks(text);
    std::vector<std::string> parts;
    for (size_t from = 0;;) {
        const size_t colon = t.find(':', from);
        parts.push_back(t.substr(from, colon == std::string::npos ? colon : colon - from));
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    const auto refuse = [&] {
        why = "\"" + text + "\" is not a time (SECONDS, MM:SS or HH:MM:SS)";
        return false;
    };
    if (parts.size() > 3) return refuse();
    int64_t total = 0;
    for (const std::string &p : parts) {
        int64_t v = 0;
        if (!digits(p, v)) return refuse();
        if (!multiply(total, 60, total) || total > INT64_MAX - v) {
            why = "\"" + text + "\" is longer than " + std::to_string(INT64_MAX) + " seconds";
            return false;
        }
        total += v;
    }
    seconds = total;
    return true;
}

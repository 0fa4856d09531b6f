// Debug categories and the debug output every program writes through.
#pragma once

#include <cstdint>

class string;

// Categories by bit. A line is written when any of its categories is enabled;
// DBG_ALWAYS is always enabled.
#define ZV_DEBUG_CATEGORY(constant, bit, name, note) constexpr uint64_t constant = 1ULL << (bit);
#include "lib/fwork/DebugCategories.def"
#undef ZV_DEBUG_CATEGORY

// Bits that shape a line rather than select it.
constexpr uint64_t DBG_FORM_BITS = DBG_NOHEADER | DBG_CATALOG;

// Plain form: flags, then a printf format (positional arguments allowed).
void dprintfx(uint64_t flags, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Catalogue form: the catalogue set and message number come before the
// default text, which is used when the catalogue or the message is missing.
void dprintfx(uint64_t flags, int set, int number, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// Whether any of the categories is enabled; guards output that costs work.
int dprintf_flag_is_set(uint64_t flags);

// The program's name, the first argument of every catalogue message.
const char *dprintf_command();
void dprintf_set_command(const char *name);

// Formats into a string and returns it.
string &dprintfToBuf(string &buf, const char *format, ...) __attribute__((format(printf, 2, 3)));
string &dprintfToBuf(string &buf, int set, int number, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// The text of one debug category ("D_LOCKING", ...) and the reverse look-up;
// 0 when the name is unknown.
const char *debug_category_name(uint64_t bit);
uint64_t debug_category_by_name(const char *name);

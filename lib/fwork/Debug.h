// Debug categories and the debug output every program writes through.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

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

// The va_list form of the plain form, for functions that take a format of
// their own.
void vdprintfx(uint64_t flags, const char *format, va_list ap)
    __attribute__((format(printf, 2, 0)));

// A log line as dprintfx formats it. What the arguments bring cannot start
// a line of its own: their control characters (bytes below 0x20 and 0x7f)
// are escaped as \n, \r, \t or \xNN; the format's own, its newline among
// them, stay as they are. Text without control characters is unchanged.
std::string dprintf_vformat_line(const char *format, va_list ap)
    __attribute__((format(printf, 1, 0)));

// Whether the text holds a control character, which a log line escapes.
bool dprintf_has_control(const char *text, size_t length);

// A text built as one whole line, its final newline left off: for a format
// that ends the line itself ("%s\n").
std::string withoutFinalNewline(const char *text);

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

// Debug categories and the debug output every program writes through.
#pragma once

#include <atomic>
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

// The categories a printer writes; the default printer's are read by the
// test below without a call.
struct DebugCategories {
    std::atomic<uint64_t> enabled_flags{DBG_ALWAYS};
};

namespace dprintf_detail {
// The default printer's categories, null while there is none.
extern std::atomic<DebugCategories *> default_categories;

// Whether the default printer would not write a line of these categories:
// its own test, made inline so that a line whose categories are off costs
// neither a call nor the formatting. With no default printer the call
// decides.
inline bool skips(uint64_t flags) {
    if ((flags & DBG_ALWAYS) != 0) return false;
    const DebugCategories *c = default_categories.load(std::memory_order_acquire);
    return c != nullptr &&
           (flags & ~DBG_FORM_BITS & c->enabled_flags.load(std::memory_order_relaxed)) == 0;
}

// Takes a skipped line's arguments: they are evaluated as the call's would be.
template <class... Args>
inline void unused(const Args &...) {}

// The printer's own test (the fallback's while there is no default).
int flagIsSet(uint64_t flags);
}  // namespace dprintf_detail

// Both forms above; a line the default printer would not write is neither
// formatted nor passed to the call. The flags are evaluated twice.
#define dprintfx(flags, ...)                                            \
    (dprintf_detail::skips(flags) ? dprintf_detail::unused(__VA_ARGS__) \
                                  : (dprintfx)(flags, __VA_ARGS__))

// Whether any of the categories is enabled; guards output that costs work.
inline int dprintf_flag_is_set(uint64_t flags) {
    return dprintf_detail::skips(flags) ? 0 : dprintf_detail::flagIsSet(flags);
}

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

// Debug categories and the debug output every program writes through.
#pragma once

#include <cstdint>

class string;

// Categories by bit. A line is written when any of its categories is enabled;
// DBG_ALWAYS is always enabled.
constexpr uint64_t DBG_ALWAYS = 1ULL << 0;    // errors, warnings, start and stop
constexpr uint64_t DBG_NOHEADER = 1ULL << 1;  // no time-stamp header
constexpr uint64_t DBG_FILTER = 1ULL << 3;
constexpr uint64_t DBG_LOCKING = 1ULL << 5;
constexpr uint64_t DBG_STREAM = 1ULL << 6;
constexpr uint64_t DBG_CATALOG = 1ULL << 7;  // the catalogue form
constexpr uint64_t DBG_CHECKPOINT = 1ULL << 9;
constexpr uint64_t DBG_ROUTING = 1ULL << 10;
constexpr uint64_t DBG_NEGOTIATE = 1ULL << 14;
constexpr uint64_t DBG_JOBQUEUE = 1ULL << 15;
constexpr uint64_t DBG_MACHINE = 1ULL << 16;
constexpr uint64_t DBG_DETAIL = 1ULL << 17;
constexpr uint64_t DBG_CONFIGURATOR = 1ULL << 19;
constexpr uint64_t DBG_SCHEDULE = 1ULL << 20;
constexpr uint64_t DBG_ARGUMENTS = 1ULL << 22;
constexpr uint64_t DBG_CONFIGTOOL = 1ULL << 24;
constexpr uint64_t DBG_ADAPTER = 1ULL << 25;
constexpr uint64_t DBG_QUEUECOUNT = 1ULL << 26;
constexpr uint64_t DBG_STATISTICS = 1ULL << 29;
constexpr uint64_t DBG_TERMINAL = 1ULL << 31;
constexpr uint64_t DBG_RESERVATION = 1ULL << 32;
constexpr uint64_t DBG_REFCOUNT = 1ULL << 33;
constexpr uint64_t DBG_CONSUMABLE = 1ULL << 34;
constexpr uint64_t DBG_MULTICLUSTER = 1ULL << 35;
constexpr uint64_t DBG_FAIRSHARE = 1ULL << 37;
constexpr uint64_t DBG_HALVEX = 1ULL << 40;
constexpr uint64_t DBG_TRANSACTION = 1ULL << 41;
constexpr uint64_t DBG_TRACE = 1ULL << 42;
constexpr uint64_t DBG_LOCKLOG = 1ULL << 44;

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

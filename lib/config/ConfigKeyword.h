// The keywords of one kind of stanza, described once in a table file
// (lib/config/*Keywords.def) from which each class makes its keyword
// indices, its accessors and its table of defaults. A table line is
//   ZV_CFG(INT,    KEYWORD, accessor, default, lowest, highest)
//   ZV_CFG(INT64,  KEYWORD, accessor, default, lowest, highest)
//   ZV_CFG(FLOAT,  KEYWORD, accessor, default)
//   ZV_CFG(BOOL,   KEYWORD, accessor, default)
//   ZV_CFG(STRING, KEYWORD, accessor, "default")
//   ZV_CFG(LIST,   KEYWORD, accessor, "default items")
//   ZV_CFG(EXPR,   KEYWORD, accessor, "built-in expression")
// An expression keyword is empty when not configured; its built-in
// expression replaces a configured text that does not parse.
// A new keyword is one more line in its table.
#pragma once

#include <cstdint>

enum ConfigValueKind : int {
    CFG_INT,     // int within [lowest, highest]
    CFG_INT64,   // 64-bit integer within [lowest, highest]
    CFG_FLOAT,   // finite number
    CFG_BOOL,    // true/false, yes/no, on/off, 1/0, any case
    CFG_STRING,  // the text as written
    CFG_LIST,    // texts separated by blanks or commas
    CFG_EXPR,    // an expression, kept as text; empty when not configured
};

struct ConfigKeyword {
    const char *name;
    ConfigValueKind kind;
    int64_t number;  // default of INT, INT64 and BOOL
    int64_t lowest;
    int64_t highest;
    double real;       // default of FLOAT
    const char *text;  // default of STRING and LIST; built-in of EXPR
};

// Inside a class: its keyword indices KW_<KEYWORD> and KW_COUNT.
#define ZV_CFG_INDEX(kind, KEY, ...) KW_##KEY,

// Inside a class derived from ConfigStanza: one accessor per keyword.
#define ZV_CFG_ACCESSOR(kind, KEY, accessor, ...) ZV_CFG_ACCESSOR_##kind(KEY, accessor)
#define ZV_CFG_ACCESSOR_INT(KEY, accessor)         \
    int accessor() const {                         \
        return static_cast<int>(number(KW_##KEY)); \
    }
#define ZV_CFG_ACCESSOR_INT64(KEY, accessor) \
    int64_t accessor() const {               \
        return number(KW_##KEY);             \
    }
#define ZV_CFG_ACCESSOR_FLOAT(KEY, accessor) \
    double accessor() const {                \
        return real(KW_##KEY);               \
    }
#define ZV_CFG_ACCESSOR_BOOL(KEY, accessor)        \
    int accessor() const {                         \
        return static_cast<int>(number(KW_##KEY)); \
    }
#define ZV_CFG_ACCESSOR_STRING(KEY, accessor) \
    const string &accessor() const {          \
        return text(KW_##KEY);                \
    }
#define ZV_CFG_ACCESSOR_LIST(KEY, accessor)  \
    const Vector<string> &accessor() const { \
        return list(KW_##KEY);               \
    }
#define ZV_CFG_ACCESSOR_EXPR(KEY, accessor) \
    const string &accessor() const {        \
        return text(KW_##KEY);              \
    }

// In the class's source: the table entries.
#define ZV_CFG_ENTRY(kind, KEY, accessor, ...) ZV_CFG_ENTRY_##kind(KEY, __VA_ARGS__),
#define ZV_CFG_ENTRY_INT(KEY, def, lo, hi) \
    { #KEY, CFG_INT, def, lo, hi, 0, nullptr }
#define ZV_CFG_ENTRY_INT64(KEY, def, lo, hi) \
    { #KEY, CFG_INT64, def, lo, hi, 0, nullptr }
#define ZV_CFG_ENTRY_FLOAT(KEY, def) \
    { #KEY, CFG_FLOAT, 0, 0, 0, def, nullptr }
#define ZV_CFG_ENTRY_BOOL(KEY, def) \
    { #KEY, CFG_BOOL, def, 0, 1, 0, nullptr }
#define ZV_CFG_ENTRY_STRING(KEY, def) \
    { #KEY, CFG_STRING, 0, 0, 0, 0, def }
#define ZV_CFG_ENTRY_LIST(KEY, def) \
    { #KEY, CFG_LIST, 0, 0, 0, 0, def }
#define ZV_CFG_ENTRY_EXPR(KEY, def) \
    { #KEY, CFG_EXPR, 0, 0, 0, 0, def }

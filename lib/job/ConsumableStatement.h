// Bodies: platform/zvapi/job/ConsumableStatement.cpp.
// The reader of a consumable-resource statement as the "resources",
// "node_resources" and "dstg_resources" keywords take it: entries
// NAME(AMOUNT) separated by blanks, for example
// "ConsumableCpus(4) ConsumableMemory(2048)". Bounded: a text longer than
// CONSUMABLE_TEXT_MAX or with more than CONSUMABLE_ENTRIES_MAX entries is
// refused as a whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int CONSUMABLE_TEXT_MAX = 65536;
constexpr int CONSUMABLE_ENTRIES_MAX = 256;
constexpr int CONSUMABLE_NAME_MAX = 64;

// The status.
constexpr int CONSUMABLE_PARSED = 0;
constexpr int CONSUMABLE_SYNTAX_ERROR = 1;
constexpr int CONSUMABLE_NO_MEMORY = 2;

// The bits of one name's flag word.
constexpr int CONSUMABLE_NAME_INVALID = 1;   // not a letter then letters, digits, '_'
constexpr int CONSUMABLE_NAME_REPEATED = 2;  // an earlier entry has it (any case)
// The bits of one amount's flag word.
constexpr int CONSUMABLE_AMOUNT_INVALID = 1;    // not a decimal number
constexpr int CONSUMABLE_AMOUNT_TOO_LARGE = 2;  // above INT64_MAX: set to INT64_MAX

struct ConsumableEntries {
    std::vector<std::string> names;
    std::vector<int64_t> amounts;
    std::vector<int> name_flags;
    std::vector<int> amount_flags;
};

// Reads every entry of text into entries, in order, with the flag words of
// its name and amount; answers the status. A syntax error (an entry
// without its parentheses, or a text beyond the bounds) or a failed
// allocation leaves entries empty.
int ParseConsumableResourceNameCount(const char *text, ConsumableEntries &entries);

/*
 * Splits a text of blank-separated name(amount) entries into the parallel vectors of
 * ConsumableEntries, where one index belongs to one entry. Broken syntax rejects the whole text,
 * while a bad name or amount only flags its entry. A caller must therefore look at the flags even
 * when the status is CONSUMABLE_PARSED. With any other status the entries come back empty.
 */
#include "lib/job/ConsumableStatement.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <new>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

int nameFlags(const std::string &name, const std::vector<std::string> &earlier) {
    bool valid = !name.empty() && static_cast<int>(name.size()) <= CONSUMABLE_NAME_MAX &&
                 isalpha(static_cast<unsigned char>(name[0]));
    for (char c : name)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_') valid = false;
    if (!valid) return CONSUMABLE_NAME_INVALID;
    // Case is ignored, so in "Mem(1) mem(2)" the second entry is flagged as repeated and the first
    // is not.
    for (const std::string &e : earlier)
        if (strcasecmp(e.c_str(), name.c_str()) == 0) return CONSUMABLE_NAME_REPEATED;
    return 0;
}

int amountFlags(const std::string &text, int64_t &amount) {
    amount = 0;
    if (text.empty()) return CONSUMABLE_AMOUNT_INVALID;
    bool too_large = false;
    for (char c : text) {
        if (!isdigit(static_cast<unsigned char>(c))) {
            amount = 0;
            return CONSUMABLE_AMOUNT_INVALID;
        }
        const int digit = c - '0';
        // Tests before multiplying, so the sum cannot overflow. At 922337203685477580 a digit 7
        // still fits and gives INT64_MAX, while 8 does not. The loop goes on after that, because a
        // later non-digit makes the amount invalid rather than too large.
        if (too_large || amount > (INT64_MAX - digit) / 10)
            too_large = true;
        else
            amount = amount * 10 + digit;
    }
    if (!too_large) return 0;
    amount = INT64_MAX;
    return CONSUMABLE_AMOUNT_TOO_LARGE;
}

int parse(const char *text, ConsumableEntries &entries) {
    const char *p = text;
    while (*p != '\0') {
        while (isBlank(*p)) p++;
        if (*p == '\0') break;
        // Tested only when another entry begins, so blanks after the last permitted entry do no
        // harm.
        if (static_cast<int>(entries.names.size()) == CONSUMABLE_ENTRIES_MAX)
            return CONSUMABLE_SYNTAX_ERROR;
        const char *open = p;
        while (*open != '\0' && *open != '(' && *open != ')' && !isBlank(*open)) open++;
        // A blank between name and parenthesis ends the name, so "mem (5)" is a syntax error,
        // while "mem( 5 )" is accepted.
        if (*open != '(') return CONSUMABLE_SYNTAX_ERROR;
        const char *close = strchr(open + 1, ')');
        if (close == nullptr) return CONSUMABLE_SYNTAX_ERROR;
        std::string name(p, open);
        const char *from = open + 1;
        const char *to = close;
        while (from < to && isBlank(*from)) from++;
        while (to > from && isBlank(to[-1])) to--;
        int64_t amount = 0;
        const int amount_flags = amountFlags(std::string(from, to), amount);
        // Must run before the name is added, or each valid name would be found as its own repeat.
        entries.name_flags.push_back(nameFlags(name, entries.names));
        entries.names.push_back(std::move(name));
        entries.amounts.push_back(amount);
        entries.amount_flags.push_back(amount_flags);
        p = close + 1;
        // Entries need a blank between them: "a(1)b(2)" is refused.
        if (*p != '\0' && !isBlank(*p)) return CONSUMABLE_SYNTAX_ERROR;
    }
    return CONSUMABLE_PARSED;
}

}  // namespace

int ParseConsumableResourceNameCount(const char *text, ConsumableEntries &entries) {
    entries = ConsumableEntries();
    if (text == nullptr || strnlen(text, CONSUMABLE_TEXT_MAX + 1) > CONSUMABLE_TEXT_MAX)
        return CONSUMABLE_SYNTAX_ERROR;
    int status = CONSUMABLE_SYNTAX_ERROR;
    try {
        status = parse(text, entries);
    } catch (const std::bad_alloc &) {
        status = CONSUMABLE_NO_MEMORY;
    }
    if (status != CONSUMABLE_PARSED) entries = ConsumableEntries();
    return status;
}

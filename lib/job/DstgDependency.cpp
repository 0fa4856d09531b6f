// Words of a data-staging dependency text.
#include "lib/job/DstgDependency.h"

#include <cstring>

namespace {

// These four characters alone separate words; any other control character counts as part of an
// identifier.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Calls word(begin, length) for each word of the text, in order.
template <class Word>
void eachWord(const string &text, Word word) {
    const char *c = text.c_str();
    while (*c != '\0') {
        while (isBlank(*c)) c++;
        const char *begin = c;
        while (*c != '\0' && !isBlank(*c)) c++;
        // After trailing blanks begin stands on the terminator, so this test keeps an empty word
        // from being reported: "a " gives one call, not two.
        if (c > begin) word(begin, static_cast<size_t>(c - begin));
    }
}

// The word is not terminated inside the text, so its length is compared first and strncmp then
// stays within it.
bool same(const char *begin, size_t length, const char *id) {
    return std::strlen(id) == length && std::strncmp(begin, id, length) == 0;
}

}  // namespace

namespace dstg {

// An empty text counts as blank, since the loop finds nothing to reject.
bool blank(const string &text) {
    for (const char *c = text.c_str(); *c != '\0'; c++)
        if (!isBlank(*c)) return false;
    return true;
}

bool namesStep(const string &text, const char *id) {
    bool found = false;
    eachWord(text, [&](const char *begin, size_t length) {
        if (same(begin, length, id)) found = true;
    });
    return found;
}

string withoutStep(const string &text, const char *id) {
    string kept;
    eachWord(text, [&](const char *begin, size_t length) {
        // Every occurrence is dropped, so an identifier listed twice is gone after one call: "a b
        // a c" without "a" gives "b c".
        if (same(begin, length, id)) return;
        if (kept.length() > 0) kept += ' ';
        kept += string(begin, static_cast<int>(length));
    });
    return kept;
}

}  // namespace dstg

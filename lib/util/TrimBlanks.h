// The blanks of the texts a user writes (job command files, sizes): spaces
// and tabs.
#pragma once

#include <string>

inline bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The text without its leading and trailing blanks.
inline std::string trimBlanks(const std::string &text) {
    size_t from = 0, to = text.size();
    while (from < to && isBlank(text[from])) from++;
    while (to > from && isBlank(text[to - 1])) to--;
    return text.substr(from, to - from);
}

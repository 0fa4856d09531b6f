#include "lib/util/Operands.h"

#include <cctype>
#include <cstdint>
#include <string>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

void space_to_colon(string &text) {
    std::string out;
    bool pending = false;
    for (const char *p = text.c_str(); *p != '\0'; p++) {
        if (isBlank(*p)) {
            pending = !out.empty();
            continue;
        }
        if (pending) out += ':';
        pending = false;
        out += *p;
    }
    text = out.c_str();
}

void colon_to_space(string &text) {
    std::string out(text.c_str());
    for (char &c : out)
        if (c == ':') c = ' ';
    text = out.c_str();
}

int get_operands(const string &text, int count, char sep, std::vector<string> &operands) {
    operands.clear();
    std::string rest(text.c_str());
    size_t from = 0;
    for (;;) {
        const size_t at = rest.find(sep, from);
        const std::string part = rest.substr(from, at == std::string::npos ? at : at - from);
        if (part.empty() || static_cast<int>(operands.size()) == count) break;
        operands.emplace_back(part.c_str());
        if (at == std::string::npos) {
            if (static_cast<int>(operands.size()) == count) return count;
            break;
        }
        from = at + 1;
    }
    operands.clear();
    return -1;
}

int parseDimension(const char *text, std::vector<int> &values) {
    values.clear();
    const char *p = text != nullptr ? text : "";
    for (;;) {
        int digits = 0;
        int64_t value = 0;
        for (; isdigit(static_cast<unsigned char>(*p)) && digits < 10; p++, digits++)
            value = value * 10 + (*p - '0');
        // Nine digits keep the value within an int.
        if (digits == 0 || digits > 9) break;
        values.push_back(static_cast<int>(value));
        if (*p == '\0') return static_cast<int>(values.size());
        if (*p != 'x' && *p != 'X') break;
        p++;
    }
    values.clear();
    return -1;
}

#include "lib/util/String.h"

#include <charconv>
#include <cstring>
#include <utility>

string::string() : len(0) {
    store.fixed[0] = '\0';
}

string::string(const char *text) : string() {
    assign(text, static_cast<int>(strlenx(text)));
}

string::string(const char *text, int length) : string() {
    assign(text, text == nullptr ? 0 : length);
}

string::string(const string &other) : string() {
    assign(other.rep(), other.len);
}

string::string(string &&other) noexcept : string() {
    *this = std::move(other);
}

// The decimal form "%d" gives, without the formatter: a received job's
// identifier is built from its number.
string::string(int value) : string() {
    const auto done = std::to_chars(store.fixed, store.fixed + FIXED_SIZE - 1, value);
    *done.ptr = '\0';
    len = static_cast<int>(done.ptr - store.fixed);
}

string &string::operator=(const string &other) {
    if (this != &other) assign(other.rep(), other.len);
    return *this;
}

string &string::operator=(string &&other) noexcept {
    if (this == &other) return *this;
    if (!other.onHeap()) {
        assign(other.rep(), other.len);
        return *this;
    }
    if (onHeap()) delete[] store.heap;
    store.heap = other.store.heap;
    len = other.len;
    other.len = 0;
    other.store.fixed[0] = '\0';
    return *this;
}

string &string::operator=(const char *text) {
    // The text may point into this string's own storage.
    if (text != nullptr && text >= rep() && text <= rep() + len) {
        string copy(text);
        return *this = std::move(copy);
    }
    assign(text, static_cast<int>(strlenx(text)));
    return *this;
}

string &string::operator+=(const string &other) {
    if (other.len == 0) return *this;
    int total = len + other.len;
    if (total < FIXED_SIZE) {
        std::memmove(store.fixed + len, other.rep(), other.len);
        store.fixed[total] = '\0';
        len = total;
        return *this;
    }
    char *joined = new char[total + 1];
    std::memcpy(joined, rep(), len);
    std::memcpy(joined + len, other.rep(), other.len);
    joined[total] = '\0';
    if (onHeap()) delete[] store.heap;
    store.heap = joined;
    len = total;
    return *this;
}

string &string::operator+=(const char *text) {
    string other(text);
    return *this += other;
}

string &string::operator+=(char c) {
    // A NUL appends nothing, as the text form of it would. The length is
    // given so that the compiler sees that it stays within the buffer.
    char text[2] = {c, '\0'};
    string other(text, c == '\0' ? 0 : 1);
    return *this += other;
}

string &string::truncate(int n) {
    if (n < 0) n = 0;
    if (n >= len) return *this;
    string cut(rep(), n);
    return *this = std::move(cut);
}

void string::clear() {
    assign("", 0);
}

void string::assign(const char *text, int length) {
    if (text == nullptr || length < 0) length = 0;
    if (length < FIXED_SIZE) {
        // The text may be this string's own heap array: it goes only after
        // the copy, which overwrites the pointer.
        char *old = onHeap() ? store.heap : nullptr;
        if (text != nullptr && length > 0) std::memmove(store.fixed, text, length);
        store.fixed[length] = '\0';
        delete[] old;
    } else {
        char *copy = new char[length + 1];
        std::memcpy(copy, text, length);
        copy[length] = '\0';
        if (onHeap()) delete[] store.heap;
        store.heap = copy;
    }
    len = length;
}

string operator+(const string &a, const string &b) {
    string r(a);
    r += b;
    return r;
}

string operator+(const string &a, const char *b) {
    string r(a);
    r += b;
    return r;
}

string operator+(const char *a, const string &b) {
    string r(a);
    r += b;
    return r;
}

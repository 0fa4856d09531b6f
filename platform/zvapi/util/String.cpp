#include "lib/util/String.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <utility>

string::string() : len(0), capacity(0) {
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
    capacity = other.capacity;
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
    append(other.rep(), other.len);
    return *this;
}

string &string::operator+=(const char *text) {
    append(text, static_cast<int>(strlenx(text)));
    return *this;
}

string &string::operator+=(char c) {
    // A NUL appends nothing, as the text form of it would.
    append(&c, c == '\0' ? 0 : 1);
    return *this;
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
        capacity = length;
    }
    len = length;
}

void string::append(const char *text, int length) {
    if (text == nullptr || length <= 0) return;
    const int total = len + length;
    if (total < FIXED_SIZE) {
        std::memmove(store.fixed + len, text, length);
        store.fixed[total] = '\0';
        len = total;
        return;
    }
    if (onHeap() && total <= capacity) {
        // The text may be this string's own, but never after its end.
        std::memmove(store.heap + len, text, length);
        store.heap[total] = '\0';
        len = total;
        return;
    }
    // Doubled when a heap array fills, exact when the text first leaves the
    // buffer: a string joined once holds no spare room.
    const long long doubled = onHeap() ? 2LL * capacity : 0;
    const int size =
        doubled > total ? static_cast<int>(std::min<long long>(doubled, INT_MAX - 1)) : total;
    char *grown = new char[size + 1];
    std::memcpy(grown, rep(), len);
    // The text may be this string's own: the old array goes after the copy.
    std::memcpy(grown + len, text, length);
    grown[total] = '\0';
    if (onHeap()) delete[] store.heap;
    store.heap = grown;
    capacity = size;
    len = total;
}

// A joined text takes an array of its exact size.
string string::joined(const char *a, int alen, const char *b, int blen) {
    string r;
    if (alen + blen < FIXED_SIZE) {
        r.append(a, alen);
        r.append(b, blen);
        return r;
    }
    r.store.heap = new char[alen + blen + 1];
    if (alen > 0) std::memcpy(r.store.heap, a, alen);
    if (blen > 0) std::memcpy(r.store.heap + alen, b, blen);
    r.store.heap[alen + blen] = '\0';
    r.len = r.capacity = alen + blen;
    return r;
}

string operator+(const string &a, const string &b) {
    return string::joined(a.rep(), a.len, b.rep(), b.len);
}

string operator+(const string &a, const char *b) {
    return string::joined(a.rep(), a.len, b, static_cast<int>(strlenx(b)));
}

string operator+(const char *a, const string &b) {
    return string::joined(a, static_cast<int>(strlenx(a)), b.rep(), b.len);
}

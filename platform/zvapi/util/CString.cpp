/*
 * Wraps the C string functions so that null pointers have a defined result. Comparisons settle
 * null through nullOrder before calling the library, while the others return early with null, zero
 * or the untouched destination.
 */
#include "lib/util/CString.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
// Orders null before any text, so that null-safe comparisons stay a total order.
inline bool nullOrder(const char *a, const char *b, int &out) {
    if (a != nullptr && b != nullptr) return false;
    out = (a == b) ? 0 : (a == nullptr ? -1 : 1);
    return true;
}
}  // namespace

int strcmpx(const char *a, const char *b) {
    int r;
    if (nullOrder(a, b, r)) return r;
    return std::strcmp(a, b);
}

int strcasecmpx(const char *a, const char *b) {
    int r;
    if (nullOrder(a, b, r)) return r;
    return ::strcasecmp(a, b);
}

int strncmpx(const char *a, const char *b, size_t n) {
    int r;
    // The null test comes before n is looked at, so null sorts before a text even when n is 0.
    if (nullOrder(a, b, r)) return r;
    return std::strncmp(a, b, n);
}

int strncasecmpx(const char *a, const char *b, size_t n) {
    int r;
    if (nullOrder(a, b, r)) return r;
    return ::strncasecmp(a, b, n);
}

size_t strlenx(const char *s) {
    return s == nullptr ? 0 : std::strlen(s);
}

char *strcpyx(char *dst, const char *src) {
    if (dst == nullptr) return nullptr;
    if (src == nullptr) {
        *dst = '\0';
        return dst;
    }
    return std::strcpy(dst, src);
}

char *strncpyx(char *dst, const char *src, size_t n) {
    if (dst == nullptr || n == 0) return dst;
    if (src == nullptr) {
        *dst = '\0';
        return dst;
    }
    // As with strncpy itself, a src of n or more characters leaves dst without a terminator, and a
    // shorter one is padded with zeros.
    return std::strncpy(dst, src, n);
}

char *strcatx(char *dst, const char *src) {
    if (dst == nullptr || src == nullptr) return dst;
    return std::strcat(dst, src);
}

char *strdupx(const char *s) {
    // The copy comes from malloc, so the caller releases it with free().
    return s == nullptr ? nullptr : ::strdup(s);
}

const char *strchrx(const char *s, int c) {
    return s == nullptr ? nullptr : std::strchr(s, c);
}

const char *strrchrx(const char *s, int c) {
    return s == nullptr ? nullptr : std::strrchr(s, c);
}

int atoix(const char *s) {
    if (s == nullptr) return 0;
    // Values outside the int range are clamped, not wrapped: "3000000000" gives 2147483647.
    long v = std::strtol(s, nullptr, 10);
    if (v > 2147483647L) return 2147483647;
    if (v < -2147483647L - 1) return -2147483647 - 1;
    return static_cast<int>(v);
}

long long atoi64x(const char *s) {
    return s == nullptr ? 0 : std::strtoll(s, nullptr, 10);
}

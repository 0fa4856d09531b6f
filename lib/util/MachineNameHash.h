// Machine names as hash keys. A short name and its domain-qualified form
// denote the same machine, so the equalities and the hash below must agree:
// every pair an equality calls equal hashes alike (the hash stops at the
// first "." of a host name, an address is hashed and compared whole), and a
// table with either equality refuses any other hash.
#pragma once

#include <cstddef>

#include "lib/util/CString.h"
#include "lib/util/Hashtable.h"
#include "lib/util/String.h"

// 0 when both names denote the same machine: equal texts, or one name has no
// "." and equals the other's part before its first "." (an address is never
// such a qualified form). Otherwise the texts' order.
inline int machine_name_compare(const char *a, const char *b) {
    int rc = strcmpx(a, b);
    if (rc == 0 || a == nullptr || b == nullptr) return rc;
    if (is_machine_address(a) || is_machine_address(b)) return rc;
    const char *dot_a = strchrx(a, '.');
    const char *dot_b = strchrx(b, '.');
    if ((dot_a == nullptr) == (dot_b == nullptr)) return rc;
    const char *shortName = dot_a == nullptr ? a : b;
    const char *longName = dot_a == nullptr ? b : a;
    size_t n = static_cast<size_t>((dot_a == nullptr ? dot_b : dot_a) - longName);
    if (strlenx(shortName) == n && strncmpx(shortName, longName, n) == 0) return 0;
    return rc;
}

template <class K>
struct machNameHash;

template <>
struct machNameHash<string> {
    using is_transparent = void;  // takes a text as it takes a string
    size_t operator()(const string &k) const { return hash_machine_name(k.c_str()); }
    size_t operator()(const char *k) const { return hash_machine_name(k); }
};

template <class K>
struct nmEqualTo;

template <>
struct nmEqualTo<string> {
    bool operator()(const string &a, const string &b) const {
        return machine_name_compare(a.c_str(), b.c_str()) == 0;
    }
};

template <>
struct EqualityHash<nmEqualTo<string> > {
    typedef machNameHash<string> type;
};

// The equality of the attributed sets' key texts: the same machine
// comparison, so it needs the machine-name hash too.
template <class K>
struct keyNameEquals;

template <>
struct keyNameEquals<string> {
    using is_transparent = void;  // takes a text as it takes a string
    bool operator()(const string &a, const string &b) const {
        return machine_name_compare(a.c_str(), b.c_str()) == 0;
    }
    bool operator()(const string &a, const char *b) const {
        return machine_name_compare(a.c_str(), b) == 0;
    }
};

template <>
struct EqualityHash<keyNameEquals<string> > {
    typedef machNameHash<string> type;
};

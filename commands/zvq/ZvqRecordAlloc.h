// The allocation rules the job queue tool's records share: a record is a
// zero-filled block, a text a heap copy, a list a null-terminated array;
// running out of memory ends the tool (7315-010).
#pragma once

#include <cstdlib>
#include <new>

#include "commands/zvq/ZvqHelpers.h"
#include "lib/util/CString.h"
#include "lib/util/String.h"

template <class T>
T *zvq_new() {
    T *record = new (std::nothrow) T();
    if (record == nullptr) OutOfMemory();
    return record;
}

// Null for null.
inline char *zvq_dup(const char *text) {
    if (text == nullptr) return nullptr;
    char *copy = strdupx(text);
    if (copy == nullptr) OutOfMemory();
    return copy;
}
inline char *zvq_dup(const string &text) {
    return zvq_dup(text.c_str());
}
// Null for an empty text.
inline char *zvq_dup_or_null(const string &text) {
    return text.empty() ? nullptr : zvq_dup(text.c_str());
}

// Room for count entries and the closing null; null for a count below 1.
template <class T>
T **zvq_list(int count) {
    if (count < 1) return nullptr;
    T **list = new (std::nothrow) T *[static_cast<size_t>(count) + 1]();
    if (list == nullptr) OutOfMemory();
    return list;
}

// Releases each of the count entries with release and deletes its block
// (a slot already emptied is skipped), then the array.
template <class T>
void zvq_free_list(T **&list, int count, void (*release)(T *)) {
    if (list == nullptr) return;
    for (int i = 0; i < count; i++) {
        if (list[i] == nullptr) continue;
        release(list[i]);
        delete list[i];
    }
    delete[] list;
    list = nullptr;
}

inline void zvq_free_text(char *&text) {
    free(text);
    text = nullptr;
}

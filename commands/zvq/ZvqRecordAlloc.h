// The allocation rules the job queue tool's records share: a record is a
// zero-filled block, a text a heap copy, a list a null-terminated array;
// running out of memory ends the tool (7315-010).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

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

// The texts of one record copied into one heap block, in place of a heap
// copy each: a step record holds some thirty texts, most of them short or
// empty, and a listing makes one record per step. A text added must live
// until make, which fills the slots; the record keeps the block and frees
// it (free) where it would free its texts, which then only go null.
class ZvqTextBlock {
public:
    // The most texts one block takes.
    static constexpr size_t MAX_TEXTS = 48;

    // *slot becomes a copy of text; null stays null.
    void add(char **slot, const char *text) {
        if (text == nullptr)
            *slot = nullptr;
        else
            add(slot, std::string_view(text));
    }
    void add(char **slot, const string &text) {
        add(slot, std::string_view(text.c_str(), static_cast<size_t>(text.length())));
    }
    void add(char **slot, std::string_view text) {
        if (count == MAX_TEXTS) abort();  // more than any record holds
        entries[count++] = {slot, text.data(), text.size()};
        size += text.size() + 1;
    }
    // Null for an empty text.
    void add_or_null(char **slot, const string &text) {
        if (text.empty())
            *slot = nullptr;
        else
            add(slot, text);
    }
    // The block, every slot pointing into it; null when no text was added.
    char *make() {
        if (count == 0) return nullptr;
        char *block = static_cast<char *>(malloc(size));
        if (block == nullptr) OutOfMemory();
        char *at = block;
        for (size_t i = 0; i < count; i++) {
            std::memcpy(at, entries[i].text, entries[i].size);
            at[entries[i].size] = '\0';
            *entries[i].slot = at;
            at += entries[i].size + 1;
        }
        return block;
    }

private:
    // Plain members: the entries are not filled when a block is made, one
    // for every step record.
    struct Entry {
        char **slot;
        const char *text;
        size_t size;
    };
    Entry entries[MAX_TEXTS];
    size_t count = 0;
    size_t size = 0;
};

// The product's string: a text of up to 23 characters lives in the object's
// own buffer, a longer one in a heap array. The length tells which, so the
// buffer and the heap pointer share their bytes and a string takes 32 bytes
// (a job step holds some forty). A heap array made by a copy or an
// assignment has the text's exact size; appending doubles it when full, so
// a text built by appends is copied a bounded number of times per character.
#pragma once

#include <cstddef>

#include "lib/util/CString.h"

class string {
public:
    static constexpr int FIXED_SIZE = 24;

    string();
    string(const char *text);  // null gives the empty text
    string(const char *text, int length);
    string(const string &other);
    string(string &&other) noexcept;
    explicit string(int value);
    ~string() {
        if (onHeap()) delete[] store.heap;
    }

    string &operator=(const string &other);
    string &operator=(string &&other) noexcept;
    string &operator=(const char *text);
    string &operator+=(const string &other);
    string &operator+=(const char *text);
    string &operator+=(char c);

    int operator==(const char *text) const { return strcmpx(rep(), text) == 0; }
    int operator==(const string &other) const { return strcmpx(rep(), other.rep()) == 0; }
    int operator!=(const char *text) const { return strcmpx(rep(), text) != 0; }
    int operator!=(const string &other) const { return strcmpx(rep(), other.rep()) != 0; }
    int operator<(const string &other) const { return strcmpx(rep(), other.rep()) < 0; }

    int length() const { return len; }
    int empty() const { return len == 0; }
    operator char *() const { return rep(); }
    const char *c_str() const { return rep(); }
    char operator[](int i) const { return rep()[i]; }

    // True when the text lives in a heap array (for tests of the inline limit).
    bool onHeap() const { return len >= FIXED_SIZE; }

    // Cut the text to at most n characters.
    string &truncate(int n);
    void clear();

private:
    friend string operator+(const string &a, const string &b);
    friend string operator+(const string &a, const char *b);
    friend string operator+(const char *a, const string &b);
    static string joined(const char *a, int alen, const char *b, int blen);

    void assign(const char *text, int length);
    // The text may lie within this string's own.
    void append(const char *text, int length);
    char *rep() const { return onHeap() ? store.heap : const_cast<char *>(store.fixed); }

    int len;
    int capacity;  // characters the heap array holds before its NUL, when on the heap
    union {
        char fixed[FIXED_SIZE];
        char *heap;
    } store;
};

typedef string String;

string operator+(const string &a, const string &b);
string operator+(const string &a, const char *b);
string operator+(const char *a, const string &b);

// The product's string: a text of up to 23 characters lives in the object's
// own buffer, a longer one in a heap array.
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
    virtual ~string() {
        if (rep != nullptr && len > FIXED_SIZE - 1) {
            delete[] rep;
            rep = nullptr;
            len = 0;
        }
    }

    string &operator=(const string &other);
    string &operator=(string &&other) noexcept;
    string &operator=(const char *text);
    string &operator+=(const string &other);
    string &operator+=(const char *text);
    string &operator+=(char c);

    int operator==(const char *text) const { return strcmpx(rep, text) == 0; }
    int operator==(const string &other) const { return strcmpx(rep, other.rep) == 0; }
    int operator!=(const char *text) const { return strcmpx(rep, text) != 0; }
    int operator!=(const string &other) const { return strcmpx(rep, other.rep) != 0; }
    int operator<(const string &other) const { return strcmpx(rep, other.rep) < 0; }

    int length() const { return len; }
    int empty() const { return len == 0; }
    operator char *() const { return rep; }
    const char *c_str() const { return rep; }
    char operator[](int i) const { return rep[i]; }

    // True when the text lives in a heap array (for tests of the inline limit).
    bool onHeap() const { return rep != fixed_rep; }

    // Cut the text to at most n characters.
    string &truncate(int n);
    void clear();

private:
    void assign(const char *text, int length);

    char fixed_rep[FIXED_SIZE];
    char *rep;
    int len;
};

typedef string String;

string operator+(const string &a, const string &b);
string operator+(const string &a, const char *b);
string operator+(const char *a, const string &b);

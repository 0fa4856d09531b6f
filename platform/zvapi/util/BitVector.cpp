/*
 * Stores a fixed number of bits in unsigned words and offers filling, resizing, union, counting
 * and a text form. Methods that fill or resize mask the last word, so bits past bit_count are 0
 * and the others can use whole words.
 */
#include "lib/util/BitVector.h"

#include <cstdio>

#include "lib/util/String.h"

// The length of words is computed from bit_count, so bit_count must be declared first in the
// class.
BitVector::BitVector(int bits)
    : bit_count(bits > 0 ? bits : 0), words((bit_count + WORD_BITS - 1) / WORD_BITS, 0u) {}

void BitVector::reset(int value) {
    for (unsigned int &w : words) w = value != 0 ? ~0u : 0u;
    int tail = bit_count % WORD_BITS;
    // With 32-bit words, 70 bits leave a tail of 6 and a mask of 0x3F.
    if (value != 0 && tail != 0) words.back() &= (1u << tail) - 1u;
}

void BitVector::resize(int bits) {
    if (bits < 0) bits = 0;
    words.resize((bits + WORD_BITS - 1) / WORD_BITS, 0u);
    bit_count = bits;
    int tail = bits % WORD_BITS;
    // Without this, bits cut off by shrinking would reappear on a later growth.
    if (tail != 0) words.back() &= (1u << tail) - 1u;
}

// Word by word: the sets of the virtual spaces are combined on every
// scheduling test.
BitVector &BitVector::operator|=(const BitVector &other) {
    if (other.size() > size()) resize(other.size());
    for (size_t i = 0; i < other.words.size(); ++i) words[i] |= other.words[i];
    return *this;
}

int BitVector::count() const {
    int n = 0;
    for (unsigned int w : words) n += __builtin_popcount(w);
    return n;
}

int BitVector::firstSet() const {
    // __builtin_ctz is undefined for 0, hence the test first.
    for (size_t i = 0; i < words.size(); i++)
        if (words[i] != 0) return static_cast<int>(i) * WORD_BITS + __builtin_ctz(words[i]);
    return -1;
}

bool BitVector::none() const {
    for (unsigned int w : words)
        if (w != 0) return false;
    return true;
}

BitVector::operator string() const {
    string text;
    char buf[32];
    for (int i = 0; i < bit_count; ++i) {
        if (!isSet(i)) continue;
        int last = i;
        while (last + 1 < bit_count && isSet(last + 1)) ++last;
        if (text.length() > 0) text += ",";
        // Bits 1, 2, 3, 5, 6 and 9 give "1-3,5,6,9".
        if (last - i >= 2) {
            std::snprintf(buf, sizeof buf, "%d-%d", i, last);
        } else if (last == i + 1) {
            std::snprintf(buf, sizeof buf, "%d,%d", i, last);
        } else {
            std::snprintf(buf, sizeof buf, "%d", i);
        }
        text += buf;
        i = last;
    }
    return text;
}

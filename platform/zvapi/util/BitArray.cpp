/*
 * Adds set algebra, an overlap test and stream coding to the word storage of BitVector. The set
 * operations work on whole words and take words missing from the shorter operand as zero. Bits
 * past size() in the last word stay clear throughout, because BitVector counts and searches whole
 * words.
 */
#include "lib/util/BitArray.h"

#include "lib/fwork/ZvStream.h"

BitArray::BitArray(int bits, int value) : BitVector(bits) {
    if (value != 0) reset(1);
}

BitArray &BitArray::operator=(const BitArray &other) {
    BitVector::operator=(other);
    return *this;
}

BitArray &BitArray::operator|=(const BitArray &other) {
    BitVector::operator|=(other);
    return *this;
}

BitArray &BitArray::operator&=(const BitArray &other) {
    // The left side keeps its size; where other has no word, the left word becomes 0.
    std::vector<unsigned int> &w = wordData();
    const std::vector<unsigned int> &o = other.wordData();
    for (size_t i = 0; i < w.size(); ++i) w[i] &= i < o.size() ? o[i] : 0u;
    return *this;
}

BitArray BitArray::operator~() const {
    // Starting from ones with the tail already masked keeps unused bits clear: for 5 bits, 00101
    // gives 11111 & ~00101 = 11010.
    BitArray flipped(size(), 1);
    std::vector<unsigned int> &f = flipped.wordData();
    const std::vector<unsigned int> &w = wordData();
    for (size_t i = 0; i < w.size(); ++i) f[i] &= ~w[i];
    return flipped;
}

void BitArray::clearBits(const BitArray &other) {
    std::vector<unsigned int> &w = wordData();
    const std::vector<unsigned int> &o = other.wordData();
    for (size_t i = 0; i < w.size() && i < o.size(); ++i) w[i] &= ~o[i];
}

bool BitArray::meets(const BitArray &other) const {
    const std::vector<unsigned int> &w = wordData();
    const std::vector<unsigned int> &o = other.wordData();
    const size_t n = std::min(w.size(), o.size());
    // Eight words at a time without a branch between them, which the
    // compiler can do side by side: a walk tests a machine-wide set at
    // each visit.
    constexpr size_t BLOCK = 8;
    size_t i = 0;
    for (; i + BLOCK <= n; i += BLOCK) {
        unsigned int any = 0;
        for (size_t j = 0; j < BLOCK; ++j) any |= w[i + j] & o[i + j];
        if (any != 0) return true;
    }
    for (; i < n; ++i)
        if ((w[i] & o[i]) != 0) return true;
    return false;
}

int BitArray::route(NetStream &s) {
    int bits = size();
    if (!s.route(bits)) return 0;
    if (s.is_decode()) {
        // The size comes from the stream, so it is checked before anything is allocated from it.
        if (bits < 0 || bits > ZV_MAX_BITARRAY_BITS) return 0;
        // The fresh vector is all zeros, so the loop below only has to set the ones.
        BitVector::operator=(BitVector(bits));
    }
    for (int base = 0; base < bits; base += WORD_BITS) {
        unsigned int word = 0;
        if (!s.is_decode()) {
            for (int b = 0; b < WORD_BITS && base + b < bits; ++b)
                word |= static_cast<unsigned int>(isSet(base + b)) << b;
        }
        if (!s.route(word)) return 0;
        if (s.is_decode()) {
            // Received bits at or past the size are dropped, which keeps the tail clear.
            for (int b = 0; b < WORD_BITS && base + b < bits; ++b) {
                if ((word >> b) & 1u) set(base + b);
            }
        }
    }
    return 1;
}

int routeVectorElement(ZvStream &s, BitArray &v) {
    return v.route(s);
}

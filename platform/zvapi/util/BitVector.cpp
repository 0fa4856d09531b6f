#include "lib/util/BitVector.h"

namespace {
constexpr int WORD_BITS = 32;
}

BitVector::BitVector(int bits)
    : bit_count(bits > 0 ? bits : 0), words((bit_count + WORD_BITS - 1) / WORD_BITS, 0u) {}

void BitVector::set(int bit) {
    if (bit < 0 || bit >= bit_count) return;
    words[bit / WORD_BITS] |= 1u << (bit % WORD_BITS);
}

void BitVector::clear(int bit) {
    if (bit < 0 || bit >= bit_count) return;
    words[bit / WORD_BITS] &= ~(1u << (bit % WORD_BITS));
}

int BitVector::isSet(int bit) const {
    if (bit < 0 || bit >= bit_count) return 0;
    return (words[bit / WORD_BITS] >> (bit % WORD_BITS)) & 1u;
}

void BitVector::reset(int value) {
    for (unsigned int &w : words) w = value != 0 ? ~0u : 0u;
}
